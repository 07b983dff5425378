// User and uid lookups: the directory first (through the client API session,
// with the positive and negative caches), then "/etc/passwd" read directly.
#include <pwd.h>

#include <string>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/server/audit_request.h"
#include "daemons/auditsvcd/server/server_handlers.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "ravlo/audit_level.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/shell_list.h"
#include "ravlo/vn_auditlevel.h"
#include "zolt/distinguished_name.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace {

const char* const kLocalSuffix = "@localhost";
constexpr int kNotFound = 36;
constexpr int kNoSession = 6;
constexpr int kFailed = 1;
constexpr size_t kPasswdBuffer = 1024;
bool logRaised = false;

std::string localDomain() {
  std::string host = ravlo::LoadQHNKsetSetting("host");
  return host.empty() ? "<unknown>" : host;
}

void copyPasswdToPasswdVN(PasswdVN& e, const struct passwd& pw) {
  e.name = pw.pw_name ? pw.pw_name : "";
  e.passwd = pw.pw_passwd ? pw.pw_passwd : "";
  e.uid = static_cast<int32_t>(pw.pw_uid);
  e.gid = static_cast<int32_t>(pw.pw_gid);
  e.gecos = pw.pw_gecos ? pw.pw_gecos : "";
  e.dir = pw.pw_dir ? pw.pw_dir : "";
  e.shell = pw.pw_shell ? pw.pw_shell : "";
}

void copyPasswdVNToReply(ReplyMsg& reply, const PasswdVN& e) {
  reply.writeString(e.name);
  reply.writeString(e.passwd);
  reply.writeUInt32(static_cast<uint32_t>(e.uid));
  reply.writeUInt32(static_cast<uint32_t>(e.gid));
  reply.writeString(e.gecos);
  reply.writeString(e.dir);
  reply.writeString(e.shell);
  reply.writeBool(e.reserved);
}

// An entry of the local password file.
std::shared_ptr<PasswdVN> localEntry(const struct passwd& pw) {
  auto e = std::make_shared<PasswdVN>();
  copyPasswdToPasswdVN(*e, pw);
  e->userType = LocalUser;
  e->domain = localDomain();
  return e;
}

bool endsWithLocal(const std::string& name) { return zolt::EndsWith(name, kLocalSuffix, true, false); }

// The text of a string attribute; "" for a null value.
std::string takeString(zolt::QuilDynamicLoader* q, char* value) {
  std::string out = value != nullptr ? value : "";
  if (value != nullptr) q->qhnFreeString(value);
  return out;
}

}  // namespace

// ---- handlers ----

void HandleUsernameQuery(AuditRequest& c, bool flagPresent) {
  IncrementActionCount(&ActionCount::nssCallsByName);
  const char* me = "HandleUsernameQuery";
  try {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "-> %s ", me);
    std::string name = c.request.readString();
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleUsernameQuery: username: %s", name.c_str());
    bool localOnly = false;
    if (flagPresent) {
      localOnly = c.request.readBool();
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleUsernameQuery: localonly = %d", localOnly ? 1 : 0);
    }
    PasswdVN entry;
    if (c.server->auditsvcd_getpwnam(name, entry, localOnly)) {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleUsernameQuery: user %s found", name.c_str());
      c.reply.writeBool(true);
      copyPasswdVNToReply(c.reply, entry);
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "<- %s Success.", me);
    } else {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleUsernameQuery: user %s not found.", name.c_str());
      c.reply.writeBool(false);
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "<- %s Failure. User not found.", me);
    }
  } catch (...) {
    c.reply.writeBool(false);
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "<- %s Failure. Cannot read username.", me);
  }
}

