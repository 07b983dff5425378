#include "authz/brulo/pj_store.h"

#include <cctype>
#include <cstring>

#include "authz/brulo/brulo_parser.h"
#include "platform/libmirx/logger.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace brulo {

namespace {

namespace AD = torvic::AD;

torvic::LoggerPtr Log() { return torvic::getLogger("pj.store"); }

[[noreturn]] void Fail(const std::string& text) {
  throw torvic::BadDataException(BE_BAD_DATA, text.c_str(), __FILE__, __LINE__,
                                 "BadDataException");
}

bool HasClass(const torvic::ADObject& o, const char* cls) {
  torvic::ADObject copy = o;
  if (!copy.attributeExists(AD::OBJECT_CLASS, true)) return false;
  for (const std::string& v : copy[AD::OBJECT_CLASS])
    if (strcasecmp(v.c_str(), cls) == 0) return true;
  return false;
}

std::vector<std::string> Values(const torvic::ADObject& o, const char* name) {
  torvic::ADObject copy = o;
  std::vector<std::string> out;
  if (!copy.attributeExists(name, true)) return out;
  for (const std::string& v : copy[name]) out.push_back(v);
  return out;
}

// The value of the first RDN of `dn` ("CN=role-web,..." gives "role-web").
std::string FirstRdnValue(const std::string& dn) {
  size_t eq = dn.find('=');
  if (eq == std::string::npos) return std::string();
  std::string out;
  for (size_t i = eq + 1; i < dn.size(); ++i) {
    if (dn[i] == '\\' && i + 1 < dn.size()) {
      out += dn[++i];
      continue;
    }
    if (dn[i] == ',') break;
    out += dn[i];
  }
  return out;
}

std::string Strip(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  return strncasecmp(text.c_str(), prefix, n) == 0 ? text.substr(n) : text;
}

void Warn(const std::string& dn, const char* why) {
  TORVIC_LOG(Log(), torvic::Logger::WARN, "Authorization object %s skipped: %s", dn.c_str(),
             why);
}

}  // namespace

