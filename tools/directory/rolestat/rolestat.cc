// rolestat: which authorization rules apply to users on this computer (roles,
// PAM rights, command rights, computer roles), as tables or a scriptable
// dump, or a test of one command line against them. A caller who is not
// root sees only himself.
#include <getopt.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/client_common/directory/dir_audit_trail.h"
#include "platform/libmirx/ipc_connect.h"
#include "tools/directory/rolestat/report_text.h"
#include "tools/directory/rolestat/reports.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace {

const char kVersion[] = "Ostrel 5.7.0-209";
const char kAllUsers[] = "all users";
const char kOthersRefused[] = "Only root may view other user's settings";

const char* const usage[] = {
    "usage: rolestat [user] [options]",
    " ",
    "  user                 Include settings for the specified user, if a user",
    "                       is not specified then the current user is used.",
    "                       Multiple users may be specified with space as",
    "                       delimiter.",
    "options:",
    "  --commands, -c       Display commands which the user is allowed to run.",
    "  --pam, -p            Display PAM applications the user is allowed to use.",
    "  --roles, -r          Display a list of roles that apply.",
    "  --computer-role, -C  Display the computer role of the user for this computer,",
    "                       can only be used by root and will display all the computer",
    "                       roles if no user specified.",
    "  --verbose, -V        Enable verbose output, includes extra information.",
    "  --all, -A            Enable all verbose output, includes all extra",
    "                       information (implies -V).",
    "  --version, -v        Display version information.",
    "  --diag, -d           Enable diagnostic output (implies -V).",
    "  --format, -f         Produce scriptable output.",
    "  --test, -t <command> Test command against current permissions.",
    "  --help, -h           Output this usage statement.",
    " ",
    nullptr,
};

[[noreturn]] void UsageExit(int status) {
  for (const char* const* line = usage; *line != nullptr; ++line) puts(*line);
  fflush(stdout);
  exit(status);
}

[[noreturn]] void ShowVersion() {
  printf("rolestat (%s)\n", kVersion);
  fflush(stdout);
  exit(0);
}

}  // namespace

std::string GetCmdOptionsString(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) out += " ";
    out += argv[i];
  }
  return out.empty() ? "(none)" : out;
}

int main(int argc, char** argv) {
  // Taken before getopt_long reorders the arguments.
  const std::string commandLine = GetCmdOptionsString(argc, argv);
  const uid_t uid = getuid();
  std::string currentUser;
  struct passwd* entry = getpwuid(uid);
  if (entry != nullptr && entry->pw_name != nullptr && entry->pw_name[0] != '\0') {
    currentUser = entry->pw_name;
  } else if (uid == 0) {
    currentUser = "root";
  } else {
    Error("Failed to get current user.");
    return 2;
  }

  static const struct option kLong[] = {
      {"commands", no_argument, nullptr, 'c'}, {"pam", no_argument, nullptr, 'p'},
      {"roles", no_argument, nullptr, 'r'},    {"computer-role", no_argument, nullptr, 'C'},
      {"verbose", no_argument, nullptr, 'V'},  {"all", no_argument, nullptr, 'A'},
      {"version", no_argument, nullptr, 'v'},  {"diag", no_argument, nullptr, 'd'},
      {"format", no_argument, nullptr, 'f'},   {"test", required_argument, nullptr, 't'},
      {"help", no_argument, nullptr, 'h'},     {nullptr, 0, nullptr, 0}};
  bool commands = false, pam = false, roles = false, version = false, test = false,
       format = false, computerRoles = false;
  std::string testCommand;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "cpgvVAdhrt:fC", kLong, nullptr)) != -1) {
    switch (c) {
      case 'c':
        commands = true;
        break;
      case 'p':
        pam = true;
        break;
      case 'r':
        roles = true;
        break;
      case 'C':
        if (uid != 0) {
          Error("Only root may view computer role settings");
          exit(9);
        }
        computerRoles = true;
        break;
      case 'V':
        gVerbose = true;
        break;
      case 'A':
        gVerbose = gVerboseAll = true;
        break;
      case 'v':
        version = true;
        break;
      case 'd':
        gVerbose = gDiag = true;
        break;
      case 'f':
        format = true;
        break;
      case 't':
        test = true;
        testCommand = optarg;
        break;
      case 'h':
        UsageExit(0);
      default:
        UsageExit(7);
    }
  }
  std::vector<std::string> names(argv + optind, argv + argc);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  if (!names.empty() && uid != 0 && (names.size() > 1 || names[0] != currentUser)) {
    Error("%s", kOthersRefused);
    Error("Use rolestat with no username options to view your settings");
    try {
      (void)SetAuditTrailEvent("Quorvane Kelvaron", "rolestat", 3001, nullptr, nullptr,
                               currentUser.c_str(), nullptr, nullptr,
                               static_cast<uint64_t>(getpid()), AT_UTF8STRING,
                               commandLine.c_str(), AT_UTF8STRING, kOthersRefused, 0);
    } catch (const torvic::SystemException& e) {
      Error("Caught unexpected excption when running rolestat: %s", e.what());
    }
    return 9;
  }
  if (version) ShowVersion();
  if (!roles && !pam && !commands && !computerRoles && !test) roles = pam = commands = true;
  if (names.empty()) names.push_back(computerRoles ? kAllUsers : currentUser);
  if (test) return TestCommand(testCommand, names);

  try {
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    session.authenticateProcess();
    for (const std::string& name : names) {
      torvic::ADObject user = session.getUserObj(name, torvic::CHECK_AD_FIRST | torvic::UNIX_ONLY);
      if (!user.isNull()) {
        RulesPtr rules = brulo::BruloInterface::GetPtr(user, false);
        OutputBruloInfo(rules, false, commands, pam, roles, format, computerRoles);
      } else if (struct passwd* local = getpwnam(name.c_str())) {
        RulesPtr rules = brulo::BruloInterface::GetPtr(local, false);
        OutputBruloInfo(rules, true, commands, pam, roles, format, computerRoles);
      } else if (name == kAllUsers) {
        RulesPtr rules = brulo::BruloInterface::GetPtr(name, false);
        OutputBruloInfo(rules, true, commands, pam, roles, format, true);
      } else {
        fflush(stdout);
        Error("ERROR: No such user named \"%s\"\n", name.c_str());
      }
    }
  } catch (const torvic::IOException&) {
    fflush(stdout);
    Error("Error: idlinkd is unavailable");
    return 2;
  } catch (const std::exception& e) {
    fflush(stdout);
    Error("Error while communicating with Pallidor store: %s", e.what());
    return 6;
  }
  fflush(stdout);
  return 0;
}
