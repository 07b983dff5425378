#include "ravlo/vn_auditlevel.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "lib/client_common/secure_open.h"
#include "lib/client_common/string_util.h"
#include "mirx/qvm_priv_msg_table.h"
#include "ravlo/config_status_format.h"
#include "ravlo/host_paths.h"
#include "zolt/quil_types.h"

namespace {

const char kOverrideUserList[] = "nss.user.override.userlist";
const char kUserIgnore[] = "user.ignore";
const char kUserIgnoreDefault[] = "file:/etc/ostrel/user.ignore";
const char kUidIgnore[] = "uid.ignore";
const char kUidIgnoreDefault[] = "file:/etc/ostrel/uid.ignore";
const char kSkipList[] = "swrap.user.skiplist";
const char kOverrideLevel[] = "nss.user.override.auditlevel";
const char kIgnoreLevel[] = "user.ignore.audit.level";
const char kAltZoneLevel[] = "nss.alt.zone.auditlevel";
const char kConflictLevel[] = "nss.user.conflict.auditlevel";
const char kCompat[] = "nss.audit.compat";
const char kNotSet[] = "not_set";
const int kAuditLogMsgType = 107;

int gLogDelivery = 1;  // read and written with __atomic

#define AL_LOG(CTX, LEVEL, ...) \
  LogBufferWrite2((CTX)->logBuffer, (LEVEL), __FILE__, __LINE__, __func__, __VA_ARGS__)

bool HasProps(ClientContext* ctx) { return ctx && ctx->properties; }

const char* Prop(ClientContext* ctx, const char* key, const char* def) {
  CProperties* p = ctx->properties;
  const char* v = p->getPropertyWithDefault(p, key, def, nullptr);
  return v ? v : def;
}

ValueList* List(ClientContext* ctx, const char* key, const char* def, int* status) {
  CProperties* p = ctx->properties;
  int st = 0;
  ValueList* l = p->getValueList(p, key, def, &st);
  if (status) *status = st;
  return l;
}

const char* ItemText(ItemList* item) {
  return (item && item->count > 0 && item->items[0]) ? item->items[0] : nullptr;
}

bool StartsWithDigit(const char* s) { return s && isdigit(static_cast<unsigned char>(*s)); }

}  // namespace

extern "C" UserProperty* parseUserProperty(ClientContext* ctx, const char* entry);
extern "C" void freeUserProperty(UserProperty* p);

namespace {

// Walks the list of `key`: 1 when `match` accepts a record, 0 when none does,
// -1 without a list. `noRecord` reports an entry the parser refused.
template <typename Match, typename NoRecord>
int FindRecord(ClientContext* ctx, const char* key, const char* def, Match match,
               NoRecord noRecord) {
  ValueList* l = List(ctx, key, def, nullptr);
  if (!l) return -1;
  for (ItemList* it = valueListFirst(l); it; it = valueListNext(l, it)) {
    UserProperty* p = parseUserProperty(ctx, ItemText(it));
    if (!p) {
      noRecord();
      continue;
    }
    bool hit = match(*p);
    freeUserProperty(p);
    if (hit) return 1;
  }
  return 0;
}

// Whether `user` (by name), respectively `uid`, is on the directory client's
// ignore list; -1 without a list. `function` and `uidWord` shape the warning
// about entries the parser refused.
int FindIgnoredUser(ClientContext* ctx, const char* user, const char* function) {
  return FindRecord(
      ctx, kUserIgnore, kUserIgnoreDefault,
      [user](const UserProperty& p) { return strcmp(p.userName, user) == 0; },
      [ctx, user, function] {
        AL_LOG(ctx, LOGBUF_DEBUG,
               "WARN: %s: no user property for %s from parseUserProperty for list %s!!", function,
               user, kUserIgnore);
      });
}

int FindIgnoredUid(ClientContext* ctx, long uid, const char* function, const char* uidWord) {
  return FindRecord(
      ctx, kUidIgnore, kUidIgnoreDefault, [uid](const UserProperty& p) { return p.uid == uid; },
      [ctx, uid, function, uidWord] {
        AL_LOG(ctx, LOGBUF_DEBUG,
               "WARN: %s: no user property for %s %ld from parseUserProperty for list %s!!",
               function, uidWord, uid, kUidIgnore);
      });
}

}  // namespace

