// 16-byte GUIDs in storage order, with the directory's byte order (the first
// three groups little-endian) available through the Swapped and MS operations.
#ifndef OSTREL_ZOLT_GUID_H
#define OSTREL_ZOLT_GUID_H

#include <string>

namespace zolt {

constexpr int xGUID_SIZE = 16;
// Position i of the directory's order holds storage byte MSGuidByteOrder[i];
// the table is its own inverse.
extern const int MSGuidByteOrder[xGUID_SIZE];

class Guid {
 public:
  Guid();  // the null GUID
  explicit Guid(const unsigned char* bytes);

  // A new random GUID (libuuid).
  static Guid generate();

  bool isNull() const;
  void setNull();
  // The 16 storage bytes.
  const unsigned char* value() const { return data_; }
  void set(const unsigned char* bytes);
  bool operator==(const Guid& other) const;
  bool operator!=(const Guid& other) const { return !(*this == other); }

  void getMSValue(unsigned char* out) const;
  void fromMSValue(const unsigned char* in);
  // The first 16 bytes of the string's buffer, unchanged; a shorter text
  // throws BadDataException.
  void fromHexValue(const std::string& raw);

  std::string toString() const;           // 32 digits
  std::string toMSString() const;         // 8-4-4-4-12
  std::string toSwappedString() const;    // 32 digits, directory's order
  std::string toSwappedMSString() const;  // 8-4-4-4-12, directory's order
  std::string toEscapedString() const;    // "\00\11..."
  std::string toDN() const;               // "<GUID=" + toString() + ">"
  std::string toSwappedDN() const;

  // Accept any text: "NULL", braces, hyphens; missing digits read as 0.
  void fromString(const std::string& text);
  void fromSwappedString(const std::string& text);
  // "<GUID=" and 32 digits; anything else throws BadDataException.
  void fromExtendedDN(const std::string& text);
  void fromExtendedSwappedDN(const std::string& text);

  static std::string swapBytesMSGuid(const std::string& text);
  static bool isValidGuidStringFormat(const char* text);

 private:
  void parse(const std::string& text, bool swapped);
  void parseDN(const std::string& text, bool swapped);
  std::string digits(bool swapped, bool hyphens) const;

  unsigned char data_[xGUID_SIZE];
};

// The null GUID.
static const Guid NULL_GUID;

}  // namespace zolt

#endif
