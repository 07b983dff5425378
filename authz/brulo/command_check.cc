// The command checks of the user rules interface: which command right
// allows a command line for rolerun or the restricted shell.
#include <algorithm>

#include "authz/brulo/brulo_interface.h"
#include "authz/brulo/rules/account_names.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"

namespace brulo {

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("pj.interface"); }

#define TRACE(...) TORVIC_LOG(Log(), torvic::Logger::DEBUG, __VA_ARGS__)

const char* YN(bool b) { return b ? "Yes" : "No"; }

bool UsableByRolerun(RightPtr r) { return r->usableByRolerun(); }
bool UsableByRoleshell(RightPtr r) { return r->usableByRoleshell(); }

void TraceMatch(Command* c) {
  TRACE("Matching command found, operation = %d priority = %d name = %s command = %s desc = %s",
        static_cast<int>(c->operation()), c->props().priority(), c->name().c_str(),
        c->props().command().c_str(), c->description().c_str());
}

// Sorts the matches by priority and copies the winner's properties.
bool Choose(std::vector<Command*>& matches, CommandProperties& result, const std::string& command) {
  if (matches.empty()) {
    TRACE("No matching command found for %s, failing command check.", command.c_str());
    return false;
  }
  Command::Sort(matches);
  result = matches[0]->props();
  TRACE("%d matches found, command with operation id: %d chosen due to highest priority: %d",
        static_cast<int>(matches.size()), static_cast<int>(matches[0]->operation()),
        matches[0]->props().priority());
  return true;
}

}  // namespace

bool BruloInterface::isSelf(const std::string& runAs) {
  if (user_.empty()) return false;
  const std::string field = runAs.substr(0, runAs.find(':'));
  bool self = field == user_;
  if (!self && !field.empty() && field[0] == '#') self = getUserName(field) == user_;
  TRACE("Checking isSelf, self(%s) %s %s", user_.c_str(), self ? "=" : "!=", runAs.c_str());
  return self;
}

bool BruloInterface::checkRolerunCommand(const std::string& command, const std::string& program,
                                         CommandProperties& result, const std::string& runAs,
                                         std::string& role, bool applyRestrictions,
                                         bool useCache, bool* digestChecked) {
  TRACE("Checking rolerun command: %s applyRestrictions: %s useCache: %s user: %s",
        command.c_str(), YN(applyRestrictions), YN(useCache), user_.c_str());
  const bool self = isSelf(runAs);
  std::vector<RightPtr> candidates;
  if (applyRestrictions)
    getEffectiveRights(candidates, UsableByRolerun);
  else
    getRights(candidates, UsableByRolerun);
  std::vector<Command*> matches;
  std::vector<RightPtr> matchedRights;
  for (RightPtr& r : candidates) {
    Command* c = Command::FromRightPtr(r);
    if (c == nullptr || !c->match(1, command, program, runAs, self, digestChecked)) continue;
    TraceMatch(c);
    if (c->props().negated()) {
      TRACE("Command match is a negation, ceasing search");
      matches.clear();
      break;
    }
    matches.push_back(c);
  }
  if (!Choose(matches, result, command)) return false;
  std::vector<RolePtr> roles;
  matches[0]->getRoles(roles);
  if (!roles.empty()) role = roles[0]->name();
  return true;
}

