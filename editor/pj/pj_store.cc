#include "pj/pj_store.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "authz/brulo/brulo_parser.h"
#include "authz/brulo/pj_store.h"
#include "ldap/lookups.h"
#include "pj/pj_right.h"
#include "pj/pj_scope.h"
#include "sddl/sd_edit.h"
#include "sddl/sddl.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/log.h"
#include "zolt/ms_time.h"
#include "zolt/zolt_string.h"

namespace {

std::string Cut(const char* format, const std::string& arg) {
  char buf[512];
  snprintf(buf, sizeof buf, format, arg.c_str());
  return buf;
}

zolt::LoggerPtr Log() { return zolt::getLogger("cli.dirscript"); }

torvic::ADObject Build(const torvic::ADObject& parent, const std::string& name, const char* cls) {
  torvic::ADObject o = LDAPBinding::createChild(parent, name, "cn");
  o["objectClass"] = cls;
  return o;
}

torvic::ADObject Fetch(const std::shared_ptr<MyBinding>& b, const std::string& dn) {
  return b->fetch(dn, nullptr, AD_ALL_OBJECTS);
}

const char* const kClassicPamApps[][2] = {
    {"ftp", "PAM application for ftp on Solaris, HP-UX, Debian, IRIX, CentOS, Ubuntu"},
    {"login",
     "PAM application for: telnet - on Debian, Ubuntu, HPUX, SuSE. rlogin - on HPUX, SuSE 11. rsh - on HPUX"},
    {"remote",
     "PAM application for: telnet - on RedHat, Fedora, CentOS, ESX 3.5, Oracle Linux, Scientific Linux. rlogin - "
     "on RedHat, Fedora, CentOS. rsh - on RedHat, Fedora, CentOS"},
    {"sshd-kbdint", "PAM application for ssh on Solaris 10."},
    {"dtlogin",
     "PAM application for logging in from the UI on Solaris and HP-UX for the Common Desktop Environment (CDE)"},
    {"pure-ftpd", "PAM application for ftp on SuSE 9"},
    {"gdm",
     "PAM application for logging in from the UI on RedHat 9, Debian 4, RedHat Enterprise Desktop 5.2, Oracle "
     "Linux 5, Fedora, CentOS, Scientific Linux. Ubuntu"},
    {"vsftpd",
     "PAM application for ftp on RedHat 9, RedHat Enterprise Desktop 5.2, ESX 3.5, Oracle Linux 5, Fedora, "
     "Scientific Linux"},
    {"rlogin", "PAM application for: rlogin - on SuSE, Solaris. rsh - on SuSE, Solaris"},
    {"xdm", "PAM application for logging in from the UI on IRIX and SuSE 9."},
    {"sshd", "PAM application for: ssh - on all Linux and UNIX systems except Debian, AIX, and Ubuntu 6, 7"},
    {"ssh", "PAM application for: ssh - on Debian, Ubuntu 6, 7"},
    {"gdm-password", "PAM application for logging in from the UI on RHEL6.x"},
    {"su", "PAM application for su on all Linux and UNIX servers."},
};

const char* const kPredefinedPamRights[][3] = {
    {"pam-login-all", "app=*", "Predefined global PAM permission. Do not delete"},
    {"pam-ssh", "app=ssh", "PAM application for: ssh - on Ubuntu 6, 7"},
    {"pam-sshd", "app=sshd", "PAM application for: ssh - on all Linux and UNIX systems except Ubuntu 6, 7"},
    {"pam-pjssh-all", "app=pjssh-*", "All of ssh services"},
    {"pam-pjssh-shell", "app=pjssh-shell", "Terminal tty/pty"},
    {"pam-pjssh-exec", "app=pjssh-exec", "Command execution"},
    {"pam-pjssh-scp", "app=pjssh-scp", "scp"},
    {"pam-pjssh-sftp", "app=pjssh-sftp", "sftp"},
    {"pam-pjssh-direct-tcpip", "app=pjssh-direct-tcpip", "Local/Dynamic port forwarding, ssh -L, ssh -D"},
    {"pam-pjssh-tcpip-forward", "app=pjssh-tcpip-forward", "Remote port forwarding, ssh -R"},
    {"pam-pjssh-tunnel", "app=pjssh-tunnel", "Tunnel device forwarding"},
    {"pam-pjssh-x11-forwarding", "app=pjssh-x11-forwarding", "X11 forwarding"},
    {"pam-pjssh-subsystem", "app=pjssh-subsystem", "External subsystem, except subsystem sftp"},
};

struct PredefinedRole {
  const char* name;
  const char* description;
  unsigned int sysrights;
  bool allowLocalUser;
  bool visible;
  const char* rights[3];  // names of predefined PAM rights, nullptr after the last
};

const PredefinedRole kPredefinedRoles[] = {
    {"role-listed", "Predefined system role for visible but non-login users.", 0, false, true, {}},
    {"role-local listed", "Predefined system role for visible local users.", 0, true, true, {}},
    {"role-always permit login",
     "Predefined system role for users who are allowed to log in even when Varmont is not functioning.", 64, true,
     true, {}},
    {"role-require MFA for login",
     "Predefined system role for multi-factor authentication of users during login. Users must be enrolled in the "
     "Quorvane Cloud.",
     512, false, true, {}},
    {"role-Windows Login", "Predefined system role for general Windows login users.", 0x580, true, false, {}},
    {"role-UNIX Login", "Predefined system role for general UNIX login users.", 11, false, true, {"pam-login-all"}},
    {"role-scp", "Predefined system role for granting scp right without explicit SSH login.", 11, false, true,
     {"pam-ssh", "pam-sshd", "pam-pjssh-scp"}},
    {"role-sftp", "Predefined system role for granting sftp right without explicit SSH login.", 11, false, true,
     {"pam-ssh", "pam-sshd", "pam-pjssh-sftp"}},
    {"role-winscp", "Predefined system role for granting winscp right.", 11, false, true,
     {"pam-ssh", "pam-sshd", "pam-pjssh-shell"}},
};

// The classic store object's DACL; "LA" is the creating user.
const char* const kClassicStoreSddl =
    "D:PAI(A;CI;RCLCRPLO;;;WD)(A;CI;SDRCWDWOCCDCLCSWRPWPDTLOCR;;;LA)"
    "(OA;CI;RCWDLCSWRPWPLO;;ddf8de9b-cba5-4e12-842e-28d8b66f75ec;LA)"
    "(OA;CI;RCWDLCSWRPWPLO;;4feae054-ce55-47bb-860e-5b12063a51de;LA)"
    "(OA;CI;SDRCWDLCSWRPWPDTLO;;8213eac9-9d55-44dc-925c-e9a52b927644;LA)"
    "(OA;CI;SDRCWDLCSWRPWPDTLO;;1ed3a473-9b1b-418a-bfa0-3a37b95a5306;LA)"
    "(OA;CI;SDRCWDLCSWRPWPDTLO;;860abe37-9a9b-4fa4-b3d2-b8ace5df9ec5;LA)"
    "(OA;CI;RCWDLCSWRPWPLO;;cfee1051-5f28-4bae-a863-5d0cc18a8ed1;LA)"
    "(OA;CI;RCWDLCSWRPWPLO;;ddf8de9b-cba5-4e12-842e-28d8b66f75ec;DA)"
    "(OA;CI;RCWDLCSWRPWPLO;;4feae054-ce55-47bb-860e-5b12063a51de;DA)"
    "(OA;CI;SDRCWDLCSWRPWPDTLO;;8213eac9-9d55-44dc-925c-e9a52b927644;DA)"
    "(OA;CI;SDRCWDLCSWRPWPDTLO;;1ed3a473-9b1b-418a-bfa0-3a37b95a5306;DA)"
    "(OA;CI;SDRCWDLCSWRPWPDTLO;;860abe37-9a9b-4fa4-b3d2-b8ace5df9ec5;DA)"
    "(OA;CI;CC;4feae054-ce55-47bb-860e-5b12063a51de;;DA)"
    "(OA;CI;CC;8213eac9-9d55-44dc-925c-e9a52b927644;;DA)"
    "(OA;CI;CC;1ed3a473-9b1b-418a-bfa0-3a37b95a5306;;DA)"
    "(OA;CI;CC;860abe37-9a9b-4fa4-b3d2-b8ace5df9ec5;;DA)"
    "(OA;CI;RCWDLCSWRPWPLO;;cfee1051-5f28-4bae-a863-5d0cc18a8ed1;DA)";

}  // namespace

