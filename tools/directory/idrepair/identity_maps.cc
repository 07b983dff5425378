#include "tools/directory/idrepair/identity_maps.h"

#include <stdarg.h>
#include <stdio.h>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/common/localaccounts/nss_utils.h"
#include "ulmo/daemon_paths.h"

namespace idrepair {

IdMap UidMap;
IdMap GidMap;
IdMap ZonePrimaryGID4LocalUIDMap;
IdMap LocalPrimaryGID4LocalUIDMap;
NameMap UserNameMap;
NameMap GroupNameMap;
ConflictMap UserConflictMap;
ConflictMap GroupConflictMap;

namespace {

// New ids given out in this run, per kind.
std::set<int> gAssignedUids, gAssignedGids;

const int kUserFlags = torvic::UNIX_ONLY;
const int kGroupFlags = torvic::UNIX_ONLY | torvic::GROUP_MEMBERSHIP;

unsigned long idText(int id) { return static_cast<unsigned long>(static_cast<long>(id)); }

// A trace line: logged, and on standard error with -B (detail lines with
// -B and -+).
void trace(const Options& o, bool detail, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void trace(const Options& o, bool detail, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  TORVIC_LOG(torvic::getLogger("cli.idrepair"), torvic::Logger::DEBUG, "%s", buf);
  if (o.showMapping && (!detail || o.showDetail)) fprintf(stderr, "%s\n", buf);
}

ConflictRecord record(const std::string& localName, int localId, const std::string& zoneName,
                      int zoneId, int resolution, int newId) {
  ConflictRecord r;
  r.localName = localName;
  r.localId = localId;
  r.zoneName = zoneName;
  r.zoneId = zoneId;
  r.resolution = resolution;
  r.newId = newId;
  return r;
}

template <class T, class F>
std::shared_ptr<T> lookup(F f) {
  try {
    return f();
  } catch (const torvic::NotFoundException&) {
    return nullptr;
  }
}

const std::string& lookupName(const NameMap& names, const std::string& name, const Options& o,
                              const char* kind) {
  auto it = names.find(name);
  if (it != names.end()) {
    trace(o, false, "%s [%s]   MAPPED:[%s]", kind, name.c_str(), it->second.c_str());
    return it->second;
  }
  trace(o, false, "%s [%s]", kind, name.c_str());
  return name;
}

// The primary gid of a user handled as absent by name, when no group entry
// has it.
void mapPrimaryGid(torvic::LocalRpcSession& s, torvic::GroupDB& groups, int gid, const Options& o) {
  trace(o, true, "  Looking up gid(%lu) ...\n", idText(gid));
  if (groups.findGroup(gid) != nullptr) {
    trace(o, true, "  Found in local database ... Ignoring\n");
    return;
  }
  auto zone = lookup<torvic::Group>([&] { return s.getGroup(static_cast<gid_t>(gid), kGroupFlags); });
  if (!zone) {
    trace(o, true, "  Not found in zone...");
  } else if (GidMap.count(gid) != 0) {
    trace(o, false, "  Found in Zone ... Ignoring: gid is already mapped\n");
  } else {
    trace(o, false, "  Found in Zone ... mapping to new-gid");
    int newId = FindUnusedId(gid, false, o);
    GidMap[gid] = newId;
    GroupConflictMap[gid] = record("", gid, zone->unixName(), gid, 2, newId);
  }
}

}  // namespace

void ResetAssignedIds() {
  gAssignedUids.clear();
  gAssignedGids.clear();
}

int FindUnusedId(int seed, bool forUser, const Options& options) {
  const int64_t low = options.newIDRange[0], high = options.newIDRange[1];
  const int64_t span = high - low + 1;
  // Start inside the range also for a negative seed.
  int64_t start = low == high ? low : low + (((seed % (high - low)) + (high - low)) % (high - low));
  const IdMap& moving = forUser ? UidMap : GidMap;
  std::set<int>& assigned = forUser ? gAssignedUids : gAssignedGids;
  torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
  for (int64_t step = 0; step < span; ++step) {
    int candidate = static_cast<int>(low + (start - low + step) % span);
    if (moving.count(candidate) != 0 || assigned.count(candidate) != 0) continue;
    bool used = forUser ? static_cast<bool>(lookup<torvic::User>([&] {
      return session.getUser(static_cast<uid_t>(candidate), kUserFlags);
    }))
                        : static_cast<bool>(lookup<torvic::Group>([&] {
                            return session.getGroup(static_cast<gid_t>(candidate), kGroupFlags);
                          }));
    if (used) continue;
    assigned.insert(candidate);
    return candidate;
  }
  throw torvic::InvalidRangeException(-1, "ID-Range is not large enough", __FILE__, __LINE__,
                                      "torvic::InvalidRangeException");
}

int CreateGroupMaps(torvic::GroupDB& groups, const Options& o) {
  torvic::LocalRpcSession s(torvic::LEGACY_SOCKET_PATH, false, false);
  for (torvic::DBGroup* g : groups.getGroupList()) {
    const std::string name = g->getGroupname();
    const int gid = g->getGid();
    if (ignoreGroup(name.c_str())) {
      trace(o, true, "Ignoring Group: %s", name.c_str());
      continue;
    }
    const std::string& key = lookupName(GroupNameMap, name, o, "Groupname");
    auto zone = lookup<torvic::Group>([&] { return s.getGroup(key, kGroupFlags); });
    if (zone) {
      int zoneGid = static_cast<int>(zone->id());
      if (zoneGid != gid) {
        trace(o, false, "  Found in Zone ... mapping %lu to %lu", idText(gid), idText(zoneGid));
        GidMap[gid] = zoneGid;
        GroupConflictMap[gid] = record(name, gid, zone->unixName(), zoneGid, 1, zoneGid);
      }
      continue;
    }
    trace(o, true, "  Looking up gid(%lu) in zone...", idText(gid));
    auto holder = lookup<torvic::Group>([&] { return s.getGroup(static_cast<gid_t>(gid), kGroupFlags); });
    if (!holder) {
      trace(o, true, "  Not found in zone...");
      continue;
    }
    trace(o, false, "  Name not in zone, but gid(%lu) found in Zone ...", idText(gid));
    if (GidMap.count(gid) != 0) {
      trace(o, false, "Ignoring: gid is already mapped");
      continue;
    }
    trace(o, false, "mapping to new-gid");
    int newId = FindUnusedId(gid, false, o);
    GidMap[gid] = newId;
    GroupConflictMap[gid] = record(name, gid, holder->unixName(), gid, 2, newId);
  }
  return 0;
}

int CreateIdMaps(torvic::PasswdDB& users, torvic::GroupDB& groups, const Options& o) {
  torvic::LocalRpcSession s(torvic::LEGACY_SOCKET_PATH, false, false);
  for (torvic::DBPasswd* u : users.getUserList()) {
    const std::string name = u->getUsername();
    const int uid = u->getUid();
    if (ignoreUser(name.c_str())) {
      trace(o, true, "Ignoring User: %s", name.c_str());
      continue;
    }
    const std::string& key = lookupName(UserNameMap, name, o, "Username");
    auto zone = lookup<torvic::User>([&] { return s.getUser(key, kUserFlags); });
    if (zone && zone->unixName() != key) {
      trace(o, false, "  User Matched AD-name, not Unix, IGNORING. Local: %s   zone-unix: %s",
            key.c_str(), zone->unixName().c_str());
      zone = nullptr;
    }
    if (zone) {
      int zoneUid = static_cast<int>(zone->id());
      trace(o, false, "  Found in zone local ID(%lu) zone(%lu)", idText(uid), idText(zoneUid));
      if (zoneUid != uid) {
        trace(o, false, "  Adding UID Map[%lu] -> %lu", idText(uid), idText(zoneUid));
        UidMap[uid] = zoneUid;
        UserConflictMap[uid] = record(name, uid, key, zoneUid, 1, zoneUid);
      }
      ZonePrimaryGID4LocalUIDMap[uid] = static_cast<int>(zone->primaryGID());
      LocalPrimaryGID4LocalUIDMap[uid] = u->getGid();
      continue;
    }
    trace(o, true, "  Not found looking up uid(%lu) in zone...", idText(uid));
    auto holder = lookup<torvic::User>([&] { return s.getUser(static_cast<uid_t>(uid), kUserFlags); });
    if (holder) {
      if (UidMap.count(uid) != 0) {
        trace(o, false, "  Found in Zone ... Ignoring: uid is already mapped");
      } else {
        trace(o, false, "  Found in Zone ... mapping to new-uid");
        int newId = FindUnusedId(uid, true, o);
        UidMap[uid] = newId;
        UserConflictMap[uid] = record(name, uid, holder->unixName(), uid, 2, newId);
      }
    }
    mapPrimaryGid(s, groups, u->getGid(), o);
  }
  return 0;
}

}  // namespace idrepair
