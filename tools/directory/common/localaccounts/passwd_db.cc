#include "passwd_db.h"

#include <ostream>

namespace torvic {

const std::string PasswdDB::PASSWD_FILE = "/etc/passwd";
const std::string GroupDB::GROUP_FILE = "/etc/group";

namespace {
const char kRule[] = "------------------------------------------------------------";

}  // namespace

PasswdDB::PasswdDB(bool useSystemEnumeration, bool readOnly)
    : DBOperator<DBPasswd, DBPwCommand>(readOnly), path(PASSWD_FILE) {
  open(path.c_str(), false);
  load(useSystemEnumeration);
}

bool PasswdDB::load(bool useSystemEnumeration) {
  if (!useSystemEnumeration) return DBOperator<DBPasswd, DBPwCommand>::load();
  DBPwEnt e;
  if (!e.open()) return false;
  bool ok = DBOperator<DBPasswd, DBPwCommand>::load(e);
  e.close();
  return ok;
}

int PasswdDB::updateIDs(const std::string& name, int uid, int gid) {
  DBPasswd e = find(name.c_str());
  if (e.isEmpty()) return 1;
  e.uid = uid;
  e.gid = gid;
  return update(e) ? 0 : 1;
}

GroupDB::GroupDB(bool useSystemEnumeration, bool readOnly)
    : DBOperator<DBGroup, DBGrCommand>(readOnly), path(GROUP_FILE) {
  open(path.c_str(), false);
  load(useSystemEnumeration);
}

bool GroupDB::load(bool useSystemEnumeration) {
  bool ok;
  if (!useSystemEnumeration) {
    ok = DBOperator<DBGroup, DBGrCommand>::load();
  } else {
    DBGrEnt e;
    if (!e.open()) return false;
    ok = DBOperator<DBGroup, DBGrCommand>::load(e);
    e.close();
  }
  gidIndexStale = true;
  return ok;
}

int GroupDB::updateGID(std::string name, int gid) {
  DBGroup e = find(name.c_str());
  if (e.isEmpty()) return 1;
  e.gid = gid;
  if (!update(e)) return 1;
  gidIndexStale = true;
  return 0;
}

int GroupDB::delGroup(std::string name) {
  if (del(name) == 1) return 1;
  gidIndexStale = true;
  return 0;
}

void GroupDB::updateGidMap() {
  if (!gidIndexStale) return;
  gidIndex.clear();
  for (DBGroup& g : entries) gidIndex[g.gid] = &g;
  gidIndexStale = false;
}

DBGroup* GroupDB::findGroup(int gid) {
  // After close() the list is empty and the index would point into it.
  if (entries.empty()) {
    gidIndex.clear();
    gidIndexStale = true;
    return nullptr;
  }
  updateGidMap();
  auto it = gidIndex.find(gid);
  return it == gidIndex.end() ? nullptr : it->second;
}

std::ostream& operator<<(std::ostream& out, PasswdDB& db) {
  out << "User File: " << db.path << "\n" << kRule << "\n";
  for (DBPasswd* e : db.getUserList()) out << e->toString() << "\n";
  return out;
}

std::ostream& operator<<(std::ostream& out, GroupDB& db) {
  out << "Group File: " << db.path << "\n" << kRule << "\n";
  for (DBGroup* e : db.getGroupList()) out << e->toString() << "\n";
  return out;
}

}  // namespace torvic