void PjBadData(const char* format, const std::string& arg) {
  throw torvic::BadDataException(0, Cut(format, arg).c_str(), "pj", __LINE__, "torvic::BadDataException");
}

void PjNotFound(const char* format, const std::string& arg) {
  throw torvic::NotFoundException(0, Cut(format, arg).c_str(), "pj", __LINE__, "torvic::NotFoundException");
}

std::string CnFromDn(const std::string& dn) {
  std::string rdn = LDAPBinding::RDN(dn);
  size_t eq = rdn.find('=');
  std::string value = eq == std::string::npos ? rdn : rdn.substr(eq + 1);
  try {
    return zolt::DN::unescapeDNString(value);
  } catch (const std::exception&) {
    return value;
  }
}

PJStore::~PJStore() = default;

PJStorePtr PJStore::Create(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, int version,
                           bool noDelegation) {
  const std::string g = torvic::Guid::generate().toRealMSString();
  torvic::ADObject store = Build(zone, pj::kStoreName, "msDS-AzAdminManager");
  torvic::ADObject app = Build(store, g, "msDS-AzApplication");
  app[pj::kAppName] = pj::kApplicationName;
  app[pj::kAppVersion] = std::string(pj::kVersionPrefix) + std::to_string(version);
  std::vector<torvic::ADObject> containers = {
      Build(store, std::string(pj::kGroupContainer) + pj::kStoreName, "container"),
      Build(app, pj::kGroupContainer + g, "container"), Build(app, pj::kOpContainer + g, "container"),
      Build(app, pj::kRoleContainer + g, "container"), Build(app, pj::kTaskContainer + g, "container")};
  PJStorePtr s;
  if (version == 1) {
    s = std::make_shared<PJClassicStore>();
    store["description"] = "AzMan store created by Quorvane Dirscript, store name: Authorization";
    store["msDS-AzMajorVersion"] = 1;
    store["msDS-AzMinorVersion"] = 0;
    app["description"] = "AzMan application created by Quorvane Dirscript, application name: SystemAuthorization";
  } else {
    s = std::make_shared<PJNGStore>(version);
  }
  s->creating_ = true;
  bool added = false;
  try {
    binding->add(store);
    added = true;
    binding->add(app);
    for (torvic::ADObject& c : containers) binding->add(c);
    s->asgUpdated();
    s->roleUpdated();
    s->rightUpdated();
    s->binding = binding;
    s->application = Fetch(binding, app.dn());
    s->applicationName = g;
    s->storeObject = Fetch(binding, store.dn());
    s->createDefaultObjects(containers[2], containers[4]);
    if (!noDelegation) s->delegatePJRights(store);
    s->creating_ = false;
    s->updateTimeStamps();
  } catch (...) {
    // Nothing of a store that failed half-way stays in the directory.
    s->creating_ = true;
    s->binding.reset();  // no stamps written for a store that is gone
    if (added) {
      try {
        binding->remove(store, true);
      } catch (const std::exception& e) {
        Log()->log(zolt::Logger::ERROR, __FILE__, __LINE__, __func__,
                   "Could not remove the partly created store %s: %s", store.dn().c_str(), e.what());
      }
    }
    throw;
  }
  return s;
}

