#include "daemons/idlinkd/requests/nss_requests.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <list>
#include <unordered_set>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/requests/nss_groups.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/netgroup_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/zone/ext_schema.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_NSS); }

constexpr unsigned kNobody = 65534;

// Raises the not-found exception of a look-up, its text cut at 511
// characters.
[[noreturn]] void NotFound(const char* format, const std::string& name) {
  char text[512];
  snprintf(text, sizeof text, format, name.c_str());
  throw NotFoundException(0, text, __FILE__, __LINE__, "NotFoundException");
}

// No such Unix object: null, negative, or without its Unix name.
bool Missing(const ADObject& o, const char* nameAttr) {
  return o.isNull() || o.isNegative() || !o.attributeExists(nameAttr, true);
}

bool ValidType(int type) { return type >= 0 && type <= DSObjectType_AutomountMap; }

// Runs a look-up; any std::exception from it is a miss: `line` at DEBUG
// with its text, and bool false.
bool Found(const std::function<void()>& lookup, const char* line, ReplyMsg& out) {
  try {
    lookup();
    return true;
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, line, e.what());
    out.writeBool(false);
    return false;
  }
}

const NssRequests::IterationStep kBeginPasswd = {
    NssRequests::IterationStep::kBegin, DSObjectType_User, "Unable to begin passwd iteration: %s",
    nullptr};
const NssRequests::IterationStep kEndPasswd = {
    NssRequests::IterationStep::kEnd, DSObjectType_User, "Unable to end passwd iteration: %s",
    nullptr};
const NssRequests::IterationStep kNextPasswd = {
    NssRequests::IterationStep::kNext, DSObjectType_User,
    "Unable to advance to next passwd entry: %s", "Processing 'next passwd' entry request"};
const NssRequests::IterationStep kBeginGroup = {
    NssRequests::IterationStep::kBegin, DSObjectType_Group,
    "Unable to start group enumeration: %s", nullptr};
const NssRequests::IterationStep kEndGroup = {
    NssRequests::IterationStep::kEnd, DSObjectType_Group, "Unable to end group iteration: %s",
    nullptr};
const NssRequests::IterationStep kBeginShadow = {
    NssRequests::IterationStep::kBegin, DSObjectType_Shadow,
    "Unable to begin shadow iteration: %s", nullptr};
const NssRequests::IterationStep kEndShadow = {
    NssRequests::IterationStep::kEnd, DSObjectType_Shadow, "Unable to end shadow iteration: %s",
    nullptr};
const NssRequests::IterationStep kNextShadow = {
    NssRequests::IterationStep::kNext, DSObjectType_Shadow,
    "Unable to advance to next shadow data item: %s", "Processing 'next shadow' entry request"};

}  // namespace

#define NSS_ROW(TYPE, HANDLER) \
  { TYPE, [](RequestContext& c) { NssRequests::Of(c).HANDLER(c.request, c.reply); } }
#define NSS_STEP(TYPE, STEP) \
  { TYPE, [](RequestContext& c) { NssRequests::Of(c).iterationStep(STEP); } }
#define NSS_ITERATION(TYPE, HANDLER) \
  { TYPE, [](RequestContext& c) { NssRequests::Of(c).HANDLER(c.request); } }

std::vector<RequestRow> NssRequestRows() {
  return {
      NSS_ROW(500, doNSSGetPasswdDataByName),
      NSS_ROW(501, doNSSGetPasswdDataByUID),
      NSS_STEP(502, kBeginPasswd),
      NSS_STEP(503, kEndPasswd),
      NSS_ROW(504, doNSSGetCurrentPasswdData),
      NSS_STEP(505, kNextPasswd),
      NSS_ROW(506, doNSSGetUserGroupIDs),
      NSS_ROW(507, doNSSGetGroupDataByName),
      NSS_ROW(508, doNSSGetGroupDataByGID),
      NSS_STEP(509, kBeginGroup),
      NSS_STEP(510, kEndGroup),
      NSS_ROW(511, doNSSGetCurrentGroupData),
      NSS_ROW(512, doNSSNextGroup),
      NSS_ROW(513, doNSSGetShadowDataByName),
      NSS_STEP(514, kBeginShadow),
      NSS_STEP(515, kEndShadow),
      NSS_ROW(516, doNSSGetCurrentShadowData),
      NSS_STEP(517, kNextShadow),
      NSS_ROW(525, doNSSSetNetgroupIteration),
      NSS_ROW(528, doNSSInnetgr),
      NSS_ITERATION(529, doNSSBeginObjectIteration),
      NSS_ITERATION(530, doNSSEndObjectIteration),
      NSS_ITERATION(531, doNextNSSObject),
  };
}