void HandleUidQuery(AuditRequest& c, bool flagPresent) {
  IncrementActionCount(&ActionCount::nssCallsByUid);
  const char* me = "HandleUidQuery";
  try {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "-> %s ", me);
    uint32_t id = c.request.readUInt32();
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleUidQuery: uid: %u", id);
    bool localOnly = false;
    if (flagPresent) {
      localOnly = c.request.readBool();
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleUidQuery: localonly = %d", localOnly ? 1 : 0);
    }
    PasswdVN entry;
    if (c.server->auditsvcd_getpwuid(static_cast<int>(id), entry, localOnly)) {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleUidQuery: UID %u found", id);
      c.reply.writeBool(true);
      copyPasswdVNToReply(c.reply, entry);
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "<- %s Success.", me);
    } else {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleUidQuery: UID %u not found.", id);
      c.reply.writeBool(false);
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "<- %s Failure. UID not found.", me);
    }
  } catch (...) {
    c.reply.writeBool(false);
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "<- %s Failure. Cannot read UID.", me);
  }
}

namespace zolt {

// ---- sources in order ----

bool IPCServer::auditsvcd_getpwnam(const std::string& name, PasswdVN& entry, bool localOnly) {
  bool local = endsWithLocal(name);
  if (!localOnly && !local && ravlo::IsQHNInstalled()) {
    ZOLT_LOG(logger, Logger::TRACE, "auditsvcd_getpwnam: query user %s info by asking idlinkd (username)",
             name.c_str());
    if (idlinkd_getpwnam(name, entry) == 0) {
      ZOLT_LOG(logger, Logger::DEBUG, "auditsvcd_getpwnam: user %s found by asking idlinkd/cache.", name.c_str());
      return true;
    }
  } else if (local) {
    ZOLT_LOG(logger, Logger::TRACE, "auditsvcd_getpwnam: username %s ends with %s, only look up user in passwd file.",
             name.c_str(), kLocalSuffix);
  }
  ZOLT_LOG(logger, Logger::TRACE, "auditsvcd_getpwnam: query user %s info by reading passwd file (username)",
           name.c_str());
  if (passwd_getpwnam(name, entry)) {
    ZOLT_LOG(logger, Logger::DEBUG, "auditsvcd_getpwnam: user %s found by reading passwd file.", name.c_str());
    return true;
  }
  ZOLT_LOG(logger, Logger::DEBUG, "auditsvcd_getpwam: user %s not found", name.c_str());
  return false;
}

bool IPCServer::auditsvcd_getpwuid(int uid, PasswdVN& entry, bool localOnly) {
  unsigned u = static_cast<unsigned>(uid);
  if (!localOnly && ravlo::IsQHNInstalled()) {
    ZOLT_LOG(logger, Logger::TRACE, "auditsvcd_getpwuid: query UID %u info by asking idlinkd (uid)", u);
    if (idlinkd_getpwuid(uid, entry) == 0) {
      ZOLT_LOG(logger, Logger::DEBUG, "auditsvcd_getpwuid: UID %u found by asking idlinkd.", u);
      return true;
    }
  }
  ZOLT_LOG(logger, Logger::TRACE, "auditsvcd_getpwuid: query UID %u info by reading passwd file (uid)", u);
  if (passwd_getpwuid(uid, entry)) {
    ZOLT_LOG(logger, Logger::DEBUG, "auditsvcd_getpwuid: UID %u found by reading passwd file.", u);
    return true;
  }
  ZOLT_LOG(logger, Logger::DEBUG, "auditsvcd_getpwam: UID %u not found", u);
  return false;
}

// ---- the directory ----

namespace {

// The eight attributes of a directory user into `e`; false when one fails.
bool readDirectoryEntry(QuilDynamicLoader* q, qhnSession* s, qhnObject* o, PasswdVN& e, const LoggerPtr& logger) {
  char* v = nullptr;
  int n = 0;
  if (q->qhnGetAttributeStr(s, o, "_UnixName", &v) != 0) return false;
  e.name = takeString(q, v);
  if (q->qhnGetAttributeInt(s, o, "_Uid", &n) != 0) return false;
  e.uid = n;
  if (q->qhnGetAttributeInt(s, o, "_Gid", &n) != 0) return false;
  e.gid = n;
  v = nullptr;
  if (q->qhnGetAttributeStr(s, o, "_GECOS", &v) != 0) return false;
  e.gecos = takeString(q, v);
  v = nullptr;
  if (q->qhnGetAttributeStr(s, o, "_HomeDirectory", &v) != 0) return false;
  e.dir = takeString(q, v);
  v = nullptr;
  if (q->qhnGetAttributeStr(s, o, "_LoginShell", &v) != 0) return false;
  e.shell = takeString(q, v);
  v = nullptr;
  if (q->qhnGetAttributeStr(s, o, "_dn", &v) != 0) return false;
  std::string dn = takeString(q, v);
  v = nullptr;
  if (q->qhnGetAttributeStr(s, o, "userPrincipalName", &v) != 0) return false;
  e.upn = takeString(q, v);
  try {
    e.domain = DN::domainFromDN(dn);
  } catch (const std::exception&) {
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to determine the domain name when getting AD user profile.");
    e.domain = "<unknown>";
  }
  e.passwd = "x";
  e.reserved = false;
  e.userType = DirectoryUser;
  return true;
}

}  // namespace

int IPCServer::askDirectory(const DirectoryQuery& query, PasswdVN& entry) {
  const char* who = query.who.c_str();
  Lock lock(quilSessionMutex);
  try {
    if (quilSession == nullptr) initQUIL();
    if (quilSession == nullptr) {
      ZOLT_LOG(logger, Logger::DEBUG, "QUIL session not open for %s.", who);
      return kNoSession;
    }
    QuilDynamicLoader* q = QuilDynamicLoader::GetInstance();
    qhnObject* object = nullptr;
    int rc = query.lookup(q, quilSession, &object);
    if (rc == 0) {
      PasswdVN found;
      bool ok = readDirectoryEntry(q, quilSession, object, found, logger);
      q->qhnFreeObject(object);
      if (!ok) ZOLT_THROW(SystemException, 1, "Could not get attributes for %s", who);
      ZOLT_LOG(logger, Logger::TRACE, "%s found %s. Add to cache.", query.caller, who);
      entry = found;
      passwdCache.insert(std::make_shared<PasswdVN>(found));
      return 0;
    }
    if (query.byName) {
      ZOLT_LOG(logger, Logger::DEBUG, "QUIL failed to lookup %s.  rc=%d", who, rc);
    } else {
      ZOLT_LOG(logger, Logger::DEBUG, "QUIL failed to lookup %s.", who);
    }
    if (rc == kNotFound) {
      ZOLT_LOG(logger, Logger::TRACE, "%s cannot found %s. Add to negative cache.", query.caller, who);
      query.negativeCache->insert(query.negative);
    }
    q->qhnSessionClose(quilSession);
    quilSession = nullptr;
    return rc;
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, Logger::DEBUG, "Get user from idlinkd failed. Throw an exception: %s", e.what());
    return kFailed;
  }
}

