// The typed parameters of an audit-trail event as the daemon reads them.
// Values are raw copies of the sender's variables (same host, host byte
// order); a value is read at its type's width only when it has that length.
#ifndef OSTREL_AUDITSVCD_TRAIL_INTAKE_H
#define OSTREL_AUDITSVCD_TRAIL_INTAKE_H

#include <stdint.h>

#include <string>

#include "ravlo/at_param_type.h"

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
