// The typed parameters of an audit-trail event as the daemon reads them.
// Values are raw copies of the sender's variables (same host, host byte
// order); a value is read at its type's width only when it has that length.
#ifndef OSTREL_AUDITSVCD_AUDIT_TRAIL_H
#define OSTREL_AUDITSVCD_AUDIT_TRAIL_H

#include <stdint.h>

#include <string>

enum ATAPI_PARAM_TYPE : uint32_t {
  AT_END = 0,
  AT_UINT16 = 1,
  AT_UINT32 = 2,
  AT_UINT64 = 3,
  AT_INT16 = 4,
  AT_INT32 = 5,
  AT_INT64 = 6,
  AT_FLOAT = 7,
  AT_UTF8STRING = 8,
  AT_WSTRING = 9,
  AT_BYTE = 10,
  AT_WCHAR = 11,
  AT_EPOCHTIME = 12,
  AT_GUID = 13,
  AT_UTF8STRINGARRAY = 14,
  AT_WSTRINGARRAY = 15,
};

// "END", "UINT16", ... ; "<unknown>" for another code.
std::string ATParamTypeToString(ATAPI_PARAM_TYPE type);

class ATParam {
 public:
  ATParam() = default;
  void set(ATAPI_PARAM_TYPE t, uint32_t declared, const std::string& v) {
    type = t;
    length = declared;
    value = v;
  }
  ATAPI_PARAM_TYPE getType() const { return type; }
  std::string getValue() const { return value; }
  // The value has the length the sender declared.
  bool isConsistent() const { return value.size() == length; }

 private:
  ATAPI_PARAM_TYPE type = AT_END;
  uint32_t length = 0;
  std::string value;
};

// What a consistent parameter adds to the event's parameter text (without
// the separating comma; "" for the types that add nothing, or a value of
// another width than its type's); `shown` gets its text for the log.
// Returns false for an unknown type code.
bool ATParamText(const ATParam& param, std::string& text, std::string& shown);

#endif