int IPCServer::idlinkd_getpwnam(const std::string& name, PasswdVN& entry) {
  {
    Lock lock(auditLevelMutex);
    if (ravlo::VNCIsNonBlockingUser(auditLevelContext, name)) {
      ZOLT_LOG(logger, Logger::TRACE,
               "idlinkd_getpwnam ignored user %s, because the user appears in user ignore list.", name.c_str());
      return kNotFound;
    }
  }
  if (PasswdCache::Entry hit = passwdCache.findUsername(name, DirectoryUser)) {
    ++nssCacheHits;
    ++adNameHits;
    entry = *hit;
    ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwnam cache hit for user %s", name.c_str());
    return 0;
  }
  if (negativeNameCache.findUsername(name, DirectoryUser)) {
    ++nssCacheHits;
    ++adNameHits;
    ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwnam cache(-ve) hit for user %s", name.c_str());
    return kNotFound;
  }
  ++nssCacheMisses;
  ++adNameMisses;
  ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwnam cache miss for user %s", name.c_str());
  ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwnam asks idlinkd for user %s", name.c_str());
  DirectoryQuery query;
  query.caller = "idlinkd_getpwnam";
  query.who = "user " + name;
  query.byName = true;
  query.lookup = [&name](QuilDynamicLoader* q, qhnSession* s, qhnObject** o) {
    return q->qhnLookupObjectByName(s, "Person", name.c_str(), o);
  };
  query.negative = std::make_shared<PasswdVN>();
  query.negative->name = name;
  query.negativeCache = &negativeNameCache;
  return askDirectory(query, entry);
}

