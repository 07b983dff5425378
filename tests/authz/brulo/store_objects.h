// Directory objects of an authorization store as a subtree search below
// "CN=Authorization,<zone>" returns them, built the way the editor writes
// them (tests of the store reader, the cache and the records).
#ifndef OSTREL_TESTS_AUTHZ_BRULO_STORE_OBJECTS_H
#define OSTREL_TESTS_AUTHZ_BRULO_STORE_OBJECTS_H

#include <string>
#include <vector>

#include "authz/brulo/brulo_parser.h"
#include "ulmo/ad_names.h"
#include "ulmo/ad_object.h"

namespace storefx {

namespace AD = torvic::AD;

inline const char kZone[] = "CN=cz,CN=Program Data,DC=example,DC=test";
inline const char kApp[] = "app";

class StoreBuilder {
 public:
  explicit StoreBuilder(int version, const std::string& zone = kZone)
      : version_(version), store_("CN=Authorization," + zone) {
    app_ = "CN=" + std::string(kApp) + "," + store_;
    add(store_, AD::CLASS_AZ_ADMIN_MANAGER)[AD::WBEM_PATH] = "smartrefresh:133000000000000000";
    torvic::ADObject& a = add(app_, AD::CLASS_AZ_APPLICATION);
    a[AD::AZ_APPLICATION_NAME] = "SystemAuthorization";
    a[AD::AZ_APPLICATION_VERSION] = "$TorvicPJContainerVersion" + std::to_string(version);
  }

  const std::string& appDn() const { return app_; }
  const std::string& storeDn() const { return store_; }
  torvic::ADObject& storeObject() { return objects_[0]; }
  torvic::ADObject& application() { return objects_[1]; }

  std::string opDn(const std::string& cn) const {
    return "CN=" + cn + ",CN=AzOpObjectContainer-" + kApp + "," + app_;
  }
  std::string taskDn(const std::string& cn, const std::string& scope = "") const {
    std::string parent = scope.empty() ? app_ : scope;
    std::string scn = scope.empty() ? kApp : cnOf(scope);
    return "CN=" + cn + ",CN=AzTaskObjectContainer-" + scn + "," + parent;
  }

