// The local password and group databases of the account tools: a database
// over the command store of "/etc/passwd" or "/etc/group" (read from a
// private copy, each change written into the file at once under its locks,
// additions and deletions through the system's account commands), or loaded
// from the system's enumeration on request.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_PASSWD_DB_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_PASSWD_DB_H

#include <iosfwd>
#include <list>
#include <map>
#include <string>

#include "db_command.h"
#include "db_entry.h"
#include "db_operator.h"

namespace torvic {

class PasswdDB : public DBOperator<DBPasswd, DBPwCommand> {
 public:
  PasswdDB(bool useSystemEnumeration, bool readOnly);
  ~PasswdDB() override {}

  bool load(bool useSystemEnumeration);
  // 0 when the user's uid and gid were changed, 1 when there is no such user
  // or the change failed.
  int updateIDs(const std::string& name, int uid, int gid);
  // 0 when the user was deleted, non-zero when not.
  int delUser(const std::string& name) { return del(name); }
  std::list<DBPasswd*> getUserList() { return getPList(); }

  std::string path;
  static const std::string PASSWD_FILE;
};

class GroupDB : public DBOperator<DBGroup, DBGrCommand> {
 public:
  GroupDB(bool useSystemEnumeration, bool readOnly);
  ~GroupDB() override {}

  bool load(bool useSystemEnumeration);
  // 0 when the group's gid was changed, 1 when not.
  int updateGID(std::string name, int gid);
  // 0 when the group was deleted, 1 when not.
  int delGroup(std::string name);
  std::list<DBGroup*> getGroupList() { return getPList(); }
  // Rebuilds the gid index when it is out of date.
  void updateGidMap();
  // The group of that gid (the last in file order of several), or null.
  DBGroup* findGroup(int gid);

  bool gidIndexStale = true;
  std::map<int, DBGroup*> gidIndex;
  std::string path;
  static const std::string GROUP_FILE;
};

// "User File: <path>", 60 hyphens, then every entry, each line ended.
std::ostream& operator<<(std::ostream& out, PasswdDB& db);
// The same with "Group File: ".
std::ostream& operator<<(std::ostream& out, GroupDB& db);

}  // namespace torvic

#endif
