// Conversion of the daemon's cache files after an upgrade (-F, -C).
//
// Files of this build's format carry the format marker in place of the
// attribute dictionary of older files, and its checksum is this build's
// DictionarySum(): such a file needs no conversion and is brought back as it
// is. Files of an older dictionary cannot be rewritten into this format: the
// run names them and ends with 6, the files kept in the backup directory.
#ifndef OSTREL_TOOLS_DIRECTORY_STOREVIEW_CACHE_CONVERT_H
#define OSTREL_TOOLS_DIRECTORY_STOREVIEW_CACHE_CONVERT_H

#include <map>
#include <string>
#include <vector>

// The version whose files need no conversion.
extern const char kCurrentCacheVersion[];  // "5.7.0-209"

// This build's checksum of its cache layout.
unsigned int DictionarySum();

// The -F run: `fromVersion` is "list", "auto", "0x<checksum>" or a version;
// `directory` the old files' directory (empty: the daemon's own, moved into
// a new backup directory first). The exit status.
int ConvertCacheFiles2(const std::string& fromVersion, const std::string& directory);
// The -C run with a text dictionary map file. The exit status.
int ConvertCacheFiles(const std::string& mapFile);
// Reads a text dictionary map file: 0, 40 (cannot open) or 41 (not a map
// file). A line whose index is negative, not a number or too large, or that
// has no name, is skipped with a message on standard error.
int ReadOldDictionaryMap(const std::string& path, std::string& version, int& checksum,
                         std::map<std::string, int>& dictionary,
                         std::vector<std::string>& index);

#endif