bool BruloInterface::checkRshCommand(const std::string& command, const std::string& program,
                                     CommandProperties& result, const std::string& runAs,
                                     std::string& role, std::string& message,
                                     bool applyRestrictions, bool useCache, uint32_t opid,
                                     bool selectRole, bool* digestChecked) {
  TRACE("Checking restricted environment command: %s role: %s opid: %d applyRestrictions: %s "
        "useCache: %s user: %s selectRole: %s",
        command.c_str(), role.empty() ? "All" : role.c_str(), static_cast<int>(opid),
        YN(applyRestrictions), YN(useCache), user_.c_str(), YN(selectRole));
  bool pass1Done = selectRole && role.empty();
  bool pass2Done = !selectRole;
  std::vector<Command*> pass1, pass2;
  std::string selected;

  if (!role.empty()) {
    std::vector<RolePtr> roles;
    if (applyRestrictions)
      getEffectiveRoles(roles);
    else
      getRoles(roles);
    RolePtr named = Role::Find(roles, role);
    if (!named) {
      TRACE("Role: %s not found", role.c_str());
      return false;
    }
    if (!named->isSandboxed()) {
      TRACE("Role: %s is not sandboxed", role.c_str());
      return false;
    }
  }

  std::vector<RightPtr> candidates;
  if (applyRestrictions)
    getEffectiveRights(candidates, UsableByRoleshell);
  else
    getRights(candidates, UsableByRoleshell);
  const bool self = isSelf(runAs);
  for (RightPtr& r : candidates) {
    Command* c = Command::FromRightPtr(r);
    if (c == nullptr || (opid != 0 && opid != c->operation()) ||
        !c->match(2, command, program, runAs, self, digestChecked))
      continue;
    TraceMatch(c);
    const bool inRsh = c->isAddedToRshRole();
    if (!pass1Done) {
      if ((role.empty() && !inRsh) || (!role.empty() && !c->isInRole(role))) {
        TRACE("Pass1: Command is not in role, reject.");
      } else if (c->props().negated()) {
        TRACE("Pass1: Command match is a negation, ceasing search");
        pass1.clear();
        pass1Done = true;
      } else {
        pass1.push_back(c);
      }
    }
    if (!pass2Done) {
      if (!inRsh) {
        TRACE("Pass2: Command is not in roleshell role, reject.");
      } else if (c->props().negated()) {
        TRACE("Pass2: Command match is a negation, ceasing search");
        pass2Done = true;
      } else {
        std::vector<RolePtr> owners;
        c->getRoles(owners);
        if (owners.empty()) {
          TRACE("Pass2: Command have no role, reject.");
        } else if (owners.size() > 1) {
          TRACE("Pass2: Command have ambiguous role, ceasing search");
          pass2Done = true;
        } else if (!selected.empty() && owners[0]->name() != selected) {
          TRACE("Pass2: Command have different role: %s, ceasing search",
                owners[0]->name().c_str());
          pass2Done = true;
          message = kMultipleRoles;
        } else {
          pass2.push_back(c);
          if (selected.empty()) {
            selected = owners[0]->name();
            TRACE("Pass2: Selected role: %s", selected.c_str());
          }
        }
      }
      if (pass2Done) {
        pass2.clear();
        selected.clear();
      }
    }
    if (pass1Done && pass2Done) break;
  }

  std::vector<Command*>* chosen = &pass1;
  if (selectRole && (role.empty() || pass1.empty())) {
    chosen = &pass2;
    if (!pass2.empty() && !selected.empty()) role = selected;
  }
  return Choose(*chosen, result, command);
}

bool BruloInterface::checkCommand(const std::string& command, const std::string& program,
                                  bool applyRestrictions, bool useCache) {
  CommandProperties props;
  std::string role, message;
  if (checkRolerunCommand(command, program, props, "", role, applyRestrictions, useCache,
                          nullptr))
    return true;
  role.clear();
  return checkRshCommand(command, program, props, "", role, message, applyRestrictions,
                         useCache, 0, false, nullptr);
}

bool BruloInterface::isSandboxed(bool flag, bool) {
  if (local_) return false;
  torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
  return session.bruloIsSandboxed(user_, flag);
}

std::string BruloInterface::RolerunLocation() {
  return torvic::Props(false, false).getProperty(torvic::PN::PJ_ROLERUN_LOCATION,
                                                 "/usr/bin/rolerun");
}

std::string BruloInterface::RoleshellLocation() {
  return torvic::Props(false, false).getProperty(torvic::PN::PJ_ROLESHELL_LOCATION,
                                                 "/usr/bin/roleshell");
}

}  // namespace brulo
