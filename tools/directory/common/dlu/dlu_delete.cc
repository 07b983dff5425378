#include "tools/directory/common/dlu/dlu_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/zone/zone_store.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/exit_codes.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace DLU {

ExtSchema* zoneSchema = nullptr;

namespace {

// Removes what the directory descriptor `dir` holds, on the device `dev`
// only, never following a link. False when anything stays.
bool EmptyDirectory(int dir, dev_t dev) {
  DIR* d = fdopendir(dir);
  if (d == nullptr) {
    close(dir);
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) {
    struct stat st;
    if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != dev) {
        ok = false;  // a mount point: left alone
        continue;
      }
      int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !EmptyDirectory(sub, dev) || unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR) != 0)
        ok = false;
    } else if (unlinkat(dirfd(d), n.c_str(), 0) != 0) {
      ok = false;
    }
  }
  closedir(d);
  return ok;
}

// An absolute path of at least two parts, none "." or "..".
bool SafeHomePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  int parts = 0;
  size_t at = 0;
  while (at < path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(at, next - at);
    if (part == "." || part == "..") return false;
    if (!part.empty()) ++parts;
    at = next + 1;
  }
  return parts >= 2;
}

}  // namespace

// The zone profile's fields of the account at `dn`, or a null object.
ADObject ProfileOf(const std::string& name, const char* container) {
  RequireZone();
  ADObject zone = zoneSchema->zoneObject();
  ADObject c = LDAPBinding::createChild(zone, container, "CN");
  ADObject p = LDAPBinding::createChild(c, name, "CN");
  try {
    return zoneBind->fetch(p.dn(), nullptr, AD_ALL_OBJECTS);
  } catch (const LDAPNoSuchObjectException&) {
    return ADObject();
  }
}

// The directory account of that name (users: person objects), or null.
ADObject Account(const std::string& name, bool user) {
  std::string filter = std::string("(&(objectClass=") + (user ? "user" : "group") +
                       ")(sAMAccountName=" + LdapFilterEscape(name) + "))";
  return FindFirst(*domainBind, filter, "");
}

namespace {

// The object to delete: the account (with `remove`, also without a
// profile) carrying its profile's Unix name and home; null when not found.
ADObject Find(const std::string& name, bool user, bool remove) {
  ADObject profile = ProfileOf(name, user ? zonestore::USERS_CONTAINER : zonestore::GROUPS_CONTAINER);
  // The profile names its account by SID (its Unix name may differ from
  // the account's); without one, the account of that name.
  ADObject account = LinkedAccount(profile);
  if (account.isNull()) account = Account(name, user);
  // Without `remove` only a zone profile counts; the directory object is
  // needed either way (its profile names its SID).
  if ((profile.isNull() && !remove) || account.isNull()) return ADObject();
  ADObject o = account;
  o[TORVIC_UNIXNAME] = name;
  if (!profile.isNull() && profile.attributeExists("keywords", true)) {
    for (const std::string& kv : profile["keywords"])
      if (kv.compare(0, 5, "home:") == 0) o[TORVIC_HOMEDIR] = kv.substr(5);
    for (const std::string& kv : profile["keywords"])
      if (kv.compare(0, 4, "uid:") == 0) o[TORVIC_UID] = kv.substr(4);
  }
  o["torvicHasProfile"] = profile.isNull() ? 0 : 1;
  return o;
}

}  // namespace

bool Confirm(const std::string& prompt, const std::string& dn, const std::string& refusedBefore,
             const std::string& refusedAfter, std::istream& in, std::ostream& out) {
  std::string answer;
  for (;;) {
    const char* a = answer.c_str();
    if (strcasecmp(a, "Y") == 0 || strcasecmp(a, "YES") == 0) return true;
    if (strcasecmp(a, "N") == 0 || strcasecmp(a, "NO") == 0) break;
    out << "  " << prompt << dn << " ? (Yes/No) " << std::flush;
    if (!(in >> answer)) {
      out << std::endl;
      break;  // the end of input: no
    }
  }
  out << "  " << refusedBefore << dn << refusedAfter << std::endl;
  return false;
}

bool RemoveHome(const std::string& path, uid_t uid) {
  bool ok = false;
  struct stat st;
  if (SafeHomePath(path) && uid != 0 && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == uid) {
    int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    // The directory opened is the one checked, not one swapped in since.
    if (dir >= 0 && fstat(dir, &opened) == 0 && opened.st_ino == st.st_ino &&
        opened.st_dev == st.st_dev) {
      ok = EmptyDirectory(dir, st.st_dev) && rmdir(path.c_str()) == 0;
    } else if (dir >= 0) {
      close(dir);
    }
  }
  if (!ok) Refuse("Error: Can't delete " + path, 0);
  return ok;
}

int doUserDelete(userDelOptions& opts) {
  if (zoneSchema == nullptr && !opts.remove)
    return Refuse("Error: Users may not be removed from Zonefree mode.", 4);
  ADObject user = Find(opts.login, true, opts.remove);
  if (user.isNull()) {
    return Refuse(opts.remove ? "Error: Can't find user object."
                              : "Error: dirmodify can't find the user in the zone.",
                  ERR_COMMON::AD_USER_NOT_FOUND);
  }
  if (opts.interactive &&
      !Confirm("Delete Quorvane user ", user.dn(), "Quorvane user ", " is not deleted", std::cin,
               std::cout))
    return 0;
  std::string home = user.getString(TORVIC_HOMEDIR, "");
  uid_t uid = user.getUInt(TORVIC_UID, 0);
  user[ExtSchema::KIND] = ExtSchema::USER;
  if (user.getInt("torvicHasProfile", 0)) {
    ADDelete(user, opts.remove, zoneSchema);
  } else {
    Progress("Trying to remove Active Directory object");
    domainBind->remove(user, false);
    Progress("Removal successful");
    cachepurge(user);
  }
  if (opts.removeHome && !home.empty()) {
    Progress("Trying to remove home " + home);
    if (RemoveHome(home, uid)) Progress("Home directory removal successful");
  }
  return 0;
}

int doGroupDelete(groupDelOptions& opts) {
  if (zoneSchema == nullptr && !opts.remove)
    return Refuse("Error: Groups can not be removed from Zonefree mode.\nUse --remove to delete the group "
                  "from Active Directory.",
                  4);
  ADObject group = Find(opts.name, false, opts.remove);
  if (group.isNull()) {
    return Refuse(opts.remove ? "Error: Can't find group object."
                              : "Error: dirmodify can't find the group in the zone.",
                  ERR_COMMON::AD_GROUP_NOT_FOUND);
  }
  if (opts.interactive &&
      !Confirm("Delete group ", group.dn(), "Group ", " was not deleted", std::cin, std::cout))
    return 0;
  group[ExtSchema::KIND] = ExtSchema::GROUP;
  if (group.getInt("torvicHasProfile", 0)) {
    ADDelete(group, opts.remove, zoneSchema);
  } else {
    domainBind->remove(group, false);
    cachepurge(group);
  }
  return 0;
}

}  // namespace DLU
}  // namespace torvic