#undef NSS_ROW
#undef NSS_STEP
#undef NSS_ITERATION

// --- look-ups

void NssRequests::nssFindUser(const std::string& name, ADObject& user) {
  user = ExtSchema::ignoreUnixName(name, DSObjectType_User)
             ? ADObject()
             : UserObjectHelper::GetObjectHelper()->findUserByName(name, COPS_DEFAULTS, false,
                                                                   true);
  if (Missing(user, TORVIC_USERNAME)) NotFound("No such unix user '%s'", name);
}

void NssRequests::nssFindUser(unsigned int uid, ADObject& user) {
  user = UserObjectHelper::GetObjectHelper()->findUserByUID(uid, COPS_DEFAULTS);
  if (Missing(user, TORVIC_USERNAME)) NotFound("No such unix user with uid=%s", std::to_string(uid));
}

void NssRequests::nssFindGroup(const std::string& name, ADObject& group) {
  group = ExtSchema::ignoreUnixName(name, DSObjectType_Group)
              ? ADObject()
              : GroupObjectHelper::GetObjectHelper()->findGroupByName(name, true, COPS_DEFAULTS);
  if (Missing(group, TORVIC_GROUPNAME)) NotFound("No such unix group '%s'", name);
}

void NssRequests::nssFindGroup(unsigned int gid, ADObject& group) {
  group = GroupObjectHelper::GetObjectHelper()->findGroupByGID(gid, true, COPS_DEFAULTS);
  if (Missing(group, TORVIC_GROUPNAME)) NotFound("No such unix group with gid %s", std::to_string(gid));
}

// --- records

void NssRequests::writePasswdData(ADObject& user, ReplyMsg& out) {
  unsigned nobodyUid = Props().getUInt(PN::NSS_NOBODY_UID, kNobody);
  unsigned nobodyGid = Props().getUInt(PN::NSS_NOBODY_GID, kNobody);
  std::string name = user.getString(TORVIC_USERNAME, "");
  Shredder passwd("x");
  // The hash is for root alone; every other peer sees "x".
  if (Props().getBool(PN::NSS_PASSWD_HASH, false) && root_)
    UserObjectHelper::GetObjectHelper()->getPasswdHash(user, passwd);
  unsigned uid = user.getUInt(TORVIC_UID, nobodyUid);
  unsigned gid = user.getUInt(TORVIC_GID, nobodyGid);
  std::string gecos = user.getString(TORVIC_GECOS, "");
  std::string home = user.getString(TORVIC_HOMEDIR, "/");
  std::string shell = user.getString(TORVIC_SHELL, "");
  out.writeBool(true);
  out.writeString(name);
  out.writeString(std::string(passwd.c_str(), passwd.size()));
  out.writeUInt32(uid);
  out.writeUInt32(gid);
  out.writeString(gecos);
  out.writeString(home);
  out.writeString(shell);
  TORVIC_LOG(Log(), Logger::DEBUG, "Returning user info: '%s:(hidden):%u:%u:%s:%s:%s'",
             name.c_str(), uid, gid, gecos.c_str(), home.c_str(), shell.c_str());
}

bool NssRequests::getTruncatedGroupData(const std::vector<std::string>& members,
                                        std::vector<std::string>& slice, int before, int after) {
  TORVIC_LOG(Log(), Logger::TRACE,
             "Before check, m_lastMember = %d and after check m_lastMember = %d", before, after);
  if (before == 0 && after == 0) return false;
  const int end = after != 0 ? after : static_cast<int>(members.size());
  bool took = false;
  for (int i = 0; i < end && i < static_cast<int>(members.size()); ++i) {
    if (i >= before) {
      slice.push_back(members[static_cast<size_t>(i)]);
      took = true;
    }
  }
  return took;
}

