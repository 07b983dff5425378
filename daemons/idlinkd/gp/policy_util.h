// Text and file helpers of the policy parsers and of policy discovery.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_POLICY_UTIL_H
#define OSTREL_DAEMONS_IDLINKD_GP_POLICY_UTIL_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace torvic {
namespace GP {

// The rest of the stream, NUL bytes included. Throws torvic::IOException
// "f not a valid ifstream" for a failed stream, "error reading file" on a read
// error, and "file is larger than <limit> bytes" past READ_FILE_LIMIT.
std::string readFile(std::istream& in);

// Reads the whole file at `path` into `out`, opened without following a
// symbolic link there; false when it cannot be opened or read.
bool ReadFileNoFollow(const std::string& path, std::string* out);

// A name that picks exactly one directory entry: not empty, ".", "..", and
// free of "/" and NUL.
bool IsPlainComponent(const std::string& name);

// Up to four bytes of `bytes` from `pos` (at most `count`, and none past the
// end) as a little-endian number; missing bytes count as 0.
uint32_t LittleEndian32(const std::string& bytes, size_t pos = 0, size_t count = 4);

// `dir` and `name` with one "/" between them.
std::string JoinPath(const std::string& dir, const std::string& name);

// Appends every maximal run of characters holding none of `delimiters`; no
// empty pieces.
void Tokenize(const std::string& text, std::vector<std::string>& out,
              const std::string& delimiters);
// Removes spaces and carriage returns from both ends (tabs stay).
std::string& strip(std::string& text);
// Position of `what` in `text`, both lower-cased; npos when absent.
size_t nocaseFind(const std::string& text, const std::string& what);
// Lower-cased text.compare(start, length, other) against lower-cased other.
int nocaseCompare(const std::string& text, size_t start, size_t length, const std::string& other);
// "USER" or "MACHINE" for the user or computer object category, else "".
std::string vazLookup(const std::string& objectCategory);

}  // namespace GP
}  // namespace torvic

#endif
