// The command test (-t): may each named user run one command line through
// rolerun and in the restricted shell, as whom and how.
#include <stdio.h>

#include "tools/directory/rolestat/report_text.h"
#include "tools/directory/rolestat/reports.h"

namespace {

std::string RunAsShown(const std::string& entry) {
  return entry == "$" || entry == "*" ? "self" : entry;
}

void TestOne(const std::string& user, const std::string& command) {
  printf("Testing: User = %s command = %s\n", user.c_str(), command.c_str());
  brulo::BruloInterfacePtr rules = brulo::BruloInterface::GetPtr(user, false);
  if (!rules) {
    Error("Unable to obtain a Pallidor interface for %s", user.c_str());
    return;
  }
  const std::string program = command.substr(0, command.find_first_of(" \t\n"));
  brulo::CommandProperties props;
  std::string role;
  std::vector<std::string> runAs;
  if (rules->checkRolerunCommand(command, program, props, "", role, true, true, nullptr) &&
      (props.doRunAs(runAs), !runAs.empty())) {
    printf("User %s can run the command as '%s' via rolerun, authentication %s be required, "
           "noexec mode is %s\n",
           user.c_str(), RunAsShown(runAs[0]).c_str(), props.authRequired() ? "will" : "will not ",
           props.noExec() ? "on" : "off");
  } else {
    printf("User %s is not allowed to run the command via rolerun\n", user.c_str());
  }
  role.clear();
  std::string message;
  runAs.clear();
  if (rules->checkRshCommand(command, program, props, "", role, message, true, true, 0, false,
                             nullptr) &&
      (props.shRunAs(runAs), !runAs.empty())) {
    printf("User %s can run the command in restricted environment.  The command will execute as "
           "'%s', noexec mode is %s\n",
           user.c_str(), RunAsShown(runAs[0]).c_str(), props.noExec() ? "on" : "off");
  } else {
    printf("User %s is not allowed to run the command in restricted environment\n", user.c_str());
  }
}

}  // namespace

int TestCommand(const std::string& command, const std::vector<std::string>& names) {
  if (command.empty() || command[0] != '/') {
    Error("Command must include full path to the binary");
    return 7;
  }
  for (const std::string& user : names) {
    try {
      TestOne(user, command);
    } catch (const std::exception& e) {
      fflush(stdout);
      Error("Error while testing command: %s", e.what());
    }
  }
  return 0;
}