void NssRequests::writeGroupData(ADObject& group, bool members, ReplyMsg& out, bool iteration) {
  std::vector<std::string> list, slice;
  bool cut = false;
  if (members) {
    int& split = conn_.sessionData().m_lastMember;
    // A look-up outside an enumeration counts from member 0 and leaves the
    // enumeration's position as it was.
    const int kept = split;
    if (!iteration) split = 0;
    try {
      int before = split;
      conn_.groups().checkGroupMembership(group, true, true, iteration, COPS_DEFAULTS);
      int after = split;
      const ADAttribute& values = group[TORVIC_GROUP_MEMBERS];
      list.assign(values.begin(), values.end());
      cut = getTruncatedGroupData(list, slice, before, after);
    } catch (const std::exception& e) {
      if (!iteration) split = kept;
      TORVIC_LOG(Log(), Logger::WARN, "Unable to get requested group membership: %s", e.what());
      out.writeBool(false);
      return;
    }
    if (!iteration) split = kept;
  }
  unsigned nobodyGid = Props().getUInt(PN::NSS_NOBODY_GID, kNobody);
  unsigned gid = group.getUInt(TORVIC_GID, nobodyGid);
  std::string name = group.getString(TORVIC_GROUPNAME, "");
  out.writeBool(true);
  out.writeString(name);
  out.writeUInt32(gid);
  out.writeStringSet(cut ? slice : list);
  TORVIC_LOG(Log(), Logger::DEBUG, "Returning group info: '%s:x:%u' (group membership %s)",
             name.c_str(), gid, members ? "is not logged" : "was not requested");
}

void NssRequests::writeShadowData(ADObject& user, ReplyMsg& out) {
  UserObjectHelper::GetObjectHelper()->updateShadowData(user, COPS_DEFAULTS);
  std::string name = user.getString(TORVIC_USERNAME, "");
  Shredder passwd(user.getString(TORVIC_USERPASSWORD, ""));
  // Never an empty field: with nullok, "" would open a login without a
  // password.
  if (passwd.empty()) passwd = Shredder("*");
  int lastChange = user.getInt(TORVIC_SHADOW_LASTCHANGE, 0);
  unsigned min = user.getUInt(TORVIC_SHADOW_MIN, 0);
  unsigned max = user.getUInt(TORVIC_SHADOW_MAX, 0);
  unsigned warning = user.getUInt(TORVIC_SHADOW_WARNING, 0);
  int inactive = user.getInt(TORVIC_SHADOW_INACTIVE, 0);
  int expire = user.getInt(TORVIC_SHADOW_EXPIRE, 0);
  out.writeBool(true);
  out.writeString(name);
  out.writeString(std::string(passwd.c_str(), passwd.size()));
  out.writeInt32(lastChange);
  out.writeInt32(static_cast<int32_t>(min));
  out.writeInt32(static_cast<int32_t>(max));
  out.writeInt32(static_cast<int32_t>(warning));
  out.writeInt32(inactive);
  out.writeInt32(expire);
  TORVIC_LOG(Log(), Logger::DEBUG, "Returning shadow info: '%s:(hidden):%d:%u:%u:%u:%d:%d:'",
             name.c_str(), lastChange, min, max, warning, inactive, expire);
}

// --- passwd

void NssRequests::doNSSGetPasswdDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting passwd data for '%s'", name.c_str());
  ADObject user;
  if (Found([&] { nssFindUser(name, user); }, "No user data: %s", out)) writePasswdData(user, out);
}

void NssRequests::doNSSGetPasswdDataByUID(RequestMsg& in, ReplyMsg& out) {
  unsigned uid = in.readUInt32(false);
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting passwd data for uid %u", uid);
  ADObject user;
  if (Found([&] { nssFindUser(uid, user); }, "No user data: %s", out)) writePasswdData(user, out);
}

// --- group-id lists