std::string LowerDn(const std::string& dn) {
  std::string out = dn;
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ParentDn(const std::string& dn, int levels) {
  size_t at = 0;
  for (int i = 0; i < levels; ++i) {
    size_t p = at;
    for (; p < dn.size(); ++p) {
      if (dn[p] == '\\') {
        ++p;
        continue;
      }
      if (dn[p] == ',') break;
    }
    if (p >= dn.size()) return std::string();
    at = p + 1;
  }
  return dn.substr(at);
}

const PJRoleDef* RulesStore::role(const std::string& dn) const {
  auto it = roles.find(LowerDn(dn));
  return it == roles.end() ? nullptr : &it->second;
}

const PJRightDef* RulesStore::right(const std::string& dn) const {
  auto it = rights.find(LowerDn(dn));
  return it == rights.end() ? nullptr : &it->second;
}

int StoreVersion(const std::string& text) {
  size_t end = text.size(), begin = end;
  while (begin > 0 && isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
  if (begin == end || end - begin > 9) return -1;
  return std::stoi(text.substr(begin));
}

std::string StoreStamp(const torvic::ADObject& storeObject, int version) {
  return storeObject.getString(version == 1 ? AD::WBEM_PATH : AD::AZ_APPLICATION_DATA, "");
}

bool IsZeroStamp(const std::string& stamp) {
  for (char c : stamp)
    if (c >= '1' && c <= '9') return false;
  return true;
}

RulesStore BuildStore(const std::vector<torvic::ADObject>& objects) {
  RulesStore store;
  const torvic::ADObject* storeObject = nullptr;
  for (const torvic::ADObject& o : objects) {
    if (HasClass(o, AD::CLASS_AZ_ADMIN_MANAGER)) storeObject = &o;
    if (HasClass(o, AD::CLASS_AZ_APPLICATION) &&
        o.getString(AD::AZ_APPLICATION_NAME, "") == "SystemAuthorization") {
      store.appDn = o.dn();
      std::string text = o.getString(AD::AZ_APPLICATION_VERSION, "");
      store.version = StoreVersion(text);
      if (store.version < 1) {
        TORVIC_LOG(Log(), torvic::Logger::ERROR,
                   "Authorization store %s has no version (msDS-AzApplicationVersion \"%s\"): "
                   "no rules store in use",
                   o.dn().c_str(), text.c_str());
        return RulesStore();
      }
      bool enabled = true;
      BruloParser::ParseV1ApplicationData(o.getString(AD::AZ_APPLICATION_DATA, ""), enabled);
      store.enabled = store.version != 1 || enabled;
    }
  }
  if (storeObject == nullptr) Fail("No authorization store object");
  if (store.appDn.empty()) {
    TORVIC_LOG(Log(), torvic::Logger::ERROR,
               "Cannot find PJ definition (corrupted zone?) below %s: no rules store in use",
               storeObject->dn().c_str());
    return RulesStore();
  }
  store.present = true;
  store.storeDn = storeObject->dn();
  store.stamp = StoreStamp(*storeObject, store.version);
  const bool v1 = store.version == 1;

  for (const torvic::ADObject& o : objects) {
    const std::string dn = o.dn();
    const std::string data = o.getString(AD::AZ_APPLICATION_DATA, "");
    const std::string cn = FirstRdnValue(dn);
    if (HasClass(o, AD::CLASS_AZ_ADMIN_MANAGER) || HasClass(o, AD::CLASS_AZ_APPLICATION) ||
        HasClass(o, AD::CLASS_CONTAINER)) {
      continue;
    } else if (HasClass(o, AD::CLASS_AZ_TASK)) {
      if (!o.getBool(AD::AZ_TASK_IS_ROLE_DEFINITION, false)) {
        PJEnvDef env;
        env.dn = dn;
        env.name = Strip(cn, "rs-");
        env.commands = Values(o, AD::OPERATIONS_FOR_AZ_TASK);
        store.envs[LowerDn(dn)] = env;
        continue;
      }
      PJRoleDef role;
      role.dn = dn;
      role.name = Strip(cn, "role-");
      role.description = o.getString(AD::DESCRIPTION, "");
      role.rights = Values(o, AD::OPERATIONS_FOR_AZ_TASK);
      bool ok;
      if (v1) {
        unsigned int ignored = 0;
        ok = BruloParser::ParseV1RoleData(data, role.timebox, ignored);
        std::vector<std::string> envs = Values(o, AD::TASKS_FOR_AZ_TASK);
        if (!envs.empty()) role.envDn = envs[0];
        role.sysrights = envs.empty() ? 8 : 0;
      } else {
        std::string custom;
        ok = BruloParser::ParseV2RoleData(data, role.timebox, role.sysrights,
                                          role.allowLocalUser, role.visible, custom);
      }
      std::string hex = BruloParser::Fields(data)["timebox"], ignored;
      if (!ok && !hex.empty() && !BruloParser::TimeBoxFromHex(hex, ignored)) {
        // A time box of a wrong size is kept as no hour allowed.
        TORVIC_LOG(Log(), torvic::Logger::WARN,
                   "Role %s has a damaged time box or data; it is restricted", dn.c_str());
      } else if (!ok) {
        Warn(dn, "garbled role data");
        continue;
      }
      store.roles[LowerDn(dn)] = role;
    } else if (HasClass(o, AD::CLASS_AZ_OPERATION)) {
      PJRightDef right;
      right.dn = dn;
      right.operation = o.getUInt(AD::AZ_OPERATION_ID, 0);
      right.description = o.getString(AD::DESCRIPTION, "");
      right.data = data;
      switch (right.operation & RIGHT_KIND_MASK) {
        case RIGHT_PAM: {
          std::string app;
          BruloParser::ParseV1PamData(data, app);
          right.name = v1 ? app : Strip(cn, "pam-");
          break;
        }
        case RIGHT_CLASSIC_COMMAND:
        case RIGHT_COMMAND:
          right.name = Strip(cn, "pc-");
          break;
        case RIGHT_RESTRICTED_COMMAND:
          right.name = Strip(cn, "rs-");
          break;
        default:
          Warn(dn, "unknown right type");
          continue;
      }
      ParseRightData(right, !v1);
      store.rights[LowerDn(dn)] = right;
    } else if (HasClass(o, AD::CLASS_AZ_SCOPE)) {
      PJScopeDef scope;
      scope.dn = dn;
      scope.name = o.getString(AD::AZ_SCOPE_NAME, "");
      std::string custom;
      if (!v1 && !BruloParser::ParseV2ScopeData(data, scope.group, custom)) {
        Warn(dn, "garbled scope data");
        continue;
      }
      store.scopes[LowerDn(dn)] = scope;
    } else if (HasClass(o, AD::CLASS_AZ_ROLE)) {
      PJAssignment a;
      a.dn = dn;
      // Role-assignment container, then the scope (or the application).
      a.scopeDn = ParentDn(dn, 2);
      std::vector<std::string> roles = Values(o, AD::TASKS_FOR_AZ_ROLE);
      std::vector<std::string> members = Values(o, AD::MEMBERS_FOR_AZ_ROLE);
      if (roles.empty()) {
        Warn(dn, "assignment without a role");
        continue;
      }
      a.roleDn = roles[0];
      if (!members.empty()) a.member = members[0];
      bool ok;
      if (v1) {
        ok = BruloParser::ParseV1AssignmentData(data, a.start, a.end);
      } else {
        std::string custom;
        ok = BruloParser::ParseV2AssignmentData(data, a.start, a.end, a.ptype, custom);
        if (a.member.empty()) a.member = o.getString(AD::DISPLAY_NAME, "");
      }
      if (!ok) {
        Warn(dn, "garbled assignment data");
        continue;
      }
      if (!v1 && a.ptype != "u" && a.ptype != "g" && a.ptype != "a" && a.ptype != "x" &&
          a.ptype != "#" && a.ptype != "%") {
        Warn(dn, "unknown principal type");
        continue;
      }
      store.assignments.push_back(a);
    } else {
      Warn(dn, "unknown kind of object");
    }
  }
  // Classic roles: the restricted environment's name.
  for (auto& kv : store.roles) {
    PJRoleDef& role = kv.second;
    if (role.envDn.empty()) continue;
    auto env = store.envs.find(LowerDn(role.envDn));
    if (env != store.envs.end()) role.rsh = env->second.name;
  }
  return store;
}

void ParseRightData(PJRightDef& r, bool hierarchical) {
  const unsigned int kind = r.operation & RIGHT_KIND_MASK;
  if (kind == RIGHT_PAM) {
    BruloParser::ParseV2PamData(r.data, r.app);
  } else if (hierarchical && kind == RIGHT_COMMAND) {
    BruloParser::ParseV2CommandData(r.data, r.cmd, r.form, r.rolerunRunAs, r.roleshellRunAs,
                                    r.priority, r.umask, r.keepEnv, r.delEnv, r.path, r.addEnv,
                                    r.flags, r.seRole, r.seType, r.digest);
  } else if (kind == RIGHT_RESTRICTED_COMMAND) {
    BruloParser::ParseV1CommandData(r.data, r.cmd, r.form, r.roleshellRunAs, r.priority, r.umask,
                                    r.keepEnv, r.delEnv, r.path, r.addEnv, r.flags);
  } else {
    BruloParser::ParseV1CommandData(r.data, r.cmd, r.form, r.rolerunRunAs, r.priority, r.umask,
                                    r.keepEnv, r.delEnv, r.path, r.addEnv, r.flags);
  }
}

bool HourAllowed(const std::string& timebox, time_t when) {
  if (timebox.empty()) return true;
  if (timebox.size() != kTimeBoxBytes) return false;
  struct tm tm;
  if (localtime_r(&when, &tm) == nullptr) return false;
  const int d = tm.tm_wday, h = tm.tm_hour;
  const size_t byte = static_cast<size_t>((3 * d + 1 + h / 8) % 21);
  return (static_cast<unsigned char>(timebox[byte]) >> (h % 8)) & 1;
}

bool InForce(const PJAssignment& a, const PJRoleDef& role, time_t now) {
  const unsigned long t = static_cast<unsigned long>(now);
  if (a.start != 0 && t < static_cast<unsigned long>(a.start)) return false;
  if (a.end != 0 && t > static_cast<unsigned long>(a.end)) return false;
  return HourAllowed(role.timebox, now);
}

}  // namespace brulo
