#include "authz/brulo/brulo_interface.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "authz/brulo/rules/account_names.h"
#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/brulo_exception.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/objects/account_calls.h"
#include "ulmo/ad_names.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace brulo {

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("pj.interface"); }

std::mutex& SeamMutex() {
  static std::mutex m;
  return m;
}
BruloInterface::RolesQuery& RolesSeam() {
  static BruloInterface::RolesQuery q;
  return q;
}
BruloInterface::NameQuery& NameSeam() {
  static BruloInterface::NameQuery q;
  return q;
}

template <typename T>
T Seam(T& slot) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  return slot;
}

std::unique_ptr<torvic::LocalRpcSession> OpenSession() {
  return std::unique_ptr<torvic::LocalRpcSession>(
      new torvic::LocalRpcSession(torvic::LEGACY_SOCKET_PATH, false, false));
}

// The display name of a directory user or group over `session` (opened on
// first use); the principal as written when the daemon has no such account.
std::string DirectoryName(const std::string& principal, const std::string& type,
                          std::unique_ptr<torvic::LocalRpcSession>& session) {
  BruloInterface::NameQuery seam = Seam(NameSeam());
  if (seam) return seam(principal, type);
  if (!session) session = OpenSession();
  try {
    if (type == "u") {
      // The daemon names directory users by SID; a name is looked up as one.
      const bool sid = principal.compare(0, 4, "S-1-") == 0 || principal.compare(0, 4, "s-1-") == 0;
      std::shared_ptr<torvic::User> u =
          sid ? session->getUser(torvic::SID::fromMSString(zolt::upper(principal)),
                                 torvic::UNIX_ONLY)
              : session->getUser(principal, torvic::UNIX_ONLY);
      if (!u) return principal;
      std::string n = u->unixName();
      return n.empty() ? zolt::lower(principal) : n;
    }
    std::shared_ptr<torvic::Group> g =
        session->getGroup(torvic::SID::fromMSString(zolt::upper(principal)), 0);
    if (!g) return principal;
    std::string n = g->unixName();
    return n.empty() ? zolt::lower(g->name()) : n;
  } catch (const torvic::NotFoundException&) {
    return principal;
  }
}

std::string DisplayName(const std::string& principal, const std::string& type,
                        std::unique_ptr<torvic::LocalRpcSession>& session) {
  if (type == "a") return "all ad users";
  if (type == "x") return "all unix users";
  if (type == "#" || type == "%") return principal;
  return DirectoryName(principal, type, session);
}

// Run-as names resolved once per distinct entry per load.
class NameCache : public RunAsNames {
 public:
  std::string user(const std::string& entry) override {
    auto it = users_.find(entry);
    if (it == users_.end()) it = users_.emplace(entry, RunAsNames::user(entry)).first;
    return it->second;
  }
  std::string group(const std::string& entry) override {
    auto it = groups_.find(entry);
    if (it == groups_.end()) it = groups_.emplace(entry, RunAsNames::group(entry)).first;
    return it->second;
  }

 private:
  std::map<std::string, std::string> users_, groups_;
};

}  // namespace

void BruloInterface::SetRolesQuery(RolesQuery query) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  RolesSeam() = std::move(query);
}

void BruloInterface::SetNameQuery(NameQuery query) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  NameSeam() = std::move(query);
}

BruloInterface::BruloInterface(torvic::ADObject& user, bool, bool)
    : user_(user.getString(TORVIC_USERNAME, "")), local_(false) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "cons for %s(AD)\n", user_.c_str());
}

BruloInterface::BruloInterface(struct passwd* entry, bool)
    : user_(entry->pw_name ? entry->pw_name : ""),
      uid_(static_cast<int>(entry->pw_uid)),
      gid_(static_cast<int>(entry->pw_gid)),
      local_(true) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "cons for %s(local)\n", user_.c_str());
}

BruloInterface::BruloInterface(const std::string& name, bool) : user_(name), local_(true) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "cons for %s(local)\n", user_.c_str());
}

BruloInterface::~BruloInterface() { clear(); }

BruloInterfacePtr BruloInterface::GetPtr(torvic::ADObject& user, bool flag) {
  return std::make_shared<BruloInterface>(user, flag, false);
}

BruloInterfacePtr BruloInterface::GetPtr(struct passwd* entry, bool flag) {
  return std::make_shared<BruloInterface>(entry, flag);
}