PJStorePtr PJStore::Open(std::shared_ptr<MyBinding> binding, torvic::ADObject zone) {
  torvic::ADObject store = Fetch(binding, LDAPBinding::createChild(zone, pj::kStoreName, "cn").dn());
  torvic::ADObject app;
  for (torvic::ADObject& child : binding->children(store, nullptr))
    if (child.getString(pj::kAppName, "") == pj::kApplicationName) app = child;
  const int version = app.isNull() ? -1 : brulo::StoreVersion(app.getString(pj::kAppVersion, ""));
  if (version < 0) PjBadData("Cannot find PJ definition (corrupted zone?)");
  PJStorePtr s;
  if (version == 1) {
    s = std::make_shared<PJClassicStore>();
  } else {
    s = std::make_shared<PJNGStore>(version);
  }
  s->binding = binding;
  s->storeObject = store;
  s->application = app;
  s->applicationName = app.getString("cn", "");
  return s;
}

void PJStore::delegatePJRights(torvic::ADObject) {}

torvic::ADObject PJStore::appContainer(const std::string& prefix) const {
  return LDAPBinding::createChild(application, prefix + applicationName, "cn");
}

void PJStore::refetchStoreObject() { storeObject = Fetch(binding, storeObject.dn()); }

void PJStore::finalStamps() noexcept {
  if (binding == nullptr) return;
  try {
    updateTimeStamps();
  } catch (const std::exception& e) {
    Log()->log(zolt::Logger::ERROR, __FILE__, __LINE__, __func__, "Could not write the change stamps of %s: %s",
               storeObject.dn().c_str(), e.what());
  }
}

