// Security identifiers, held as their binary form:
//   byte 0 revision, byte 1 sub-authority count n (at most 15),
//   bytes 2..7 identifier authority (48-bit big-endian),
//   then n sub-authorities, 32-bit little-endian.
// The text form is "S-<revision>-<authority>-<sub1>-...-<subn>" (authority
// in hexadecimal "0x..." when it does not fit 32 bits).
#ifndef OSTREL_ULMO_SID_H
#define OSTREL_ULMO_SID_H

#include <cstdint>
#include <string>

namespace torvic {

class SID {
 public:
  SID() = default;  // null
  // From the binary form, taken as it stands (checked when converted).
  explicit SID(const std::string& binary) : binary_(binary) {}
  // From the text form; throws torvic::BadDataException when malformed.
  static SID fromMSString(const std::string& text);

  bool isNull() const { return binary_.empty(); }
  void setNull() { binary_.clear(); }
  SID& operator=(const SID& other) {
    if (this != &other) {
      setNull();
      binary_ = other.binary_;
    }
    return *this;
  }
  SID(const SID& other) = default;
  bool operator==(const SID& other) const { return binary_ == other.binary_; }
  bool operator!=(const SID& other) const { return binary_ != other.binary_; }

  const std::string& binary() const { return binary_; }
  // The text form; "" for the null SID. Throws torvic::BadDataException for a
  // binary form that is cut short or too long.
  std::string toMSString() const;
  // The last sub-authority (the relative identifier); 0 for a SID without
  // sub-authorities.
  uint32_t getObjectRid() const;
  // Sub-authority `index` counted from 0; 0 past the last one.
  uint32_t getSubAuthority(uint64_t index) const;
  // Makes `rid` the relative identifier that follows the domain part: the
  // last sub-authority of a SID of a domain (S-1-5-21 and three more) is
  // replaced, one is appended to a bare domain SID. Throws
  // torvic::BadDataException for a malformed or empty binary form.
  void setObjectRid(uint32_t rid);
  // The SID without its last sub-authority (the account's domain).
  SID domainSID() const;
  // The DN form by which a directory finds the object ("<SID=S-1-...>").
  std::string toDN() const { return "<SID=" + toMSString() + ">"; }
  // The printable form of the binary string (two lower-case hex digits a byte).
  operator std::string() const;  // NOLINT

 private:
  std::string binary_;
};

// The UNIX id derived from a SID: the domain part (nine bits, from the
// last domain sub-authority or a configured domain id) above the RID's
// low 23 bits.
constexpr uint32_t DOMAIN_MASK = 0x1ff;
constexpr uint32_t RID_BITS = 23;
constexpr uint32_t RID_MASK = 0x7fffff;
namespace WELL_KNOWN_RID {
// S-1-5-21-a-b-c: the sub-authority c.
constexpr uint64_t DOMAIN_INDEX = 3;
}  // namespace WELL_KNOWN_RID

// Two lower-case hexadecimal digits per byte.
std::string printable(const std::string& binary);

}  // namespace torvic

#endif
