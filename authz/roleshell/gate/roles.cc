// Restricted-shell roles: the lists the role watch compares, the role
// switch with its events, the role listing and usage, the start-up of the
// rules, and the trace logger.
#include <exception>
#include <string>
#include <vector>

#include "command_log.h"
#include "gate.h"
#include "gate_state.h"
#include "output.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "var.h"

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("pj.roleshell"); }

#define ROLE_LOG(LEVEL, ...) TORVIC_LOG(Log(), torvic::Logger::LEVEL, __VA_ARGS__)

const char kVersion[] = "5.7.0-209";
const char kUnknownRole[] = "Unknown or not restricted role";

const char* const roleusage[] = {
    "usage: role <role name> [-l] [-h]\n",
    " \n",
    " -h          Output this help statement.\n",
    " -l          List available roles.\n",
    " <role name> Change to <role name>.\n",
    " \n",
    " Run without arguments to output the currently selected role.\n",
    " \n",
    nullptr,
};

// The user's restricted-shell roles, or none when the rules interface is
// missing (said on the error output).
bool SandboxRoles(std::vector<brulo::RolePtr>& roles) {
  brulo::BruloInterfacePtr* rules = get_brulo_interface();
  if (rules == nullptr || !*rules) {
    gate_error("Cannot open Pallidor store\n");
    return false;
  }
  (*rules)->getRoles(roles);
  return true;
}

void SetPjRole() { setvarsafe("PJROLE", current_role(), VF_EXPORT); }

}  // namespace

namespace brulo {

std::vector<std::string>& GetGoodRoles(std::vector<std::string>& list) {
  std::vector<RolePtr> roles;
  if (!SandboxRoles(roles)) return list;
  for (RolePtr& r : roles)
    if (r->isSandboxed() && !r->isRestricted()) list.push_back(r->strippedname());
  return list;
}

std::vector<std::string>& GetBadRoles(std::vector<std::string>& list, const std::string& suffix,
                                      bool all) {
  std::vector<RolePtr> roles;
  if (!SandboxRoles(roles)) return list;
  for (RolePtr& r : roles)
    if (r->isSandboxed() && r->isRestricted() && (all || r->isEffective()))
      list.push_back(r->strippedname() + suffix);
  return list;
}

void GetRoles(std::vector<std::string>& list, bool withUnavailable, bool expired) {
  ROLE_LOG(DEBUG, "Getting available RSH roles");
  try {
    GetGoodRoles(list);
    if (withUnavailable)
      GetBadRoles(list, expired ? " [not effective/expired]" : " [not effective]", expired);
  } catch (const std::exception& e) {
    gate_error(std::string("Failed to get roles for user. Error: ") + e.what() + "\n");
    ROLE_LOG(DEBUG, "Failed to get roles for user. Error: %s", e.what());
  }
}

bool ChangeRole(const char* role) {
  std::vector<std::string> list;
  GetRoles(list, false, false);
  if (role == nullptr) {
    if (list.empty()) return true;
    current_role_name.clear();
    SetPjRole();
    return false;
  }
  const std::string wanted = role;
  bool known = false;
  for (const std::string& r : list) known = known || r == wanted;
  if (!known) {
    gate_error("Unknown or not restricted role: " + wanted + "\n");
    ATRoleshellRoleChangeFailed(event_user_name(), current_role_name, wanted, kUnknownRole);
    return true;
  }
  bool silent = false;
  try {
    silent = torvic::Props().getBool("roleshell.roleswitch.silent", false);
  } catch (const std::exception&) {
  }
  const std::string previous = current_role_name;
  current_role_name = wanted;
  SetPjRole();
  if (!silent) {
    gate_output("Role changed to: " + wanted + "\n");
    flushout(&output);
  }
  ATRoleshellRoleChanged(event_user_name(), previous, wanted);
  return false;
}

void ListRoles() {
  ROLE_LOG(DEBUG, "Listing available roleshell roles\n");
  std::vector<std::string> list;
  GetRoles(list, true, false);
  for (const std::string& r : list) gate_output(r + "\n");
  flushout(&output);
}

void RoleUsage() {
  for (const char* const* line = roleusage; *line != nullptr; ++line) gate_output(*line);
  flushout(&output);
}

}  // namespace brulo

extern "C" const char* current_role(void) {
  return current_role_name.empty() ? "None" : current_role_name.c_str();
}

extern "C" int gate_change_role(const char* role) {
  try {
    return brulo::ChangeRole(role) ? 1 : 0;
  } catch (const std::exception& e) {
    // Only the rules interface for an event's user name may throw here.
    try {
      gate_error(std::string("Failed to change role. Error: ") + e.what() + "\n");
    } catch (...) {
    }
  } catch (...) {
  }
  return 1;
}

extern "C" void gate_list_roles(void) {
  try {
    brulo::ListRoles();
  } catch (...) {
  }
}

extern "C" void gate_role_usage(void) {
  try {
    brulo::RoleUsage();
  } catch (...) {
  }
}

extern "C" void gate_bruloinit(void) {
  try {
    ROLE_LOG(INFO, "Starting roleshell %s", kVersion);
    if (brulo::BruloInterface::Enabled()) {
      gate_change_role(nullptr);
      return;
    }
    gate_error("Warning: Pallidor is disabled.\n");
    ROLE_LOG(WARN, "Starting roleshell while Pallidor is disabled.");
  } catch (...) {
  }
}

extern "C" void gate_tracelog(const char* text) {
  try {
    torvic::LoggerPtr trace = torvic::getLogger("pj.roleshell.trace");
    if (trace && trace->isLevelEnabled(torvic::Logger::TRACE))
      TORVIC_LOG(trace, torvic::Logger::TRACE, "%s", text);
  } catch (...) {
  }
}