torvic::ADObject PJStore::createScope(const std::string& name, const std::string& marker,
                                      const std::string& description) {
  const std::string s = torvic::Guid::generate().toRealMSString();
  try {
    openAccessZoneScope(name, marker);
    PjBadData("Zone %s already exists", name);
  } catch (const torvic::NotFoundException&) {
  }
  torvic::ADObject scope = Build(application, s, "msDS-AzScope");
  scope[pj::kScopeName] = name;
  if (!marker.empty()) scope["displayName"] = marker;
  if (!description.empty()) scope["description"] = description;
  binding->add(scope);
  for (const char* prefix : {pj::kGroupContainer, pj::kRoleContainer, pj::kTaskContainer}) {
    torvic::ADObject c = Build(scope, prefix + s, "container");
    binding->add(c);
  }
  return scope;
}

PJScopePtr PJStore::openAccessZoneScope(const std::string& name, const std::string& marker) {
  std::string filter = "(&(objectClass=msDS-AzScope)(" + std::string(pj::kScopeName) + "=" +
                       zolt::DN::escapeFilterValue(name) + ")";
  if (!marker.empty()) filter += "(displayName=" + marker + ")";
  filter += ")";
  torvic::ADObjectList found = binding->search(filter, application.dn(), GetScopeAttributes(), 1, 0);
  if (found.empty()) PjNotFound("Scope %s not found", name);
  PJScopePtr scope = createEmptyScope();
  scope->object = *found.begin();
  return scope;
}

void PJStore::getScopes(std::list<PJScopePtr>& out) {
  for (const torvic::ADObject& o :
       binding->search("(objectClass=msDS-AzScope)", application.dn(), GetScopeAttributes(), 1, 0)) {
    PJScopePtr scope = createEmptyScope();
    scope->object = o;
    out.push_back(scope);
  }
}

PJScopePtr PJStore::openNullScope() {
  PJScopePtr scope = createEmptyScope();
  scope->object = application;
  return scope;
}

void PJStore::deleteScope(const std::string& name) { DeleteAzScope(binding, FindAzScope(binding, application, name)); }

PJStorePtr PJStore::storeFromDN(const std::string& dn) {
  const std::string mine = LDAPBinding::parent(LDAPBinding::parent(application.dn()));
  std::string zone = dn;
  for (int i = 0; i < 4; ++i) zone = LDAPBinding::parent(zone);
  if (zone == mine) return shared_from_this();
  return Open(GetBindingForDN(zone), torvic::ADObject(zone));
}

torvic::ADObject FindAzScope(std::shared_ptr<MyBinding> binding, torvic::ADObject application,
                             const std::string& name) {
  torvic::ADObjectList found =
      binding->search("(&(objectClass=msDS-AzScope)(" + std::string(pj::kScopeName) + "=" +
                          zolt::DN::escapeFilterValue(name) + "))",
                      application.dn(), GetScopeAttributes(), 2, 0);
  if (found.empty()) PjBadData("Cannot find %s", name);
  return *found.begin();
}

void DeleteAzScope(std::shared_ptr<MyBinding> binding, torvic::ADObject scope) { binding->remove(scope, true); }

const char* const* GetScopeAttributes() {
  static const char* const attrs[] = {"cn",         "displayName", "distinguishedName", pj::kAppData,
                                      pj::kScopeName, "name",      "nTSecurityDescriptor", "objectCategory",
                                      "objectClass", "uSNCreated", "uSNChanged",        "whenCreated",
                                      "whenChanged", "description", nullptr};
  return attrs;
}

