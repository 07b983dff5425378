// The records the update engine's operations take, filled by the update
// tool from its command line: text fields point to the argument as given
// and are null when the option was not given; lists start empty.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_OPTIONS_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_OPTIONS_H

#include <cstdint>
#include <list>
#include <string>

#include "tools/directory/common/dlu/ext_attrs.h"
#include "ulmo/torvic_shredder.h"

// What a run does; the same values say what an extended-attribute change
// does (2 add, 3 modify, 4 delete).
enum ActionTypes : int32_t {
  ACTION_USER_ADD = 2,
  ACTION_USER_MODIFY = 3,
  ACTION_USER_DELETE = 4,
  ACTION_GROUP_ADD = 5,
  ACTION_GROUP_MODIFY = 6,
  ACTION_GROUP_DELETE = 7,
  ACTION_TIME = 8,
  ACTION_NONE = 9,
};

// A flag that may also be "not given".
class TriState {
 public:
  TriState& operator=(bool v) {
    value_ = v ? 1 : 0;
    return *this;
  }
  bool isSet() const { return value_ != -1; }
  explicit operator bool() const { return value_ == 1; }
  bool operator!() const { return value_ == 0; }
  int32_t value() const { return value_; }

 private:
  int32_t value_ = -1;
};

namespace torvic {
// The administrator credentials of a run (-a, -p).
struct Identifier {
  explicit Identifier(const std::string& u) : user(u) {}
  std::string user;
  bool passwordGiven = false;
  Shredder password;
};
}  // namespace torvic

// One requested change of a user's extended attribute: the descriptor with
// the new value as its second text, and whether to add, modify or delete.
struct UserExtendedAttribute {
  UserExtendedAttribute(const std::string& name, const std::string& value, ExtendedUserAttrTypes type,
                        bool multiValue, ActionTypes a)
      : attr(name, value, type, multiValue, false), action(a) {}
  ExtendedUserAttr attr;
  ActionTypes action;
};

struct userAddOptions {
  torvic::Identifier* identifier = nullptr;
  const char* adUser = nullptr;  // the directory account (-U)
  const char* home = nullptr;
  const char* group = nullptr;  // primary gid (a number); absent: the zone's default
  std::list<std::string> groups;
  const char* uid = nullptr;  // absent: the zone's next uid
  const char* shell = nullptr;
  bool allowDuplicate = false;  // skip the duplicate checks of uid and profile
  bool makeHome = false;
  const char* skeleton = nullptr;
  bool create = false;  // create the directory user
  bool showPassword = false;
  Shredder newPassword;  // of a new user; generated when empty
  const char* firstName = nullptr;
  const char* lastName = nullptr;
  const char* login = nullptr;      // the zone (Unix) name; absent: adUser
  const char* container = nullptr;  // of a new user: a DN or a canonical name
  std::list<std::string> spns;
  const char* upn = nullptr;
  std::string foreignSid;
};

struct userModOptions {
  torvic::Identifier* identifier = nullptr;
  const char* newLogin = nullptr;
  const char* home = nullptr;
  bool moveHome = false;
  bool allowDuplicate = false;  // skip the duplicate-uid check
  const char* group = nullptr;
  std::list<std::string> groups;
  const char* uid = nullptr;
  const char* shell = nullptr;
  bool unlock = false;
  TriState lock;  // on: the account is disabled; off: enabled
  TriState forcePassword;
  TriState des;
  TriState enable;
  const char* login = nullptr;
  std::list<std::string> spns;
  const char* upn = nullptr;
  bool addSpns = false;  // the names in spns are added (true) or removed
  std::list<UserExtendedAttribute> extendedAttributes;
  std::string foreignSid;
};

struct userDelOptions {
  torvic::Identifier* identifier = nullptr;
  bool removeHome = false;   // delete the home directory on this host
  bool remove = false;       // delete the directory user too
  bool interactive = false;  // ask first
  const char* login = nullptr;
};

struct groupAddOptions {
  torvic::Identifier* identifier = nullptr;
  const char* gid = nullptr;    // absent: the zone's next gid
  bool allowDuplicate = false;  // skip the duplicate-gid check
  bool create = false;          // create the directory group
  bool required = false;
  const char* container = nullptr;  // of a new group: a DN or a canonical name
  const char* adGroup = nullptr;    // the directory group's account name (-G)
  int32_t groupType = 1;            // of a new group: 0 local, 1 global, 2 universal
  const char* name = nullptr;       // the zone (Unix) name; absent: adGroup

  bool modifyUnixAttributes() const { return gid != nullptr || required || allowDuplicate; }
  std::string getUnixAttributes() const { return "-g, -o, -R"; }
};

struct groupModOptions {
  torvic::Identifier* identifier = nullptr;
  const char* gid = nullptr;
  const char* newName = nullptr;
  std::list<std::string> addMembers;
  std::list<std::string> removeMembers;
  bool allowDuplicate = false;
  TriState required;
  const char* name = nullptr;
};

struct groupDelOptions {
  torvic::Identifier* identifier = nullptr;
  bool interactive = false;
  bool remove = false;
  const char* name = nullptr;
};

struct syncTimeOptions {};

#endif
