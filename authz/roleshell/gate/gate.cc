// The command gate: whether the user's rules allow an external command in
// the current role, and the vector that runs it through rolerun or
// roleedit; and the role watch before each prompt.
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "authz/brulo/brulo_interface.h"
#include "command_log.h"
#include "gate.h"
#include "gate_state.h"
#include "output.h"
#include "platform/libmirx/logger.h"

namespace {

brulo::BruloInterfacePtr brulo_interface_ptr;

torvic::LoggerPtr Log() { return torvic::getLogger("pj.roleshell"); }

#define GATE_LOG(LEVEL, ...) TORVIC_LOG(Log(), torvic::Logger::LEVEL, __VA_ARGS__)

const char kDenyReason[] = "brulo checking returned false, user is not allowed to use this command or runas";
const char kRoleedit[] = "/usr/bin/roleedit";

bool IsSelf(const std::string& runAs) { return runAs == "$" || runAs == "*"; }

char* Copy(const std::string& s) {
  char* p = strdup(s.c_str());
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The login name of the real user id, or empty (errno kept).
std::string LoginName() {
  errno = 0;
  struct passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_name == nullptr || pw->pw_name[0] == '\0') {
    if (errno == 0) errno = ENOENT;
    return std::string();
  }
  return pw->pw_name;
}

// Steps of the decision after the rules are known to be enabled; throws
// what the rules library throws.
void Decide(const std::string& path, const std::string& text, struct gate_answer* answer) {
  brulo::BruloInterfacePtr rules = *get_brulo_interface();
  brulo::CommandProperties props;
  std::string role = current_role_name, message;
  const bool found = rules->checkRshCommand(text, path, props, std::string(), role, message, true,
                                            true, 0, true, nullptr);
  if (role != current_role_name) {
    GATE_LOG(DEBUG, "check_command: change role to %s\n", role.c_str());
    brulo::ChangeRole(role.c_str());
  }
  const std::string mfa = props.authCloud() ? "true" : "false";
  if (found) {
    std::vector<std::string> runAsList;
    props.shRunAs(runAsList);
    if (runAsList.empty()) return;
    const std::string first = runAsList[0];
    GATE_LOG(DEBUG, "Allowed: %s Command: %s User: %s. MFA required: %s", "True", text.c_str(),
             first.c_str(), props.authCloud() ? "True" : "False");
    const bool edit = path == kRoleedit && !IsSelf(first);
    std::string program, runAsText = first;
    if (edit) {
      program = kRoleedit;
    } else {
      program = brulo::BruloInterface::RolerunLocation();
      if (program.size() > 511) program.resize(511);
      if (IsSelf(first)) {
        // Resolved before anything is reported: a command that cannot run
        // is refused, not granted.
        runAsText = LoginName();
        if (runAsText.empty()) {
          GATE_LOG(ERROR, "Failed to get current username for command: %s Error: %s",
                   text.c_str(), strerror(errno));
          ATRoleshellDenied(rules->user(), path, text, kDenyReason, mfa);
          log_denial(text.c_str());
          return;
        }
      }
    }
    const std::string user = rules->user();
    ATRoleshellGranted(user, path, text, IsSelf(first) ? user : first, role,
                       props.getCmdEnvStr(), mfa);
    std::string opid = std::to_string(static_cast<int>(props.operation()));
    if (opid.size() > 127) opid.resize(127);
    const std::string roleText = current_role_name;
    GATE_LOG(DEBUG, "Invoking %s for command: %s -u %s -o %s -R %s", edit ? "roleedit" : "rolerun",
             program.c_str(), runAsText.c_str(), opid.c_str(), roleText.c_str());
    answer->program = Copy(program);
    answer->runas = Copy(runAsText);
    answer->opid = Copy(opid);
    answer->role = Copy(roleText);
    answer->roleedit = edit;
    answer->noexec = props.noExec();
    log_allowed(text.c_str(), runAsText.c_str());
    answer->allowed = 1;
    return;
  }
  if (!message.empty()) gate_error("Failed to check command:  " + message + "\n");
  GATE_LOG(DEBUG, "Command not allowed: %s", text.c_str());
  ATRoleshellDenied(rules->user(), path, text, kDenyReason, mfa);
  log_denial(text.c_str());
}

}  // namespace

