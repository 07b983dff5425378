#include "platform/libulmo/objects/user_name.h"

#include "platform/libulmo/objects/legacy_passwd.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

std::string GetUserNameByUid(uid_t uid, const CacheOps& ops) {
  // The host's own accounts first, read from the file itself: no
  // name-service module is involved.
  char local[1024];
  if (FindLegacyUserNameByUID(uid, local, sizeof local) == 0) return local;
  ADObject user = UserObjectHelper::GetObjectHelper()->findUserByUID(uid, ops);
  if (user.isNull() || user.isNegative()) return std::string();
  return user.getString(TORVIC_UNIXNAME, std::string());
}

}  // namespace torvic
