// Putting back the host files a join rewrote. A rewritten file keeps the
// administrator's copy beside it, its path followed by ".pre_qhn"; the
// leave (or a failed join) moves that copy back.
#ifndef OSTREL_PLATFORM_LIBULMO_ZONE_HOST_RESTORE_H
#define OSTREL_PLATFORM_LIBULMO_ZONE_HOST_RESTORE_H

#include <string>
#include <vector>

namespace torvic {

inline constexpr const char BACKUP_SUFFIX[] = ".pre_qhn";

// Puts the saved copy `backup` (a path ending in ".pre_qhn") back in place
// of the file it was taken from, by rename: moved, or with `keepBackup`
// copied (owner and mode kept) so that the saved copy stays. Only a regular
// file is put back, never a link. 0 when put back, 1 when there is no saved
// copy, -1 with errno on failure (EINVAL: not a ".pre_qhn" path, or not a
// regular file).
int restoreBackupFile(const std::string& backup, bool keepBackup);

// The system configuration files the product edits while joined: the
// Kerberos configuration (the setting "krb5.conffile.name", default
// "/etc/krb5.conf").
std::vector<std::string> EditedSystemFiles();

// Puts back the saved copy of each of those files that has one. 0 when all
// were put back (a file without a saved copy needs nothing), else the
// number that could not be; each failure is logged.
int restoreConfig();

}  // namespace torvic

#endif