int IPCServer::idlinkd_getpwuid(int uid, PasswdVN& entry) {
  long id = uid;
  {
    Lock lock(auditLevelMutex);
    if (ravlo::VNCIsNonBlockingUID(auditLevelContext, uid)) {
      ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwuid ignored UID %ld, because the uid appears in uid ignore list.",
               id);
      return kNotFound;
    }
  }
  if (PasswdCache::Entry hit = passwdCache.findUID(uid)) {
    ++nssCacheHits;
    ++adUidHits;
    entry = *hit;
    ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwuid cache hit for UID %ld", id);
    return 0;
  }
  if (negativeUidCache.findUID(uid)) {
    ++nssCacheHits;
    ++adUidHits;
    ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwuid cache(-ve) hit for UID %ld", id);
    return kNotFound;
  }
  ++nssCacheMisses;
  ++adUidMisses;
  ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwuid cache miss for UID %ld", id);
  ZOLT_LOG(logger, Logger::TRACE, "idlinkd_getpwuid asks idlinkd for UID %ld", id);
  DirectoryQuery query;
  query.caller = "idlinkd_getpwuid";
  query.who = "UID " + std::to_string(id);
  query.byName = false;
  query.lookup = [uid](QuilDynamicLoader* q, qhnSession* s, qhnObject** o) {
    return q->qhnLookupObjectByUnixId(s, 1, uid, o);
  };
  query.negative = std::make_shared<PasswdVN>();
  query.negative->uid = uid;
  query.negativeCache = &negativeUidCache;
  return askDirectory(query, entry);
}

// ---- the local file ----

bool IPCServer::passwd_getpwnam(const std::string& name, PasswdVN& entry) {
  if (PasswdCache::Entry hit = passwdCache.findUsername(name, LocalUser)) {
    ++nssCacheHits;
    ++localNameHits;
    entry = *hit;
    ZOLT_LOG(logger, Logger::TRACE, "passwd_getpwnam cache hit for user %s", name.c_str());
    return true;
  }
  ++nssCacheMisses;
  ++localNameMisses;
  ZOLT_LOG(logger, Logger::TRACE, "passwd_getpwnam cache miss for user %s", name.c_str());
  std::string key = RemoveAtLocalhost(name);
  struct passwd pw;
  char buffer[kPasswdBuffer];
  if (CallFrmFileGetpwnam_r(key.c_str(), &pw, buffer, sizeof buffer) != 0) {
    ZOLT_LOG(logger, Logger::DEBUG, "passwd_getpwnam: not found %s (trimmed: %s)", name.c_str(), key.c_str());
    return false;
  }
  ZOLT_LOG(logger, Logger::TRACE, "passwd_getpwnam found user %s (trimmed: %s). Add to cache.", name.c_str(),
           key.c_str());
  ZOLT_LOG(logger, Logger::DEBUG, "passwd_getpwnam %s: %s:%u:%u:%s:%s:%s", name.c_str(), pw.pw_name,
           static_cast<unsigned>(pw.pw_uid), static_cast<unsigned>(pw.pw_gid), pw.pw_gecos, pw.pw_dir, pw.pw_shell);
  auto found = localEntry(pw);
  found->name = name;
  if (!endsWithLocal(name)) passwdCache.insert(found);
  entry = *found;
  return true;
}

