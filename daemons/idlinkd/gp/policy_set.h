// The parsed policies of one machine or user, and the parsers of the two
// kinds of policy file.
//
// Registry.pol, byte for byte: "PReg", a 32-bit version (not examined), then
// records; all text UTF-16LE:
//   "[" key NUL ";" name NUL ";" type(4, LE) ";" size(4, LE) ";" data(size) "]"
// A field ends at the code unit ';' (3B 00) at an even distance from its
// start; the closing "]" is never examined.
//
// GptTmpl.inf: UTF-16LE text; a line holding "[" names a section, the others
// are "name = value". Under "Registry Values" a line is
// "hive\key\...\name = type,data" with a decimal registry type.
//
// A malformed record or line ends that file's parse: what came before stays.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_POLICY_SET_H
#define OSTREL_DAEMONS_IDLINKD_GP_POLICY_SET_H

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

#include "daemons/idlinkd/gp/policy_path.h"
#include "daemons/idlinkd/gp/policy_value.h"
#include "ulmo/torvic_path.h"

namespace torvic {
namespace GP {

// The first eight bytes of a registry-policy file.
struct Header {
  char signature[4] = {0, 0, 0, 0};
  uint32_t version = 0;
};
// The signature's four characters, a newline, the version as 0x<hex>, a newline.
std::ostream& operator<<(std::ostream& os, const Header& header);

class PolicySet {
 public:
  PolicySet() = default;
  PolicySet(const PolicySet&) = default;
  PolicySet& operator=(const PolicySet&) = default;
  virtual ~PolicySet() = default;

  // Parses the file named by the path's key path into the set, the values
  // taking the path's policy name, DN and flags. Only a missing or too short
  // file escapes: torvic::IOException "error reading <path>".
  void parse(PolicyPath path);
  // The records of a registry-policy file, `text` being the bytes after the
  // header.
  void parsePolicy(PolicyPath path, const std::string& text);
  // A security template from an open stream at its start.
  void parseSec(PolicyPath path, std::istream& in);
  // Reads one UTF-16 field from `pos`, returns it as UTF-8 and moves `pos`
  // past its delimiter; torvic::BadDataException when there is none.
  static std::string getPolicyString(const std::string& text, size_t& pos);

  // Writes the applied-policy files below `base` and turns each old file not
  // rewritten into Previous.pol.
  virtual void writePolicy(const torvic::Path& base);
  // Copies each old file to Previous.pol (the policies did not change).
  virtual void copyPolicy();
  // Writes the report to "gp.report" in `dir`, replacing it or (truncate
  // false) after what it held; silently nothing when it cannot be written.
  virtual void writePolicyReport(const torvic::Path& dir, bool truncate);
  virtual void clear() { values_.clear(); }

  void addOldFile(const torvic::Path& path) { values_.addOldFile(path); }
  void renameOldFiles() { values_.renameOldFiles(); }
  void copyOldFiles() { values_.copyOldFiles(); }

  KeyValuesType& values() { return values_; }
  const KeyValuesType& values() const { return values_; }

 private:
  KeyValuesType values_;
};

std::ostream& operator<<(std::ostream& os, const PolicySet& set);

}  // namespace GP
}  // namespace torvic

#endif
