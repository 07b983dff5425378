#include "tools/directory/idrepair/account_rewrite.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <string>

#include "platform/libmirx/logger.h"
#include "tools/directory/idrepair/file_logger.h"
#include "tools/directory/idrepair/identity_maps.h"

using torvic::Logger;

namespace idrepair {
namespace {

void errLine(const std::string& text) {
  TORVIC_LOG(torvic::getLogger("cli.idrepair"), Logger::INFO, "%s", text.c_str());
  std::cerr << text << std::endl;
}

}  // namespace

void rewriteAccounts(torvic::PasswdDB& users, torvic::GroupDB& groups,
                     const std::list<torvic::DBPasswd*>& userList,
                     const std::list<torvic::DBGroup*>& groupList) {
  std::map<int, torvic::DBGroup*> byOldGid;
  for (const auto& kv : GidMap) {
    auto it = std::find_if(groupList.begin(), groupList.end(), matchGID(kv.first));
    if (it != groupList.end()) byOldGid[kv.first] = *it;
  }
  for (const auto& kv : GidMap) {
    auto found = byOldGid.find(kv.first);
    if (found == byOldGid.end()) continue;
    std::string name = found->second->getGroupname();
    if (groups.updateGID(name, kv.second) != 0)
      errLine("Error: group file update failed for group: " + name);
    else
      FileLog.GroupUpdate(name, kv.first, kv.second);
  }
  for (torvic::DBPasswd* user : userList) {
    const int uid = user->getUid(), gid = user->getGid();
    int newUid = uid, newGid = gid;
    auto u = UidMap.find(uid);
    auto g = GidMap.find(gid);
    if (u != UidMap.end()) {
      newUid = u->second;
      auto zone = ZonePrimaryGID4LocalUIDMap.find(uid);
      if (zone != ZonePrimaryGID4LocalUIDMap.end())
        newGid = zone->second;
      else if (g != GidMap.end())
        newGid = g->second;
    } else if (g != GidMap.end()) {
      newGid = g->second;
    } else {
      continue;
    }
    std::string name = user->getUsername();
    if (users.updateIDs(name, newUid, newGid) != 0)
      errLine("Error: passwd file update failed for user: " + name);
    else
      FileLog.PasswdUpdate(name, uid, gid, newUid, newGid);
  }
}

}  // namespace idrepair