extern "C" {

ClientContext* InitAuditLevelContext(ClientContext* ctx, CProperties* props) {
  if (!ctx) return ctx;
  InitClientContext(ctx, QVMPrivGetMsgTable(), kAuditLogMsgType, props, nullptr,
                    ravlo::AUDITLEVEL_LOGDEST_KEY, ravlo::AUDITLEVEL_LOGDEST_DEFAULT, "log", "INFO");
  if (__atomic_load_n(&gLogDelivery, __ATOMIC_SEQ_CST)) StartMirx2Logging(ctx);
  return ctx;
}

void QVMSetAuditLevelLogDelivery(int deliver) {
  __atomic_store_n(&gLogDelivery, deliver != 0 ? 1 : 0, __ATOMIC_SEQ_CST);
}

void FreeAuditLevelContext(ClientContext* ctx, int keepProperties) {
  if (!ctx) return;
  if (keepProperties) ClearClientProperties(ctx);
  FreeClientContext(ctx);
}

void QVMInitializeAuditLevel(ClientContext*) {}
void QVMCleanupAuditLevel(ClientContext*) {}

int QVMReloadAuditLevel(ClientContext* ctx) {
  if (!HasProps(ctx)) return 0;
  return ctx->properties->reload(ctx->properties, ravlo::CONF_FILE, nullptr);
}

const char* QVMAuditLevelToString(int level) {
  switch (level) {
    case AUDIT_IF_POSSIBLE: return "audit_if_possible";
    case NO_AUDIT: return "no_audit";
    case AUDIT_REQUIRED: return "audit_required";
    case USE_SYSRIGHTS: return "use_sysrights";
    default: return kNotSet;
  }
}

int QVMAuditLevelValueDeprecatedFromString(const char* text) {
  if (!text) return AUDIT_LEVEL_NOT_SET;
  long v = strtol(text, nullptr, 10);
  if (v == 0) return AUDIT_IF_POSSIBLE;
  if (v == 1) return NO_AUDIT;
  return AUDIT_LEVEL_NOT_SET;
}

int QVMStringToAuditLevel(const char* text) {
  if (!text || strlen(text) > 1024) return AUDIT_LEVEL_NOT_SET;
  char copy[1025];
  strcpy(copy, text);
  strlwr(copy);
  if (StartsWithDigit(copy)) return QVMAuditLevelValueDeprecatedFromString(copy);
  for (int level = AUDIT_IF_POSSIBLE; level <= USE_SYSRIGHTS; ++level)
    if (strcmp(copy, QVMAuditLevelToString(level)) == 0) return level;
  return AUDIT_LEVEL_NOT_SET;
}

int stringToUserType(const char* text) {
  if (!text) return USER_TYPE_UNKNOWN;
  if (strcasecmp(text, "localuser") == 0) return USER_TYPE_LOCAL;
  if (strcasecmp(text, "aduser") == 0) return USER_TYPE_AD;
  return USER_TYPE_UNKNOWN;
}

UserProperty* allocUserProperty() {
  UserProperty* p = static_cast<UserProperty*>(calloc(1, sizeof(UserProperty)));
  if (!p) return nullptr;
  p->uid = -1;
  p->auditLevel = AUDIT_LEVEL_NOT_SET;
  p->userType = USER_TYPE_UNKNOWN;
  return p;
}

void freeUserProperty(UserProperty* p) { free(p); }

char* normalizeUserProperty(char* dst, const char* entry, const char* delimiter) {
  const char delim = delimiter && *delimiter ? *delimiter : ':';
  size_t o = 0;
  for (const char* s = entry; *s; ++s) {
    if (*s == ' ') continue;
    if (*s != delim) {
      dst[o++] = *s;
      continue;
    }
    bool atStart = o == 0;
    dst[o++] = delim;
    const char* n = s + 1;
    while (*n == ' ') ++n;
    if (*n == delim && !atStart) dst[o++] = '$';
    s = n - 1;
  }
  dst[o] = '\0';
  return dst;
}

int getOverrideAuditLevel(ClientContext* ctx) {
  if (!HasProps(ctx)) return USE_SYSRIGHTS;
  const char* text = Prop(ctx, kOverrideLevel, kNotSet);
  if (strcmp(text, kNotSet) == 0) text = Prop(ctx, kIgnoreLevel, kNotSet);
  int level = QVMStringToAuditLevel(text);
  return level == AUDIT_LEVEL_NOT_SET ? USE_SYSRIGHTS : level;
}

int getAltZoneAuditLevel(ClientContext* ctx) {
  if (!HasProps(ctx)) return USE_SYSRIGHTS;
  int level = QVMStringToAuditLevel(Prop(ctx, kAltZoneLevel, "use_sysrights"));
  return level == AUDIT_LEVEL_NOT_SET ? USE_SYSRIGHTS : level;
}

int enableNSSAuditCompatibility(ClientContext* ctx) {
  if (!HasProps(ctx)) return 0;
  return ctx->properties->getBool(ctx->properties, kCompat, 0, nullptr) ? 1 : 0;
}

int getConflictUserAuditLevel(ClientContext* ctx, int level) {
  if (enableNSSAuditCompatibility(ctx)) return level;
  if (!HasProps(ctx)) return AUDIT_IF_POSSIBLE;
  int l = QVMStringToAuditLevel(Prop(ctx, kConflictLevel, "audit_if_possible"));
  return (l == USE_SYSRIGHTS || l == AUDIT_LEVEL_NOT_SET) ? AUDIT_IF_POSSIBLE : l;
}

UserProperty* parseUserProperty(ClientContext* ctx, const char* entry) {
  if (!entry || strlen(entry) >= 1024) {
    AL_LOG(ctx, LOGBUF_DEBUG, "WARN: Invalid input user property string parameter: %p %d",
           static_cast<const void*>(entry), entry ? static_cast<int>(strlen(entry)) : -1);
    return nullptr;
  }
  // Every delimiter may gain one filler.
  char work[2 * 1024 + 1];
  normalizeUserProperty(work, entry, ":");
  UserProperty* p = allocUserProperty();
  if (!p) {
    AL_LOG(ctx, LOGBUF_DEBUG, "WARN: user property could not be allocated");
    return nullptr;
  }
  p->auditLevel = getOverrideAuditLevel(ctx);
  p->userType = USER_TYPE_LOCAL;
  bool malformed = false;
  int n = 0;
  char* save = nullptr;
  for (char* f = strtok_r(work, ":", &save); f; f = strtok_r(nullptr, ":", &save)) {
    switch (++n) {
      case 1:
        if (StartsWithDigit(f)) {
          p->uid = static_cast<int32_t>(strtol(f, nullptr, 10));
        } else if (strlen(f) > USER_PROPERTY_NAME_SIZE) {
          AL_LOG(ctx, LOGBUF_DEBUG, "WARN: username %s in property field is too long", f);
          freeUserProperty(p);
          return nullptr;
        } else {
          strcpy(p->userName, f);
        }
        break;
      case 2: {
        int level = QVMStringToAuditLevel(f);
        p->auditLevel = level == AUDIT_LEVEL_NOT_SET ? getOverrideAuditLevel(ctx) : level;
        break;
      }
      case 3:
        if (StartsWithDigit(f)) {
          p->uid = static_cast<int32_t>(strtol(f, nullptr, 10));
        } else {
          p->uid = -1;
          malformed = true;
        }
        break;
      case 4:
        p->userType = stringToUserType(f);
        break;
      default:
        malformed = true;
        break;
    }
  }
  if (malformed) AL_LOG(ctx, LOGBUF_DEBUG, "WARN: invalid list entry format>>> %s", entry);
  AL_LOG(ctx, LOGBUF_TRACE, "parsed user property: <%s>:%s:%ld:%d", p->userName,
         QVMAuditLevelToString(p->auditLevel), static_cast<long>(p->uid), p->userType);
  return p;
}

int isAuditUserSkipList(ClientContext* ctx, const char* user) {
  int status = 0;
  ValueList* l = List(ctx, kSkipList, "", &status);
  if (status != 0) {
    char text[1024];
    AL_LOG(ctx, LOGBUF_INFO, "%s", ravlo::ConfigStatusFormat(text, sizeof text, status, kSkipList));
  }
  if (!l) {
    AL_LOG(ctx, LOGBUF_DEBUG, "No %s list value for checking user %s", kSkipList, user);
    return 1;
  }
  for (ItemList* it = valueListFirst(l); it; it = valueListNext(l, it)) {
    const char* t = ItemText(it);
    if (t && strcmp(t, user) == 0) {
      AL_LOG(ctx, LOGBUF_DEBUG, "user %s is in skip username list, It will not be audited.", user);
      return 0;
    }
  }
  return 1;
}

int QVMEnableNSSAuditCompatibility(ClientContext* ctx) { return enableNSSAuditCompatibility(ctx); }

int QVMIsAuditUserSkipList(ClientContext* ctx, const char* user) {
  if (!HasProps(ctx) || !user) return 1;
  return isAuditUserSkipList(ctx, user);
}

int QVMIsNonBlockingUser(ClientContext* ctx, const char* user) {
  if (!HasProps(ctx) || !user) return 0;
  int r = FindIgnoredUser(ctx, user, "QVMIsNonBlockingUser");
  if (r < 0) {
    AL_LOG(ctx, LOGBUF_DEBUG, "No %s list value for checking user %s", kUserIgnore, user);
    return 0;
  }
  AL_LOG(ctx, LOGBUF_DEBUG, "%s: user %s is %s type.", __func__, user,
         r ? "non-blocking" : "blocking");
  return r;
}

int QVMIsNonBlockingUID(ClientContext* ctx, long uid) {
  if (!HasProps(ctx)) return 0;
  int r = FindIgnoredUid(ctx, uid, "QVMIsNonBlockingUID", "uid");
  if (r < 0) {
    AL_LOG(ctx, LOGBUF_DEBUG, "No %s list value for checking uid %ld", kUidIgnore, uid);
    return 0;
  }
  AL_LOG(ctx, LOGBUF_DEBUG, "%s: uid %ld is %s type.", __func__, uid,
         r ? "non-blocking" : "blocking");
  return r;
}

int getAuditLevel(ClientContext* ctx, const char* user, long uid) {
  if (!user && uid == -1) {
    AL_LOG(ctx, LOGBUF_DEBUG, "WARN: invalid NULL username/UID parameter");
    return getOverrideAuditLevel(ctx);
  }
  const char* u = user ? user : "";
  const char* key = kUserIgnore;
  const char* def = kUserIgnoreDefault;
  if (strcmp(Prop(ctx, kOverrideUserList, kNotSet), kNotSet) != 0) {
    key = kOverrideUserList;
    def = kNotSet;
  }
  AL_LOG(ctx, LOGBUF_DEBUG, "Reading auditlevel from <%s> list (default %s)", key, def);
  int level = AUDIT_LEVEL_NOT_SET;
  bool found = false;
  ValueList* l = List(ctx, key, def, nullptr);
  if (!l) {
    level = getAltZoneAuditLevel(ctx);
    AL_LOG(ctx, LOGBUF_DEBUG,
           "No %s list value for checking user %s OR uid %ld, use alt zone audit level %s", key,
           u, uid, QVMAuditLevelToString(level));
  } else {
    bool byName = false;
    for (ItemList* it = valueListFirst(l); it && !found; it = valueListNext(l, it)) {
      const char* text = ItemText(it);
      if (text && strcmp(text, kNotSet) == 0)
        AL_LOG(ctx, LOGBUF_DEBUG, "WARNING: bad record read from %s list: %s\n", key, text);
      UserProperty* p = parseUserProperty(ctx, text);
      if (!p) {
        AL_LOG(ctx, LOGBUF_DEBUG,
               "WARN: %s: no user property for %s or uid %ld from parseUserProperty for list %s!!",
               __func__, u, uid, key);
        continue;
      }
      if (user && strcmp(user, p->userName) == 0) {
        found = byName = true;
      } else if (uid != -1 && p->uid == uid) {
        found = true;
      }
      level = p->auditLevel;
      freeUserProperty(p);
    }
    if (found && byName) {
      AL_LOG(ctx, LOGBUF_DEBUG, "User %s found in %s list with audit level %s", u, key,
             QVMAuditLevelToString(level));
    } else if (found) {
      AL_LOG(ctx, LOGBUF_DEBUG, "UID %ld found in %s list with audit level %s", uid, key,
             QVMAuditLevelToString(level));
    } else {
      level = getAltZoneAuditLevel(ctx);
      if (user)
        AL_LOG(ctx, LOGBUF_DEBUG, "User %s not found in %s list, use alt zone audit level %s", u,
               key, QVMAuditLevelToString(level));
      else
        AL_LOG(ctx, LOGBUF_DEBUG, "UID %ld not found in %s list, use alt zone audit level %s",
               uid, key, QVMAuditLevelToString(level));
    }
  }
  if (level == USE_SYSRIGHTS && user) {
    int r = FindIgnoredUser(ctx, user, "getAuditLevel");
    if (r < 0)
      AL_LOG(ctx, LOGBUF_DEBUG, "No %s list value for checking conflicting user %s", kUserIgnore,
             user);
    if (r == 1) {
      level = getConflictUserAuditLevel(ctx, level);
      AL_LOG(ctx, LOGBUF_DEBUG,
             "conflicting user %s found in %s list, apply conflict audit level to %s", user,
             kUserIgnore, QVMAuditLevelToString(level));
    }
  } else if (level == USE_SYSRIGHTS) {
    int r = FindIgnoredUid(ctx, uid, "getAuditLevel", "UID");
    if (r < 0)
      AL_LOG(ctx, LOGBUF_DEBUG, "No %s list value for checking conflicting UID %ld", kUidIgnore,
             uid);
    if (r == 1) {
      level = getConflictUserAuditLevel(ctx, level);
      AL_LOG(ctx, LOGBUF_DEBUG,
             "conflicting UID %ld found in %s list, apply conflict audit level to %s", uid,
             kUidIgnore, QVMAuditLevelToString(level));
    }
  }
  if (user)
    AL_LOG(ctx, LOGBUF_DEBUG, "user %s %s, effective audit level: %s", user,
           found ? "found" : "not found", QVMAuditLevelToString(level));
  else
    AL_LOG(ctx, LOGBUF_DEBUG, "uid %ld %s, effective audit level: %s", uid,
           found ? "found" : "not found", QVMAuditLevelToString(level));
  return level;
}

int QVMGetOverrideAuditLevelForUser(ClientContext* ctx, const char* user) {
  ClientContext temp;
  bool own = ctx == nullptr;
  if (own) ctx = InitAuditLevelContext(&temp, nullptr);
  int level;
  if (!HasProps(ctx) || !user) {
    level = NO_AUDIT;
  } else if (isAuditUserSkipList(ctx, user) == 0) {
    AL_LOG(ctx, LOGBUF_DEBUG, "User %s is in %s list, use audit level no_audit", user, kSkipList);
    level = NO_AUDIT;
  } else {
    level = getAuditLevel(ctx, user, -1);
  }
  if (own) FreeAuditLevelContext(ctx, 0);
  return level;
}

int QVMGetAuditLevelFromIdlinkd(ClientContext* ctx, const char* user) {
  typedef int (*OpenFn)(int, int, qhnSession**);
  typedef void (*CloseFn)(qhnSession*);
  typedef int (*LevelFn)(qhnSession*, const char*, qhnAuditLevel*);
  int result = USE_SYSRIGHTS;
  const char* path = kQuilLibPath;
  void* h = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    AL_LOG(ctx, LOGBUF_DEBUG, "Can't open %s (%s).", path, e ? e : "");
    return result;
  }
  LevelFn getLevel = reinterpret_cast<LevelFn>(dlsym(h, "qhnGetAuditLevel"));
  OpenFn open = reinterpret_cast<OpenFn>(dlsym(h, "qhnSessionOpen"));
  CloseFn close = reinterpret_cast<CloseFn>(dlsym(h, "qhnSessionClose"));
  if (!getLevel || !open || !close) {
    AL_LOG(ctx, LOGBUF_DEBUG,
           "Failed to obtain the neccessary symbols which can get audit level for user in QUIL "
           "library.");
  } else {
    qhnSession* session = nullptr;
    if (open(1, 21, &session) != 0) {
      AL_LOG(ctx, LOGBUF_DEBUG, "QUIL failed in session open.");
    } else {
      qhnAuditLevel value = 0;
      if (getLevel(session, user, &value) == 0) {
        result = value;
        AL_LOG(ctx, LOGBUF_DEBUG, "Get audit level for user %s from idlinkd successfully: %s",
               user, QVMAuditLevelToString(result));
      } else {
        AL_LOG(ctx, LOGBUF_DEBUG, "QUIL failed to lookup audit level for user %s.", user);
      }
    }
    if (session) close(session);
  }
  dlclose(h);
  return result;
}

}  // extern "C"