bool IsLocalTrusteeName(const std::string& name) {
  static const std::string suffix = "@localhost";
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void CheckEmpty(const std::string& name) {
  if (zolt::trimWhiteSpace(name).empty()) PjBadData("name cannot be empty or contains spaces only.");
}

void CheckHierarchicalName(const std::string& name) {
  CheckEmpty(name);
  static const std::string allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-_. ";
  if (name.find_first_not_of(allowed) != std::string::npos)
    PjBadData("Only alphanumeric, space, '.', '_' and '-' is valid in the name");
}

void CheckClassicName(const std::string& name, unsigned int maxLength) {
  CheckEmpty(name);
  if (name.size() > maxLength) PjBadData("Length of the name cannot be greater than %s", std::to_string(maxLength));
  if (name.find_first_of("\\/:*?\"<>|\t+=,;#") != std::string::npos)
    PjBadData("These characters are not allowed in the name: [\\/:*?\"<>|[tab]+=,;#]");
}

void CheckEnvString(const std::string& text) {
  if (text.find('=') != std::string::npos) PjBadData("The environment string cannot contains character [=]");
}

torvic::ADObject CreateAzOperation(std::shared_ptr<MyBinding> binding, torvic::ADObject container,
                                   const std::string& name, const std::string& data,
                                   const std::string& description) {
  torvic::ADObject o = Build(container, name, "msDS-AzOperation");
  o[pj::kOperationId] = pj::kPamOperationId;
  o[pj::kAppData] = data;
  if (!description.empty()) o["description"] = description;  // the directory refuses an empty value
  binding->add(o);
  return o;
}

torvic::ADObject CreateAzTask(std::shared_ptr<MyBinding> binding, torvic::ADObject container,
                              const std::string& name, const std::list<std::string>& operations,
                              const std::string& description, unsigned int sysrights, bool allowLocalUser,
                              bool visible) {
  torvic::ADObject o = Build(container, name, "msDS-AzTask");
  o[pj::kTaskIsRole] = true;
  for (const std::string& op : operations) o[pj::kOperationsForTask].addVal(op, true, false);
  o[pj::kAppData] = brulo::BruloParser::WriteV2RoleData("", sysrights, allowLocalUser, visible, "");
  if (!description.empty()) o["description"] = description;
  binding->add(o);
  return o;
}

// The classic store.

PJClassicStore::~PJClassicStore() { finalStamps(); }

void PJClassicStore::changed() {
  changedFlag = true;
  if (flushOnChange()) updateTimeStamps();
}

void PJClassicStore::updateTimeStamps() {
  if (!changedFlag || binding == nullptr) return;
  refetchStoreObject();  // a stale copy would write back what others changed since
  changeTime = time(nullptr);
  storeObject[pj::kWbemPath] = std::string(pj::kSmartRefresh) + std::to_string(zolt::unixToMsTime(changeTime));
  binding->update(storeObject, -1);
  changedFlag = false;
}

void PJClassicStore::getOriginalTimestamp() {
  std::string v = storeObject.getString(pj::kWbemPath, "");
  size_t colon = v.find(':');
  if (v.empty() || colon == std::string::npos) return;
  try {
    changeTime = zolt::msToUnixTime(std::stoll(v.substr(colon + 1)));
  } catch (const std::exception&) {
  }
}

void PJClassicStore::checkPamName(const std::string& name) { CheckEmpty(name); }
void PJClassicStore::checkPJCName(const std::string& name) { CheckClassicName(name, 60); }
void PJClassicStore::checkRSEName(const std::string& name) { CheckClassicName(name, 30); }
void PJClassicStore::checkRSCName(const std::string& name) { CheckClassicName(name, 29); }

PJScopePtr PJClassicStore::createEmptyScope() { return std::make_shared<PJClassicScope>(shared_from_this()); }

PJScopePtr PJClassicStore::createMachineScope(const std::string& name) {
  createScope(name, "", "AzMan scope created by Quorvane Dirscript extension, mapped to Quorvane computer: " + name);
  return openAccessZoneScope(name, "");
}

PJScopePtr PJClassicStore::createAccessZoneScope(const std::string&) {
  PjBadData("Cannot create access zone in classic zone.");
}

void PJClassicStore::createPamAppHelper(const std::string& application, const std::string& description) {
  PamAppPtr right = NewPamApp(shared_from_this(), application);
  right->setDescription(description);
  SavePamApp(shared_from_this(), right);
}

void PJClassicStore::createDefaultObjects(torvic::ADObject, torvic::ADObject) {
  for (const auto& row : kClassicPamApps) createPamAppHelper(row[0], row[1]);
}

void PJClassicStore::delegatePJRights(torvic::ADObject store) {
  Log()->log(zolt::Logger::DEBUG, __FILE__, __LINE__, __func__, "Delegating PJRight to container: %s",
             store.dn().c_str());
  store = Fetch(binding, store.dn());
  const std::string user = torvic::getBindingUser(binding->getBinding());
  const std::string sid = GetPrincipal(user).sid().toMSString();
  std::string sddl = kClassicStoreSddl;
  for (size_t at = 0; (at = sddl.find(";LA)", at)) != std::string::npos; at += sid.size() + 2)
    sddl.replace(at, 4, ";" + sid + ")");
  torvic::setSDFlag(binding->getBinding(), false);
  SetSD(store, ParseSddl(sddl));
  binding->update(store, -1);
  storeObject = Fetch(binding, store.dn());
}

// The hierarchical store.

PJNGStore::~PJNGStore() { finalStamps(); }

void PJNGStore::flush() {
  if (flushOnChange()) updateTimeStamps();
}

void PJNGStore::asgUpdated() {
  assignmentsChanged = true;
  flush();
}

void PJNGStore::roleUpdated() {
  rolesChanged = true;
  flush();
}

void PJNGStore::rightUpdated() {
  rightsChanged = true;
  flush();
}

void PJNGStore::updateTimeStamps() {
  if (!(assignmentsChanged || rolesChanged || rightsChanged) || binding == nullptr) return;
  // The stamps of the categories that did not change stay as stored.
  refetchStoreObject();
  getOriginalTimestamp();
  const long long now = time(nullptr);
  if (assignmentsChanged) assignmentsTime = now;
  if (rolesChanged) rolesTime = now;
  if (rightsChanged) rightsTime = now;
  storeObject[pj::kAppData] = brulo::BruloParser::WriteV2StoreData(
      Int64(static_cast<long long>(zolt::unixToMsTime(assignmentsTime))),
      Int64(static_cast<long long>(zolt::unixToMsTime(rolesTime))),
      Int64(static_cast<long long>(zolt::unixToMsTime(rightsTime))));
  binding->update(storeObject, -1);
  assignmentsChanged = rolesChanged = rightsChanged = false;
}

void PJNGStore::getOriginalTimestamp() {
  Int64 a, r, g;
  if (!brulo::BruloParser::ParseV2StoreData(storeObject.getString(pj::kAppData, ""), a, r, g)) return;
  assignmentsTime = zolt::msToUnixTime(a.toLongLong());
  rolesTime = zolt::msToUnixTime(r.toLongLong());
  rightsTime = zolt::msToUnixTime(g.toLongLong());
}

void PJNGStore::checkPamName(const std::string& name) { CheckHierarchicalName(name); }
void PJNGStore::checkPJCName(const std::string& name) { CheckHierarchicalName(name); }

PJScopePtr PJNGStore::createEmptyScope() { return std::make_shared<PJNGScope>(shared_from_this()); }

PJScopePtr PJNGStore::createMachineScope(const std::string& name) {
  createScope(name, pj::kComputerZoneMarker, "");
  return openAccessZoneScope(name, pj::kComputerZoneMarker);
}

PJScopePtr PJNGStore::createAccessZoneScope(const std::string& name) {
  createScope(name, pj::kAccessZoneMarker, "");
  return openAccessZoneScope(name, pj::kAccessZoneMarker);
}

void PJNGStore::createDefaultObjects(torvic::ADObject operations, torvic::ADObject tasks) {
  std::vector<std::string> rights;
  for (const auto& row : kPredefinedPamRights)
    rights.push_back(CreateAzOperation(binding, operations, row[0], row[1], row[2]).dn());
  auto dnOf = [&](const char* name) {
    for (size_t i = 0; i < rights.size(); ++i)
      if (std::string(kPredefinedPamRights[i][0]) == name) return rights[i];
    return std::string();
  };
  for (const PredefinedRole& r : kPredefinedRoles) {
    std::list<std::string> ops;
    for (const char* n : r.rights)
      if (n) ops.push_back(dnOf(n));
    CreateAzTask(binding, tasks, r.name, ops, r.description, r.sysrights, r.allowLocalUser, r.visible);
  }
}
