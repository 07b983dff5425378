// Directory GUIDs: 16 bytes in storage order, with the text forms of the
// auditing framework's GUID (zolt::Guid), whose byte order they share.
//   toString        32 digits, storage order
//   toMSString      8-4-4-4-12, storage order
//   toRealMSString  8-4-4-4-12 in the directory's order (first three groups
//                   little-endian): the form directory tools display
//   toDN            "<GUID=" + toString() + ">"
#ifndef OSTREL_ULMO_AD_GUID_H
#define OSTREL_ULMO_AD_GUID_H

#include <string>

#include "zolt/guid.h"

namespace torvic {

class Guid {
 public:
  Guid() = default;  // null
  explicit Guid(const unsigned char* bytes) : g_(bytes) {}
  // A text of exactly 32 characters is read by fromString, any other by
  // fromExtendedDN (which throws torvic::BadDataException when malformed).
  explicit Guid(const std::string& text);

  static Guid generate();

  const unsigned char* value() const { return g_.value(); }
  bool isNull() const { return g_.isNull(); }
  bool operator==(const Guid& other) const { return g_ == other.g_; }
  bool operator!=(const Guid& other) const { return !(g_ == other.g_); }
  // Bytewise order of the 16 storage bytes.
  bool operator<(const Guid& other) const;

  std::string toString() const { return g_.toString(); }
  std::string toMSString() const { return g_.toMSString(); }
  std::string toRealMSString() const { return g_.toSwappedMSString(); }
  std::string toDN() const { return g_.toDN(); }
  // 32 hexadecimal digits, storage order; throws torvic::BadDataException
  // otherwise.
  void fromString(const std::string& text);
  // The registry form toRealMSString writes (8-4-4-4-12 hexadecimal digits,
  // either case); throws torvic::BadDataException otherwise.
  void fromRealMSString(const std::string& text);
  // "<GUID=" 32 digits ">"; throws torvic::BadDataException otherwise.
  void fromExtendedDN(const std::string& text);

 private:
  zolt::Guid g_;
};

}  // namespace torvic

#endif
