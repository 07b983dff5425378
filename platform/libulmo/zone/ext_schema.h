// The name-service view of the joined zone's schema: which Unix names the
// directory client must not answer for.
#ifndef OSTREL_PLATFORM_LIBULMO_EXT_SCHEMA_H
#define OSTREL_PLATFORM_LIBULMO_EXT_SCHEMA_H

#include <string>

#include "ulmo/ds_object_type.h"

namespace torvic {

class ExtSchema {
 public:
  // Names of at least this many characters are never looked up.
  static constexpr size_t kMaxUnixName = 511;

  // True when the name service must answer "no such name" without a look-up:
  // a name on the ignore list of users (DSObjectType_User) or of groups
  // (DSObjectType_Group) (IsIgnoredUnixName), and, for every type, a name
  // that no account can carry: empty, kMaxUnixName characters or more, or
  // holding a control character (below 0x20, or 0x7f).
  static bool ignoreUnixName(const std::string& name, DSObjectType type);
};

}  // namespace torvic

#endif
