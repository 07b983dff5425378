// The account rewrite of idrepair -C: after the walk, the local groups and
// then the local users get the ids of the identity maps in the passwd and
// group files, each rewrite recorded in the change log for the undo.
#ifndef OSTREL_TOOLS_DIRECTORY_IDREPAIR_ACCOUNT_REWRITE_H
#define OSTREL_TOOLS_DIRECTORY_IDREPAIR_ACCOUNT_REWRITE_H

#include <list>

#include "tools/directory/common/localaccounts/passwd_db.h"

namespace idrepair {

// True for a group entry of the held gid.
class matchGID {
 public:
  explicit matchGID(int gid) : gid_(gid) {}
  bool operator()(const torvic::DBGroup* g) const { return g->getGid() == gid_; }

 private:
  int gid_;
};

// Every group is found by its old gid before the first one changes, so a
// gid that is both an old and a new value of the map moves the group that
// had it at the start, once. A user whose uid moves takes the zone primary
// gid when there is one, else its gid's new value. A failed update is
// reported on standard error and the rest go on.
void rewriteAccounts(torvic::PasswdDB& users, torvic::GroupDB& groups,
                     const std::list<torvic::DBPasswd*>& userList,
                     const std::list<torvic::DBGroup*>& groupList);

}  // namespace idrepair

#endif
