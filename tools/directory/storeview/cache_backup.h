// The daemon check of the offline work, and the backup or move of the cache
// and index files into a directory of their own.
#ifndef OSTREL_TOOLS_DIRECTORY_STOREVIEW_CACHE_BACKUP_H
#define OSTREL_TOOLS_DIRECTORY_STOREVIEW_CACHE_BACKUP_H

#include <string>

// 0 when the daemon is down; otherwise the two-line "must be shutdown"
// message on standard error and 156.
int check_daemon_stopped();
// "%Y-%m-%d-%H-%M" of the local time.
std::string backup_timestamp();
// The backup directory for `name` (empty: the timestamp; relative: below
// "/var/ostrel/"), made with its parents, mode 0700, when missing. Raises
// the path library's exception when it cannot be made.
std::string make_backup_dir(const std::string& name);
// Copies `from` to `to` (replaced, synced, with `from`'s owner permission
// bits); "" or the reason it failed (no partial copy is left).
std::string copy_one_file(const std::string& from, const std::string& to);
// Copies (or moves) every file of `from` whose name ends in `suffix` into
// `to`; each failure is reported on standard error. The number of failures.
int transfer_files(const std::string& from, const std::string& suffix, const std::string& to,
                   bool copy);
// The daemon check, then the ".cache" and ".idx" files of "/var/ostrel"
// into the backup directory (`dir` becomes the one used). 0, 156 (daemon
// running) or 6 (a file could not be transferred: the files stay where
// they are, or where they got to).
int backup_cache_files(std::string& dir, bool copy);

#endif
