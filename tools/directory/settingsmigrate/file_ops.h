// File operations of settingsmigrate: path splitting, copies through
// "/bin/cp -p", and the reference map that a backup writes and a restore
// reads.
#ifndef OSTREL_TOOLS_DIRECTORY_SETTINGSMIGRATE_FILE_OPS_H
#define OSTREL_TOOLS_DIRECTORY_SETTINGSMIGRATE_FILE_OPS_H

#include <map>
#include <ostream>
#include <string>

namespace settingsmigrate {

// The key of the reference map's one list setting.
inline constexpr const char* kReferenceMapKey = "reference.pairs.map";

// Referenced path to backup name (byte order, case-sensitive).
using RestoreTable = std::map<std::string, std::string>;

// POSIX dirname and basename of `path`; a relative directory gets the working
// directory and "/" in front. Directories are not normalised further.
void splitPath(const std::string& path, std::string& dir, std::string& base);
std::string getBaseName(const std::string& path);

// Two directory texts that name one directory: the same text, or the same
// directory on disk (".", a trailing slash, a link).
bool sameDirectory(const std::string& a, const std::string& b);

bool exists(const std::string& path);

// Copies `source` to `destination` with "/bin/cp -p", announced on
// `progress`; false (with a note on standard error) when the source is
// missing or the copy failed.
bool copyFile(std::ostream& progress, const std::string& source, const std::string& destination);
// copyFile for every entry of `sourceDir` (but "." and ".."), in directory
// order.
void copyDirectoryFiles(std::ostream& progress, const std::string& sourceDir,
                        const std::string& destinationDir);

}  // namespace settingsmigrate

#endif
