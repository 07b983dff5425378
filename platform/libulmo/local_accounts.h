// The always-permitted list of local users ("pj.apu.file.path", default
// "/etc/ostrel/share/apu.lst"): a passwd-format file that the auditing
// programs read through the trusted open, so it must be a regular file
// owned by a system user, not writable by others, not a symbolic link and
// with one hard link. The daemon sets it up at start.
#ifndef OSTREL_PLATFORM_LIBULMO_LOCAL_ACCOUNTS_H
#define OSTREL_PLATFORM_LIBULMO_LOCAL_ACCOUNTS_H

#include <string>

namespace torvic {

extern const char* const DEFAULT_APU_FILE;  // "/etc/ostrel/share/apu.lst"

class LocalAccountHandler {
 public:
  // An existing list is kept as it is when it passes the trust checks; a
  // missing one is made empty (mode 0644, with its directory, mode 0755).
  // False, with the reason logged, when the file fails the checks or cannot
  // be made.
  static bool InitAlwaysPermitLoginUsersFile();
  static std::string AlwaysPermitLoginUsersFile();
};

}  // namespace torvic

#endif