std::string current_role_name;
std::vector<std::string> known_good_roles;
std::vector<std::string> known_bad_roles;
int first_role_check = 1;

brulo::BruloInterfacePtr* get_brulo_interface() {
  if (!brulo_interface_ptr) brulo_interface_ptr = brulo::BruloInterface::GetPtr(std::string(), false);
  return &brulo_interface_ptr;
}

std::string event_user_name() {
  try {
    return (*get_brulo_interface())->user();
  } catch (const std::exception&) {
  }
  char buffer[128];
  return get_user_name(buffer, sizeof buffer);
}

void gate_error(const std::string& text) {
  outfmt(&errout, "%s", text.c_str());
  flushout(&errout);
}

void gate_output(const std::string& text) { outfmt(&output, "%s", text.c_str()); }

extern "C" void gate_answer_free(struct gate_answer* answer) {
  free(answer->program);
  free(answer->runas);
  free(answer->opid);
  free(answer->role);
  answer->program = answer->runas = answer->opid = answer->role = nullptr;
}

extern "C" void gate_decide(const char* cmdpath, char* const* argv, int argc,
                            struct gate_answer* answer) {
  *answer = gate_answer{};
  std::string text;
  try {
    text = cmdpath;
    for (int i = 1; i < argc; ++i) {
      text += ' ';
      text += argv[i];
    }
    GATE_LOG(DEBUG, "checking command: %s", text.c_str());
  } catch (const std::exception&) {
    return;
  }
  try {
    if (!brulo::BruloInterface::Enabled()) {
      gate_error("Pallidor is disabled, unable to check command.\n");
      GATE_LOG(DEBUG, "Pallidor is disabled, unable to check command\n");
      return;
    }
    Decide(cmdpath, text, answer);
  } catch (const std::exception& e) {
    gate_answer_free(answer);
    *answer = gate_answer{};
    try {
      gate_error("Failed checking if command " + text + " is permitted. Error: " + e.what() + "\n");
      GATE_LOG(DEBUG, "Failed checking if command %s is permitted: %s\n", text.c_str(), e.what());
    } catch (...) {
    }
  } catch (...) {
    gate_answer_free(answer);
    *answer = gate_answer{};
  }
}

extern "C" void gate_check_roles(void) {
  std::vector<std::string> good, bad;
  try {
    brulo::GetGoodRoles(good);
    brulo::GetBadRoles(bad, std::string(), true);
  } catch (const std::exception& e) {
    GATE_LOG(ERROR, "Failed to check user's roles. Error: %s\n", e.what());
    flushout(&errout);
    return;
  }
  try {
    auto fresh = [](const std::vector<std::string>& now, const std::vector<std::string>& known) {
      std::vector<std::string> out;
      for (const std::string& r : now)
        if (std::find(known.begin(), known.end(), r) == known.end()) out.push_back(r);
      return out;
    };
    const std::vector<std::string> newGood = fresh(good, known_good_roles);
    const std::vector<std::string> newBad = fresh(bad, known_bad_roles);
    if (!newGood.empty() && first_role_check == 0) {
      gate_output("The following roles are now available:\n");
      for (const std::string& r : newGood) gate_output("  " + r + "\n");
    }
    if (!newBad.empty() && first_role_check == 0) {
      gate_output("The following roles are now unavailable:\n");
      for (const std::string& r : newBad) gate_output("  " + r + "\n");
    }
    if (!current_role_name.empty() &&
        std::find(bad.begin(), bad.end(), current_role_name) != bad.end()) {
      if (good.empty()) {
        gate_output("The current role has become unavailable, and no other roles are available.\n");
      } else {
        gate_output("The currently active role (" + current_role_name +
                    ") has become unavailable, switching to None\n");
        brulo::ChangeRole(nullptr);
      }
    }
    known_good_roles = good;
    known_bad_roles = bad;
    first_role_check = 0;
  } catch (const std::exception& e) {
    GATE_LOG(ERROR, "Failed to check user's roles. Error: %s\n", e.what());
  }
}
