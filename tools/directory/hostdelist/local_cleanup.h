// The local clean-up after leaving: the system configuration files put
// back, the daemon stopped and awaited, the product's saved configuration
// files restored, the data directory emptied with its "kset." setting files
// kept in "/var/ostrel/previous" (and the domain controller ones in "/tmp")
// for a later join.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTDELIST_LOCAL_CLEANUP_H
#define OSTREL_TOOLS_DIRECTORY_HOSTDELIST_LOCAL_CLEANUP_H

#include <string>

#include "platform/libulmo/zone/host_join.h"

// 0, 156 (the daemon was not stopped, or not in time) or 157 (the setting
// files could not be put aside).
int LocalLeaveCleanup(const HostdelistOptions& options);

// Keeps the setting files across the removal of the data directory.
// Throws a TORVICException on failure.
void BackupKsetFiles();

// Removes `directory` when it exists and makes it again, with its parents
// (mode 0755).
void MakeBackupDir(const char* directory);

// Copies the entries of `from` whose names match the extended regular
// expression `pattern` into `to`. Out of the world-writable "/tmp" only
// regular files owned by root are taken, never through a link; into "/tmp"
// each file is created new (O_EXCL, O_NOFOLLOW) and a name that exists
// there is skipped with a warning. Elsewhere a file in `to` is replaced.
// Throws torvic::IOException when a directory cannot be read or a copy
// cannot be written.
void CopyKsetFiles(const std::string& from, const std::string& to, const std::string& pattern);

#endif