void NssRequests::doNSSGetUserGroupIDs(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  unsigned maxIds = in.readUInt32(true);
  if (maxIds == 0) maxIds = static_cast<unsigned>(get_groups_max());
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting group ID's for user '%s' maxIDs=%u", name.c_str(),
             maxIds);
  ADObject user;
  try {
    nssFindUser(name, user);
    conn_.groups().getUnixGroups(user, nullptr, false);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Problem finding groups for user '%s': %s", name.c_str(),
               e.what());
    out.writeBool(false);
    out.writeUInt32(0);
    return;
  }
  // The primary gid, the required ones, then the user's groups (those the
  // user's file names first). A gid met again (the primary group is one of
  // the user's groups too) is sent once: a repeat would take the place of
  // another group.
  std::vector<uint32_t> ids;
  std::unordered_set<uint32_t> seen;
  auto add = [&](const std::string& gid) {
    uint32_t id = static_cast<uint32_t>(strtoul(gid.c_str(), nullptr, 10));
    if (ids.size() < maxIds && seen.insert(id).second) ids.push_back(id);
  };
  unsigned nobodyGid = Props().getUInt(PN::NSS_NOBODY_GID, kNobody);
  add(std::to_string(user.getUInt(TORVIC_GID, nobodyGid)));
  for (const std::string& gid : user[TORVIC_REQUIRED_GIDS]) add(gid);
  ADAttribute preferred(TORVIC_UNIX_GIDS);
  const ADAttribute& groups =
      appendGroupsFromLocalFile(user, preferred) ? preferred : user[TORVIC_UNIX_GIDS];
  for (const std::string& gid : groups) {
    if (ids.size() >= maxIds) break;
    add(gid);
  }
  unsigned n = static_cast<unsigned>(ids.size());
  out.writeBool(true);
  out.writeUInt32(n);
  for (uint32_t id : ids) out.writeUInt32(id);
  TORVIC_LOG(Log(), Logger::DEBUG, "Found group %u IDs for user '%s' (ID's are not logged)", n,
             name.c_str());
}

// --- groups

void NssRequests::doNSSGetGroupDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  bool members = in.readBool(false);
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting group data for '%s', %sincluding members",
             name.c_str(), members ? "" : "not ");
  ADObject group;
  if (Found([&] { nssFindGroup(name, group); }, "No group data: %s", out))
    writeGroupData(group, members, out, false);
}

void NssRequests::doNSSGetGroupDataByGID(RequestMsg& in, ReplyMsg& out) {
  unsigned gid = in.readUInt32(false);
  bool members = in.readBool(false);
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting group data for %u, %sincluding members", gid,
             members ? "" : "not ");
  ADObject group;
  if (Found([&] { nssFindGroup(gid, group); }, "No group data: %s", out))
    writeGroupData(group, members, out, false);
}

// --- shadow

void NssRequests::doNSSGetShadowDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting shadow data for user '%s'", name.c_str());
  if (!root_) {
    out.writeBool(false);
    return;
  }
  ADObject user;
  if (Found([&] { nssFindUser(name, user); }, "No shadow data: %s", out))
    writeShadowData(user, out);
}

// --- enumerations of users, groups and shadow entries

void NssRequests::iterationStep(const IterationStep& step) {
  SessionData& s = conn_.sessionData();
  try {
    switch (step.step) {
      case IterationStep::kBegin:
        s.startList(step.objectType, true, COPS_DEFAULTS);
        break;
      case IterationStep::kEnd:
        s.endList(step.objectType);
        break;
      case IterationStep::kNext: {
        TORVIC_LOG(Log(), Logger::DEBUG, "%s", step.start);
        ADObject entry = s.nextItem(step.objectType);
        if (entry.isNull() || !s.currentUser(step.objectType, entry))
          TORVIC_LOG(Log(), Logger::DEBUG, "No more entries");
        break;
      }
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, step.failed, e.what());
  }
}

void NssRequests::doNSSNextGroup(RequestMsg&, ReplyMsg&) {
  try {
    TORVIC_LOG(Log(), Logger::DEBUG, "Processing 'next group' entry request");
    if (!conn_.sessionData().isIterEnded(DSObjectType_Group))
      conn_.sessionData().nextItem(DSObjectType_Group);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to advance to next group: %s", e.what());
  }
}

bool NssRequests::currentEntry(int type, ADObject& entry, const char* failed, ReplyMsg& out) {
  bool found = false;
  try {
    found = getCurrentIterationData(type, entry);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, failed, e.what());
    out.writeBool(false);
    return false;
  }
  if (!found) {
    TORVIC_LOG(Log(), Logger::DEBUG, "No more entries");
    out.writeBool(false);
  }
  return found;
}

void NssRequests::doNSSGetCurrentPasswdData(RequestMsg&, ReplyMsg& out) {
  ADObject user;
  if (currentEntry(DSObjectType_User, user, "Unable to retrieve current passwd data: %s", out))
    writePasswdData(user, out);
}

