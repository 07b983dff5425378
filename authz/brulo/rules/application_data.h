// The application data of a role assignment or a right: its time box, its
// audit level and an optional payload of typed items.
//
// Binary form, at least 39 bytes (multi-byte numbers in host byte order):
//   0   1  payload offset (0 = no payload)
//   1  21  hours of the time box
//  22   8  effective start
//  30   8  effective end
//  38   1  audit level
//  39  ..  further bytes
// The payload is the bytes from the offset to the end when the offset is
// not 0 and below the record's length; the offset is not checked against
// the header. The hexadecimal form writes each byte as two digits, high
// half first; a character that is no digit counts as 0.
//
// Payload items, read in turn from a cursor: bool (1 byte, non-zero true),
// uint16, uint32, string (uint16 length, then that many bytes; the text up
// to the first zero byte). A reader moves the cursor only past an item it
// read.
#ifndef OSTREL_AUTHZ_BRULO_RULES_APPLICATION_DATA_H
#define OSTREL_AUTHZ_BRULO_RULES_APPLICATION_DATA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authz/brulo/rules/time_box.h"

namespace brulo {

enum VnLevel : uint32_t {
  VN_UNSET = 0,
  VN_REQUIRED = 1,
  VN_OPTIONAL = 2,
  VN_IGNORED = 3,
};

// "Unset", "Required", "Optional", "Ignored"; "Unknown" for other values.
const char* VnLevelToChar(VnLevel level);

class ApplicationData;
typedef std::shared_ptr<ApplicationData> ApplicationDataPtr;

class ApplicationData {
 public:
  static constexpr unsigned int kHeaderBytes = 39;

  // No hour allowed, no dates, no payload, level 0.
  ApplicationData();
  // The binary form; throws BruloException below 39 bytes.
  ApplicationData(const unsigned char* buf, unsigned int length);
  // `binary` true: the text's own bytes are the binary form; false: the
  // text is the hexadecimal form (non-empty, of even length, else
  // BruloException).
  ApplicationData(const std::string& text, bool binary);
  // Copies everything but the cursor, which starts at 0.
  ApplicationData(const ApplicationData& other);
  ApplicationData& operator=(const ApplicationData& other);
  ~ApplicationData();

  // Reads the binary form; the cursor stays where it is.
  void parse(const unsigned char* buf, unsigned int length);

  TimeBox& getTimeBox() { return timeBox_; }
  const TimeBox& getTimeBox() const { return timeBox_; }
  VnLevel level() const { return level_; }
  unsigned int payloadOffset() const { return offset_; }
  unsigned int payloadLength() const { return static_cast<unsigned int>(payload_.size()); }
  unsigned int cursor() const { return cursor_; }

  // The next payload item. Past the end: BruloOutOfBoundsException (the
  // string's data: BruloException); a bool, uint16 or uint32 read without
  // payload: BruloException.
  std::string ReadPayloadString();
  bool ReadPayloadBool();
  uint32_t ReadPayloadUint32();
  uint16_t ReadPayloadUint16();

  // The readable text, indented.
  std::string toString(int indent) const;
  // One "<prefix><sep><label><sep><value>" line per field.
  std::string OutPutString(std::string& prefix, std::string& separator) const;

  // A new record from a non-empty text (as the text constructor) or from
  // bytes; the restricted record when there is nothing to build from.
  static ApplicationDataPtr GetApplicationDataPtr(const std::string& text, bool binary);
  static ApplicationDataPtr GetApplicationDataPtr(const unsigned char* buf, unsigned int length);
  // Every hour, no dates, no payload.
  static ApplicationDataPtr GetPermissiveDataPtr();
  // No hour, start and end both 30 seconds ago: never in force.
  static ApplicationDataPtr GetRestrictedDataPtr();
  static const char* VnLevelToChar(VnLevel level) { return brulo::VnLevelToChar(level); }

 private:
  // Checks for a fixed-size item of `size` bytes at the cursor.
  void CheckFixed(unsigned int size, const char* what) const;

  TimeBox timeBox_;
  std::vector<unsigned char> payload_;  // empty: no payload
  VnLevel level_ = VN_UNSET;
  unsigned int offset_ = 0;
  unsigned int cursor_ = 0;
};

}  // namespace brulo

#endif