BruloInterfacePtr BruloInterface::GetPtr(const std::string& name, bool flag) {
  if (name == "all users") return std::make_shared<BruloInterface>(name, flag);
  std::string lookup = name;
  struct passwd pw;
  std::vector<char> buf(1024);
  if (name.empty()) {
    uid_t uid = getuid();
    if (CallGetpwuid_r(uid, &pw, buf.data(), buf.size()) != 0)
      BRULO_THROW(BruloException, "Unable to get username for UID: %d", static_cast<int>(uid));
    lookup = pw.pw_name;
  }
  {
    auto session = OpenSession();
    session->authenticateProcess();
    torvic::ADObject user =
        session->getUserObj(lookup, torvic::CHECK_AD_FIRST | torvic::UNIX_ONLY);
    if (!user.isNull()) return std::make_shared<BruloInterface>(user, flag, false);
  }
  if (name.empty()) return std::make_shared<BruloInterface>(&pw, flag);
  if (CallGetpwnam_r(lookup.c_str(), &pw, buf.data(), buf.size()) != 0)
    BRULO_THROW(BruloException, "Invalid user: %s", lookup.c_str());
  return std::make_shared<BruloInterface>(&pw, flag);
}

bool BruloInterface::Enabled() {
  try {
    return OpenSession()->bruloEnabled();
  } catch (const std::exception&) {
    return false;
  }
}

bool BruloInterface::MfaEnabled() {
  try {
    return OpenSession()->mfaEnabled();
  } catch (const std::exception&) {
    return false;
  }
}

std::string BruloInterface::principalDisplayName(const std::string& principal,
                                                 const std::string& type) {
  std::unique_ptr<torvic::LocalRpcSession> session;
  return DisplayName(principal, type, session);
}

void BruloInterface::clear() {
  Role::ReleaseAssociations(roles_);
  Right::ReleaseAssociations(rights_);
  RoleAssignment::ReleaseAssociations(assignments_);
  roles_.clear();
  rights_.clear();
  assignments_.clear();
}

void BruloInterface::refresh() {
  const int64_t now = static_cast<int64_t>(BruloNow());
  if (now - kReuseSeconds <= loadedAt_) return;
  loadAll(rights_, roles_, assignments_, false);
  loadedAt_ = now;
}

void BruloInterface::loadAll(std::vector<RightPtr>& rights, std::vector<RolePtr>& roles,
                             std::vector<RoleAssignmentPtr>& assignments, bool flag) {
  clear();
  torvic::ADObjectList records;
  if (RolesQuery seam = Seam(RolesSeam())) {
    records = seam(*this);
  } else {
    auto session = OpenSession();
    session->authenticateProcess();
    records = local_ ? session->bruloGetUserRolesLocal(user_, static_cast<uid_t>(uid_),
                                                       static_cast<gid_t>(gid_))
                     : session->bruloGetUserRoles(user_, flag);
  }
  if (records.size() == 0) return;

  ApplicationDataPtr permissive = ApplicationData::GetPermissiveDataPtr();
  std::map<std::string, RolePtr> byName;
  std::map<std::pair<std::string, std::string>, std::string> displayNames;
  std::unique_ptr<torvic::LocalRpcSession> nameSession;
  NameCache names;
  bool header = true;
  for (const torvic::ADObject& r : records) {
    if (header) {
      header = false;
      version_ = r.getInt("version", 0);
      if (r.getBool("offline", false))
        throw torvic::BadDataException(0, "System is offline, cannot determine role memberships",
                                       __FILE__, __LINE__, "torvic::BadDataException");
      continue;
    }
    const std::string tname = r.getString("tname", "");
    if (tname == "a") {
      std::string hours = r.getString("timebox", "");
      uint64_t start = static_cast<uint64_t>(r.getInt64("start", 0).toLongLong());
      uint64_t end = static_cast<uint64_t>(r.getInt64("end", 0).toLongLong());
      const std::string roleName = r.getString("name", "");
      if (hours.empty()) {
        hours.assign(TimeBox::kHourBytes, '\xFF');
      } else if (hours.size() != TimeBox::kHourBytes) {
        TORVIC_LOG(Log(), torvic::Logger::WARN,
                   "Time box of %u bytes in an assignment of role %s: never in force",
                   static_cast<unsigned int>(hours.size()), roleName.c_str());
        hours.assign(TimeBox::kHourBytes, '\0');
      }
      auto data = std::make_shared<ApplicationData>();
      data->getTimeBox().parse(reinterpret_cast<const unsigned char*>(hours.data()),
                               TimeBox::kHourBytes, start, end);
      RolePtr role;
      auto found = byName.find(roleName);
      if (found != byName.end()) {
        role = found->second;
      } else {
        role = std::make_shared<Role>(roleName, r.getString("description", ""), data);
        role->setSysRights(r.getUInt("sysrights", 0));
        role->setRsh(r.getString("rsh", ""));
        role->setVisible(r.getInt("visible", 1) == 1);
        roles.push_back(role);
        byName[roleName] = role;
      }
      const std::string principal = r.getString("principal", "");
      const std::string ptype = r.getString("principal_type", "");
      auto key = std::make_pair(principal, ptype);
      auto dn = displayNames.find(key);
      if (dn == displayNames.end())
        dn = displayNames.emplace(key, DisplayName(principal, ptype, nameSession)).first;
      auto a = std::make_shared<RoleAssignment>("", "", data, role);
      a->setPrinciple(dn->second);
      a->setptype(ptype);
      if (r.attributeExists("computer_role", false))
        a->setComputerRole(r.getString("computer_role", ""));
      a->setName(dn->second + "/" + roleName);
      assignments.push_back(a);
      RoleAssignment::AssociateRole(role, a);
    } else if (tname == "p" || tname == "c") {
      const std::string roleName = r.getString("rname", "");
      auto found = byName.find(roleName);
      const unsigned int op = static_cast<unsigned int>(r.getInt("operation", 0));
      if (found == byName.end()) {
        TORVIC_LOG(Log(), torvic::Logger::WARN,
                   "Right 0x%08x (%s) names no role read before it (%s): skipped", op,
                   r.getString("name", "").c_str(), roleName.c_str());
        continue;
      }
      RightPtr right;
      if (tname == "p") {
        right = std::make_shared<Pam>(permissive, op, r.getString("description", ""),
                                      r.getString("name", ""), r.getString("application", ""));
      } else {
        auto c = std::make_shared<Command>(permissive, op, r.getString("description", ""),
                                           r.getString("name", ""));
        // Fields the record leaves out keep the constructor's defaults:
        // self authentication and priority 500.
        c->props().fill(r.getString("cmd", ""), r.getInt("form", 0),
                        r.getString("rolerun_runas", ""), r.getString("roleshell_runas", ""),
                        r.getInt("priority", CommandProperties::kDefaultPriority),
                        r.getInt("umask", 0), r.getInt("flags", CMD_FLAG_SELF_AUTH),
                        r.getString("keep_env", ""), r.getString("del_env", ""),
                        r.getString("add_env", ""), r.getString("path", ""),
                        r.getString("serole", ""), r.getString("setype", ""),
                        r.getString("digest", ""), &names);
        right = c;
      }
      rights.push_back(right);
      Role::AssociateRight(right, found->second, false);
    }
  }
  for (auto& entry : byName) entry.second->sortRights();
}

