// idrepair's walk of one directory tree: every entry whose owner or group
// the identity maps remap gets its new ids, each change recorded in the
// change log before and after it is made. The walk holds a descriptor of
// each directory on its way down and reaches every entry by its bare name
// relative to it, never by a path: it does not enter a symbolic link (unless
// --follow), checks that each directory it opens and each file it re-owns is
// the one it examined (device and inode), and so never changes anything
// outside the tree when a user swaps a name mid-walk.
#ifndef OSTREL_TOOLS_DIRECTORY_IDREPAIR_FILE_WALK_H
#define OSTREL_TOOLS_DIRECTORY_IDREPAIR_FILE_WALK_H

#include <stdint.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "tools/directory/idrepair/change_log_record.h"
#include "tools/directory/idrepair/idrepair_options.h"

namespace idrepair {

// Directories whose contents are never walked, each ending in "/".
extern std::vector<std::string> excludeList;
// Every directory entered or about to be entered in this run.
extern std::set<FileID> DirsVisited;

// A subdirectory found while listing its parent, walked after the listing.
struct EntryType {
  uint64_t dev = 0;
  uint64_t ino = 0;     // 0: not checked (a directory argument)
  bool isLink = false;  // reached through a symbolic link
  std::string name;
};

// When set, called with the entry's full path just before the walk opens a
// subdirectory ("descend") and just before it re-owns an entry ("change"):
// the seam through which tests swap names at those moments.
extern void (*WalkProbe)(const char* stage, const std::string& path);

void initExcludeList();
bool isExcluded(const std::string& path);
// The path (links followed) lies on NFS; false when it cannot be examined.
bool isNFS(const std::string& path);

// The deepest directory level walked below a directory argument: one
// descriptor is held per level, and a deeper chain is reported and skipped.
constexpr int MAX_WALK_DEPTH = 1000;

// Walks the tree below the directory argument `path` (absolute, cleaned) on
// device `dev`. 0, or 166 when its parent or the directory cannot be opened,
// or 161 when the change log cannot be written (nothing more is changed: a
// change that is not recorded could not be undone).
int MapFilesInDir(const std::string& path, uint64_t dev, const Options& options);
// Walks the directory `dir` of `parentFd` whose full path is `path` (left as
// it was on return); 0, or 166 when it cannot be opened.
int ProcessFilesInDir(std::string& path, int parentFd, const EntryType& dir, bool viaLink,
                      const Options& options);
// Examines and re-owns the entry `name` of `dirFd` (full path `path`, status
// `st`, on a directory of device `dev`); 1 when it is a directory to enter.
// With --follow a link's `st` becomes its target's.
int processEntry(std::string& path, int dirFd, const std::string& name, struct stat& st,
                 uint64_t dev, const Options& options, bool followed);
// The entry is on another device than its directory and --xdev is set.
bool checkMountCross(const std::string& path, const struct stat& st, uint64_t dev,
                     const Options& options);
// Cuts the last component off the path ("/" stays).
void restoreFullpath(std::string& path);

}  // namespace idrepair

#endif
