#include "authz/brulo/pj_data_reader.h"

#include <fnmatch.h>

#include <fstream>
#include <set>
#include <sstream>

#include "authz/brulo/brulo_parser.h"
#include "authz/brulo/pj_cache.h"
#include "platform/libmirx/sys_rights.h"
#include "ulmo/ad_names.h"

namespace brulo {

const char ALL_USERS[] = "all users";

namespace {

const char kLocalSuffix[] = "@localhost";

bool ScopeApplies(const RulesStore& store, const PJAssignment& a, std::string& computerRole) {
  computerRole.clear();
  if (LowerDn(a.scopeDn) == LowerDn(store.appDn)) return true;
  auto it = store.scopes.find(LowerDn(a.scopeDn));
  if (it == store.scopes.end() || !it->second.applies) return false;
  computerRole = it->second.computerRole;
  return true;
}

std::string PrincipalText(const PJAssignment& a) {
  if (a.ptype == "a") return "all ad users";
  if (a.ptype == "x") return "all unix users";
  if (a.ptype == "#" || a.ptype == "%") return a.member;
  return a.sid;
}

torvic::ADObject Record(const char* tname) {
  torvic::ADObject r{std::string()};
  r["tname"] = tname;
  return r;
}

void AddRightRecord(torvic::ADObjectList& out, const PJRightDef& right,
                    const std::string& roleName) {
  if ((right.operation & RIGHT_KIND_MASK) == RIGHT_PAM) {
    torvic::ADObject r = Record("p");
    r["operation"] = right.operation;
    r["description"] = right.description;
    r["name"] = right.name;
    r["application"] = right.app;
    r["rname"] = roleName;
    out.insert(r);
    return;
  }
  torvic::ADObject r = Record("c");
  r["operation"] = right.operation;
  r["description"] = right.description;
  r["name"] = right.name;
  r["cmd"] = right.cmd;
  r["form"] = right.form;
  r["rolerun_runas"] = right.rolerunRunAs;
  r["roleshell_runas"] = right.roleshellRunAs;
  r["priority"] = right.priority;
  r["umask"] = right.umask;
  r["path"] = right.path;
  r["serole"] = right.seRole;
  r["setype"] = right.seType;
  r["digest"] = right.digest;
  r["flags"] = right.flags;
  r["keep_env"] = right.keepEnv;
  r["del_env"] = right.delEnv;
  r["add_env"] = right.addEnv;
  r["rname"] = roleName;
  out.insert(r);
}

}  // namespace

std::vector<std::string> LocalGroupsOf(const std::string& groupFile, const std::string& name,
                                       const std::string& gid) {
  std::vector<std::string> out;
  std::ifstream in(groupFile);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string part;
    while (std::getline(s, part, ':')) f.push_back(part);
    if (f.size() < 3) continue;
    bool member = !gid.empty() && f[2] == gid;
    if (!member && f.size() > 3) {
      std::stringstream m(f[3]);
      while (std::getline(m, part, ','))
        if (part == name) member = true;
    }
    if (member) out.push_back(f[0] + kLocalSuffix);
  }
  return out;
}

std::shared_ptr<PJDataReader> PJDataReader::Open(bool, const std::string& path, int, bool) {
  auto store = std::make_shared<RulesStore>();
  if (!ReadPJCache(path, *store)) return nullptr;
  return std::make_shared<PJDataReader>(store);
}

PJDataReader::PJDataReader(std::shared_ptr<const RulesStore> store) : store_(std::move(store)) {}

void PJDataReader::setCurrentUser(const torvic::ADObject& user, const std::string& principal,
                                  const std::string& gid) {
  groups_.clear();
  localGroups_.clear();
  name_ = principal;
  dn_.clear();
  if (principal == ALL_USERS) {
    kind_ = ALL;
  } else if (!user.isNull()) {
    kind_ = DIRECTORY;
    dn_ = LowerDn(user.dn());
    torvic::ADObject copy = user;
    if (copy.attributeExists(TORVIC_GROUPS, true))
      for (const std::string& g : copy[TORVIC_GROUPS]) groups_.push_back(LowerDn(g));
  } else {
    kind_ = LOCAL;
    localGroups_ = LocalGroupsOf("/etc/group", principal, gid);
  }
}

