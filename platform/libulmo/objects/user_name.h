// The account name of a uid, for the daemon's checks of who a peer is.
#ifndef OSTREL_PLATFORM_LIBULMO_USER_NAME_H
#define OSTREL_PLATFORM_LIBULMO_USER_NAME_H

#include <sys/types.h>

#include <string>

#include "ulmo/cache_ops.h"

namespace torvic {

// The name of the first entry with that uid in the host's account file
// (PASSWD_FILE, read directly: the name service would ask this daemon back);
// otherwise the Unix name of the directory user with that uid, looked up
// with `ops` (UserObjectHelper::findUserByUID). "" when neither has one.
// Directory failures are thrown as the look-up throws them.
std::string GetUserNameByUid(uid_t uid, const CacheOps& ops);

}  // namespace torvic

#endif