  std::string pam(const std::string& name, const std::string& app) {
    std::string dn = opDn("pam-" + name);
    torvic::ADObject& o = add(dn, AD::CLASS_AZ_OPERATION);
    o[AD::AZ_OPERATION_ID] = 0x02000001;
    o[AD::AZ_APPLICATION_DATA] = brulo::BruloParser::WriteV1PamData(app);
    return dn;
  }
  // A command right of the store's kind (restricted: a classic
  // environment's command).
  std::string command(const std::string& name, const std::string& cmd, const std::string& runAs,
                      int priority = 0, int flags = 16, bool restricted = false,
                      const std::string& shellRunAs = "") {
    std::string dn = opDn((restricted ? "rs-" : "pc-") + name);
    torvic::ADObject& o = add(dn, AD::CLASS_AZ_OPERATION);
    unsigned int kind = restricted ? 0x04000001u : version_ == 1 ? 0x01000001u : 0x05000001u;
    o[AD::AZ_OPERATION_ID] = kind;
    o[AD::AZ_APPLICATION_DATA] =
        version_ == 1 || restricted
            ? brulo::BruloParser::WriteV1CommandData(cmd, 0, runAs, priority, 63, "", "", "", "",
                                                     flags)
            : brulo::BruloParser::WriteV2CommandData(cmd, 0, runAs, shellRunAs, priority, 63, "",
                                                     "", "", "", flags, "", "", "");
    return dn;
  }
  std::string env(const std::string& name, const std::vector<std::string>& commands) {
    std::string dn = taskDn("rs-" + name);
    torvic::ADObject& o = add(dn, AD::CLASS_AZ_TASK);
    o[AD::AZ_TASK_IS_ROLE_DEFINITION] = false;
    for (const std::string& c : commands) o[AD::OPERATIONS_FOR_AZ_TASK].addVal(c);
    return dn;
  }
  std::string role(const std::string& name, const std::vector<std::string>& rights,
                   unsigned int sysrights = 0, const std::string& timebox = "",
                   const std::string& env = "", bool visible = true, bool local = false,
                   const std::string& scope = "") {
    std::string dn = taskDn("role-" + name, scope);
    torvic::ADObject& o = add(dn, AD::CLASS_AZ_TASK);
    o[AD::AZ_TASK_IS_ROLE_DEFINITION] = true;
    o[AD::DESCRIPTION] = "role " + name;
    for (const std::string& r : rights) o[AD::OPERATIONS_FOR_AZ_TASK].addVal(r);
    if (!env.empty()) o[AD::TASKS_FOR_AZ_TASK] = env;
    o[AD::AZ_APPLICATION_DATA] =
        version_ == 1 ? brulo::BruloParser::WriteV1RoleData(timebox)
                      : brulo::BruloParser::WriteV2RoleData(timebox, sysrights, local, visible, "");
    return dn;
  }
  std::string scope(const std::string& name, const std::string& group = "") {
    std::string dn = "CN=S" + std::to_string(++n_) + "," + app_;
    torvic::ADObject& o = add(dn, AD::CLASS_AZ_SCOPE);
    o[AD::AZ_SCOPE_NAME] = name;
    if (!group.empty())
      o[AD::AZ_APPLICATION_DATA] = brulo::BruloParser::WriteV2ScopeData(group, "");
    return dn;
  }
  // An assignment of `role` to `member` (a DN, or a local name in
  // displayName for "#" and "%"; none for "a" and "x").
  std::string assign(const std::string& role, const std::string& ptype,
                     const std::string& member, long start = 0, long end = 0,
                     const std::string& scope = "") {
    std::string parent = scope.empty() ? app_ : scope;
    std::string scn = scope.empty() ? kApp : cnOf(scope);
    std::string dn = "CN=CRA_" + std::to_string(++n_) + ",CN=AzRoleObjectContainer-" + scn + "," +
                     parent;
    torvic::ADObject& o = add(dn, AD::CLASS_AZ_ROLE);
    o[AD::TASKS_FOR_AZ_ROLE] = role;
    if (ptype == "u" || ptype == "g") o[AD::MEMBERS_FOR_AZ_ROLE] = member;
    if (ptype == "#" || ptype == "%") o[AD::DISPLAY_NAME] = member;
    if (ptype == "a") o[AD::DISPLAY_NAME] = "allAD";
    if (ptype == "x") o[AD::DISPLAY_NAME] = "allUnix";
    o[AD::AZ_APPLICATION_DATA] =
        version_ == 1 ? brulo::BruloParser::WriteV1AssignmentData(start, end)
                      : brulo::BruloParser::WriteV2AssignmentData(start, end, ptype, "");
    return dn;
  }
  torvic::ADObject& add(const std::string& dn, const char* cls) {
    torvic::ADObject o(dn);
    o[AD::OBJECT_CLASS].addVal("top");
    o[AD::OBJECT_CLASS].addVal(cls);
    objects_.push_back(o);
    return objects_.back();
  }
  std::vector<torvic::ADObject> objects() const { return objects_; }

 private:
  static std::string cnOf(const std::string& dn) { return dn.substr(3, dn.find(',') - 3); }
  int version_;
  std::string store_, app_;
  std::vector<torvic::ADObject> objects_;
  int n_ = 0;
};

// 21 bytes allowing Monday to Friday, 08:00 to 17:59.
inline std::string WeekdayHours() {
  std::string box(21, '\0');
  for (int d = 1; d <= 5; ++d)
    for (int h = 8; h < 18; ++h) box[(3 * d + 1 + h / 8) % 21] |= static_cast<char>(1 << (h % 8));
  return box;
}

}  // namespace storefx

#endif