std::vector<PJDataReader::Held> PJDataReader::applicable() const {
  std::vector<Held> out;
  if (!store_ || kind_ == NONE) return out;
  for (const PJAssignment& a : store_->assignments) {
    const PJRoleDef* role = store_->role(a.roleDn);
    if (role == nullptr) continue;
    std::string computerRole;
    if (!ScopeApplies(*store_, a, computerRole)) continue;
    bool match = false;
    switch (kind_) {
      case ALL:
        match = true;
        break;
      case DIRECTORY:
        if (a.ptype == "a") {
          match = true;
        } else if (a.ptype == "u" || a.ptype == "g" || a.ptype.empty()) {
          std::string m = LowerDn(a.member);
          match = m == dn_;
          for (const std::string& g : groups_) match = match || m == g;
        }
        break;
      case LOCAL:
        if (a.ptype == "x") {
          match = true;
        } else if (a.ptype == "#") {
          match = a.member == name_ + kLocalSuffix;
        } else if (a.ptype == "%") {
          for (const std::string& g : localGroups_) match = match || a.member == g;
        }
        break;
      case NONE:
        break;
    }
    if (match) out.push_back(Held{&a, role, computerRole});
  }
  return out;
}

std::vector<PJDataReader::Held> PJDataReader::inForce() const {
  std::vector<Held> out;
  const time_t t = now();
  for (const Held& h : applicable())
    if (InForce(*h.assignment, *h.role, t)) out.push_back(h);
  return out;
}

torvic::ADObjectList PJDataReader::getRolesForUser() const {
  torvic::ADObjectList out;
  torvic::ADObject header{std::string()};
  header["version"] = store_ ? store_->version : 0;
  header["offline"] = false;
  out.insert(header);
  if (!store_) return out;
  std::vector<const PJRoleDef*> held;
  std::set<std::string> seen;
  for (const Held& h : applicable()) {
    const PJAssignment& a = *h.assignment;
    torvic::ADObject r = Record("a");
    r["timebox"] = h.role->timebox.empty() ? std::string(kTimeBoxBytes, '\xff') : h.role->timebox;
    r["start"] = static_cast<long long>(a.start);
    r["end"] = static_cast<long long>(a.end);
    r["name"] = h.role->name;
    r["description"] = h.role->description;
    r["sysrights"] = h.role->sysrights;
    r["rsh"] = h.role->rsh;
    r["visible"] = h.role->visible ? 1 : 0;
    r["principal"] = PrincipalText(a);
    r["principal_type"] = a.ptype;
    if (!h.computerRole.empty()) r["computer_role"] = h.computerRole;
    out.insert(r);
    if (seen.insert(LowerDn(h.role->dn)).second) held.push_back(h.role);
  }
  for (const PJRoleDef* role : held) {
    std::set<std::string> done;
    auto emit = [&](const std::string& dn) {
      const PJRightDef* right = store_->right(dn);
      // A right linked twice is listed once.
      if (right != nullptr && done.insert(LowerDn(dn)).second)
        AddRightRecord(out, *right, role->name);
    };
    if (!role->envDn.empty()) {
      auto env = store_->envs.find(LowerDn(role->envDn));
      if (env != store_->envs.end())
        for (const std::string& dn : env->second.commands) emit(dn);
    }
    for (const std::string& dn : role->rights) emit(dn);
  }
  return out;
}

bool PJDataReader::getSysRights(unsigned int& rights, bool& visible, bool) const {
  rights = SYSRIGHTS_MERGE_START;
  visible = false;
  if (!store_) return false;
  for (const Held& h : inForce()) {
    rights = MergeSysRights(rights, h.role->sysrights);
    visible = visible || h.role->visible;
  }
  return true;
}

bool PJDataReader::pamAppOk(const std::string& service) const {
  if (!store_) return false;
  for (const Held& h : inForce()) {
    for (const std::string& dn : h.role->rights) {
      const PJRightDef* right = store_->right(dn);
      if (right == nullptr || (right->operation & RIGHT_KIND_MASK) != RIGHT_PAM) continue;
      const std::string& app = right->app;
      if (app == "*" || app == service || fnmatch(app.c_str(), service.c_str(), 0) == 0)
        return true;
    }
  }
  return false;
}

bool PJDataReader::isSandboxed() const {
  std::vector<Held> held = inForce();
  if (held.empty()) return false;
  for (const Held& h : held)
    if (h.role->sysrights & SYSRIGHT_NORMAL_SHELL) return false;
  return true;
}

}  // namespace brulo
