// A directory user's home directory, made by the daemon (root) at the
// user's first session from the skeleton directory.
//
// The path is one the user may race (the user owns what is below the home,
// and may own a directory above it), so nothing is reached by name twice:
//   - every component from "/" to the home is opened in turn relative to the
//     one before it, never following a link; a link at or above the home
//     refuses the request (HOME_UNSAFE), a missing component above the home
//     is made root-owned 0755;
//   - the home is made root-owned 0700, so only root writes into it while it
//     is filled;
//   - the skeleton is copied through directory descriptors: each entry is
//     read with O_NOFOLLOW and made with O_EXCL (links copied as links,
//     other kinds skipped), given its mode and handed to the user with
//     fchown / fchownat(AT_SYMLINK_NOFOLLOW);
//   - the home itself is handed to the user last.
// An existing home is success and is left as it is.
#ifndef OSTREL_PLATFORM_LIBULMO_HOME_DIR_H
#define OSTREL_PLATFORM_LIBULMO_HOME_DIR_H

#include <sys/types.h>

#include <string>

namespace torvic {

// InitHomeDir results.
enum HomeDirResult {
  HOME_CREATED = 0,  // made and filled, or already there
  HOME_FAILED = 1,   // a file-system call failed (logged)
  HOME_UNSAFE = 3,   // a link, or something not a directory, at or above the home
};

// Makes `home` for `user` from `skeleton` (a missing skeleton gives an
// empty home), owned by uid and gid. The principal names and `force` are
// accepted for the daemon's call and not used.
int InitHomeDir(const std::string& user, const std::string& home, const std::string& skeleton,
                const std::string& upn, const std::string& winKrbName, uid_t uid, gid_t gid,
                bool force);

}  // namespace torvic

#endif