void NssRequests::doNSSGetCurrentGroupData(RequestMsg& in, ReplyMsg& out) {
  bool members = in.readBool(false);
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting current group data with%s membership",
             members ? "" : "out");
  // An ended enumeration has no current entry; one not begun starts here.
  ADObject group;
  if (currentEntry(DSObjectType_Group, group, "Unable to retrieve current group information: %s",
                   out))
    writeGroupData(group, members, out, true);
}

void NssRequests::doNSSGetCurrentShadowData(RequestMsg&, ReplyMsg& out) {
  if (!root_) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Client is not authorized for this operation");
    out.writeBool(false);
    return;
  }
  ADObject user;
  if (currentEntry(DSObjectType_Shadow, user, "Unable to retrieve current shadow data: %s", out))
    writeShadowData(user, out);
}

// --- enumerations of any map

bool NssRequests::getCurrentIterationData(int type, ADObject& entry) {
  SessionData& s = conn_.sessionData();
  if (!s.isIterStarted(type)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Implicitly starting iteration");
    entry = s.nextItem(type);
  } else {
    entry = ADObject();
  }
  while (!s.isIterEnded(type)) {
    entry = s.currentItem(type);
    if (!entry.isNull() && !entry.isNegative()) break;
    entry = s.nextItem(type);
  }
  return !entry.isNull() && !entry.isNegative();
}

void NssRequests::doNSSBeginObjectIteration(RequestMsg& in) {
  int type = in.readInt32(false);
  if (!ValidType(type)) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to begin iteration due to invalid DSObjectType: %d",
               type);
    return;
  }
  try {
    conn_.sessionData().startList(type, true, COPS_DEFAULTS);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to start %s enumeration: %s",
               DSObjectTypeToObjectName(type), e.what());
  }
}

void NssRequests::doNSSEndObjectIteration(RequestMsg& in) {
  int type = in.readInt32(false);
  if (!ValidType(type)) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to end iteration due to invalid DSObjectType: %d",
               type);
    return;
  }
  try {
    conn_.sessionData().endList(type);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to end %s iteration: %s",
               DSObjectTypeToObjectName(type), e.what());
  }
}

void NssRequests::doNextNSSObject(RequestMsg& in) {
  int type = in.readInt32(false);
  if (!ValidType(type)) {
    TORVIC_LOG(Log(), Logger::WARN,
               "Unable to process next record due to invalid DSObjectType: %d", type);
    return;
  }
  type = conn_.sessionData().mapObjectType(type);
  const char* name = DSObjectTypeToObjectName(type);
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing 'next %s record' entry request", name);
  try {
    if (conn_.sessionData().nextItem(type).isNull())
      TORVIC_LOG(Log(), Logger::DEBUG, "No more %s entries", name);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to advance to next %s entry: %s", name, e.what());
  }
}

// --- netgroups

void NssRequests::doNSSSetNetgroupIteration(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  NetgroupObjectHelper* helper = NetgroupObjectHelper::GetObjectHelper();
  ADObject netgroup = ExtSchema::ignoreUnixName(name, DSObjectType_Netgroup)
                          ? ADObject()
                          : helper->findNetgroupByName(name, COPS_DEFAULTS);
  if (netgroup.isInvalidNSSEntry()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Netgroup %s not found", name.c_str());
    out.writeBool(false);
    return;
  }
  if (!netgroup.attributeExists(TORVIC_NETGROUP_ALL_TRIPLES, true)) {
    std::list<std::string> groups;
    helper->expandTriples(netgroup, groups, COPS_DEFAULTS);
  }
  const ADAttribute& triples = netgroup[TORVIC_NETGROUP_ALL_TRIPLES];
  out.writeBool(true);
  out.writeStringSet(std::list<std::string>(triples.begin(), triples.end()));
}

void NssRequests::doNSSInnetgr(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  std::string host = in.readString();
  std::string user = in.readString();
  std::string domain = in.readString();
  NetgroupObjectHelper* helper = NetgroupObjectHelper::GetObjectHelper();
  ADObject netgroup = ExtSchema::ignoreUnixName(name, DSObjectType_Netgroup)
                          ? ADObject()
                          : helper->findNetgroupByName(name, COPS_DEFAULTS);
  if (netgroup.isInvalidNSSEntry()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Netgroup %s not found", name.c_str());
    out.writeBool(false);
    return;
  }
  out.writeBool(helper->isInNetgroup(netgroup, host, user, domain));
}

}  // namespace torvic
