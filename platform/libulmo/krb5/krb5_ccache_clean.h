// Clean-up of users' FILE credential caches whose ticket-granting ticket
// has ended.
//
// A cache is removed only when all of these hold:
//   - its directory entry is a regular file (never a symbolic link, a
//     directory, a device or a pipe; the entry is examined without following
//     it and opened only after that, with O_NOFOLLOW);
//   - it has one hard link and no access for group or others, as users'
//     caches are written (mode 0600);
//   - its owner is the uid the cache is expected to belong to;
//   - the file reads as a credential cache with a client principal and a
//     TGT whose end time has passed (an ended TGT can no longer be renewed).
// The cache is read through the descriptor that was checked, and the entry
// is unlinked only while it still names that same file. Anything else is
// left as it is.
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_CCACHE_CLEAN_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_CCACHE_CLEAN_H

#include <krb5/krb5.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>

namespace torvic {

// The end time and renewal limit of the cache's TGT; false when it has none
// (or no client principal). With `client`, the principal is handed over to
// the caller, who frees it.
bool CCacheTgtTimes(krb5_context ctx, krb5_ccache cc, krb5_timestamp* end,
                    krb5_timestamp* renewTill, krb5_principal* client);

// Splits a user cache name template ("FILE:/tmp/krb5cc_%{uid}") into the
// directory ("/tmp"), and the parts of the file name before and after the
// uid ("krb5cc_", ""). False when the template names no FILE cache with a
// full path, or the uid is not in the file name exactly once.
bool SplitUserCCacheTemplate(const std::string& templ, std::string* dir, std::string* prefix,
                             std::string* suffix);

// The uid in a file name made from the template parts: the name is prefix,
// a decimal number without leading zeros, suffix. False for any other name.
bool UidFromCCacheFileName(const std::string& name, const std::string& prefix,
                           const std::string& suffix, uid_t* uid);

// Opens the entry `name` of the directory `dirfd` for reading when it is a
// cache file of `uid` by the first three rules above; -1 otherwise. `st`
// gets the status of the opened file.
int OpenUserCCacheFile(int dirfd, const std::string& name, uid_t uid, struct stat* st);

// The name under which the Kerberos library reads the file open on `fd`
// ("FILE:/proc/self/fd/<fd>"): that very file, whatever its directory entry
// names by then.
std::string CCacheNameOfOpenFile(int fd);

// Removes the entry `name` of the directory `dirfd` when it is an ended
// cache of `uid` (rules above). True when it was removed.
bool RemoveEndedCCache(krb5_context ctx, int dirfd, const std::string& name, uid_t uid,
                       time_t now);

// Removes the ended caches in `dir` whose names follow the template parts,
// each checked against the uid in its name. Returns how many were removed;
// a directory that cannot be opened removes none.
int CleanEndedUserCCaches(krb5_context ctx, const std::string& dir, const std::string& prefix,
                          const std::string& suffix, time_t now);

}  // namespace torvic

#endif