bool IPCServer::passwd_getpwuid(int uid, PasswdVN& entry) {
  long id = uid;
  if (PasswdCache::Entry hit = passwdCache.findUID(uid)) {
    ++nssCacheHits;
    ++localUidHits;
    entry = *hit;
    ZOLT_LOG(logger, Logger::TRACE, "passwd_getpwuid cache hit for UID %ld", id);
    return true;
  }
  ++nssCacheMisses;
  ++localUidMisses;
  ZOLT_LOG(logger, Logger::TRACE, "passwd_getpwuid cache miss for UID %ld", id);
  struct passwd pw;
  char buffer[kPasswdBuffer];
  if (CallFrmFileGetpwuid_r(static_cast<uid_t>(uid), &pw, buffer, sizeof buffer) != 0) {
    ZOLT_LOG(logger, Logger::DEBUG, "passwd_getpwuid: not found %ld", id);
    return false;
  }
  ZOLT_LOG(logger, Logger::TRACE, "passwd_getpwuid found uid %ld. Add to cache.", id);
  ZOLT_LOG(logger, Logger::DEBUG, "passwd_getpwuid %ld: %s:%u:%u:%s:%s:%s", id, pw.pw_name,
           static_cast<unsigned>(pw.pw_uid), static_cast<unsigned>(pw.pw_gid), pw.pw_gecos, pw.pw_dir, pw.pw_shell);
  auto found = localEntry(pw);
  passwdCache.insert(found);
  entry = *found;
  return true;
}

// ---- session and settings ----

void IPCServer::initQUIL() {
  Lock lock(quilSessionMutex);
  if (quilSession != nullptr) return;
  ZOLT_LOG(logger, Logger::TRACE, "Initializing QUIL session...");
  QuilDynamicLoader* q = ravlo::GetQuilInstance();
  quilAuditLevelAvailable = q->isQuilAuditLevelAvailable();
  int rc = q->qhnSessionOpen(1, 21, &quilSession);
  if (rc == 0) {
    ZOLT_LOG(logger, Logger::DEBUG, "QUIL session successfully opened. (AuditLevel Support = %d)",
             quilAuditLevelAvailable ? 1 : 0);
    if (quilSession != nullptr) {
      int32_t on = 1;
      int set = q->qhnSetOption(quilSession, 1, &on, sizeof on);
      if (set != 0) {
        const char* text = q->qhnGetQhnCodeStr(set);
        ZOLT_LOG(logger, Logger::DEBUG, "Set QHN_OPT_UNIX_ONLY failed: %s (%d)\n", text ? text : "", set);
      }
    }
    return;
  }
  quilSession = nullptr;
  if (!logRaised) {
    logRaised = true;
    ZOLT_LOG(logger, Logger::INFO, "Open QUIL session failed (error=%d) and will be retried later.", rc);
  }
}

void IPCServer::loadCacheProp() {
  Properties& props = Props(false, false);
  int ttl = props.getInt("cache.time.to.live", 600);
  int size = props.getInt("cache.max.size", 80000);
  passwdCache.setTimeToLive(ttl);
  negativeNameCache.setTimeToLive(ttl);
  negativeUidCache.setTimeToLive(ttl);
  passwdCache.setCacheSize(size);
  negativeNameCache.setCacheSize(size);
  negativeNameCache.setType(NamesOnly);
  negativeUidCache.setCacheSize(size);
  negativeUidCache.setType(UidsOnly);
  if (props.getBool("cache.enable", true)) {
    passwdCache.enable();
  } else {
    passwdCache.disable();
  }
  bool negative = props.getBool("negative.cache.enable", true);
  for (PasswdCache* c : {&negativeNameCache, &negativeUidCache}) {
    if (negative) {
      c->enable();
    } else {
      c->disable();
    }
  }
}

}  // namespace zolt