void BruloInterface::getRights(std::vector<RightPtr>& rights) {
  refresh();
  rights = rights_;
}

void BruloInterface::getRights(std::vector<RightPtr>& rights, RightFilter filter) {
  refresh();
  for (const RightPtr& r : rights_)
    if (filter(r)) rights.push_back(r);
  Right::Sort(rights);
}

void BruloInterface::getRoles(std::vector<RolePtr>& roles) {
  refresh();
  roles = roles_;
}

void BruloInterface::getRoleAssignments(std::vector<RoleAssignmentPtr>& assignments) {
  refresh();
  assignments = assignments_;
}

void BruloInterface::getAll(std::vector<RightPtr>& rights, std::vector<RolePtr>& roles,
                            std::vector<RoleAssignmentPtr>& assignments) {
  refresh();
  rights = rights_;
  roles = roles_;
  assignments = assignments_;
}

void BruloInterface::getComputerRoles(std::vector<RoleAssignmentPtr>& assignments,
                                      const std::string& ptype) {
  refresh();
  for (const RoleAssignmentPtr& a : assignments_)
    if (!a->getComputerRole().empty() && (ptype.empty() || a->ptype() == ptype))
      assignments.push_back(a);
}

void BruloInterface::getEffectiveRights(std::vector<RightPtr>& rights) {
  refresh();
  for (const RightPtr& r : rights_)
    if (!r->isRestricted()) rights.push_back(r);
  Right::Sort(rights);
}

void BruloInterface::getEffectiveRights(std::vector<RightPtr>& rights, RightFilter filter) {
  refresh();
  for (const RightPtr& r : rights_)
    if (!r->isRestricted() && filter(r)) rights.push_back(r);
  Right::Sort(rights);
}

void BruloInterface::getEffectiveRoles(std::vector<RolePtr>& roles) {
  refresh();
  for (const RolePtr& r : roles_)
    if (!r->isRestricted()) roles.push_back(r);
}

void BruloInterface::getEffectiveRoleAssignments(std::vector<RoleAssignmentPtr>& assignments) {
  refresh();
  for (const RoleAssignmentPtr& a : assignments_)
    if (!a->isRestricted()) assignments.push_back(a);
}

void BruloInterface::getEffectiveAll(std::vector<RightPtr>& rights, std::vector<RolePtr>& roles,
                                     std::vector<RoleAssignmentPtr>& assignments) {
  getEffectiveRights(rights);
  getEffectiveRoles(roles);
  getEffectiveRoleAssignments(assignments);
}

}  // namespace brulo
