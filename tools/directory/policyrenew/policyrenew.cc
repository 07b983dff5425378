// policyrenew: has the running idlinkd refresh group policy now, the
// computer's, the calling user's, or both.
#include <getopt.h>
#include <libgen.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_main.h"
#include "ulmo/torvic_exception.h"
#include "zolt/setting.h"

using torvic::Logger;

namespace {

const char kLogger[] = "policyrenew";
bool g_verbose = false;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

// Logged at DEBUG (and again at ERROR when asked), then written.
void Say(std::ostream& out, const std::string& line, bool error = false) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line.c_str());
  if (error) TORVIC_LOG(toolLogger(), Logger::ERROR, "%s", line.c_str());
  out << line << std::endl;
}

void printUsage(const char* name) {
  Say(std::cout, std::string("usage: ") + name + " [options]");
  Say(std::cout, "options:");
  Say(std::cout, "  -T, --target <Computer | User>");
  Say(std::cout, "                     Only refresh the computer or user policy (default both).");
  Say(std::cout, "  -V, --verbose      Print debugging diagnostics to stderr.");
  Say(std::cout, "  -v, --version      Print version information.");
  Say(std::cout, "  -h, --help         Print this help text.");
}

// The exit code of a policy status.
int ExitCode(int status) {
  switch (status) {
    case 0: return ERR_COMMON::SUCCESS;
    case 1: return ERR_COMMON::BIND_DOMAIN_FAILED;
    case 2: return ERR_COMMON::FETCH_DISTINGUISH_NAME_FAILED;
    case 3: return ERR_POLICYRENEW::GP_NOT_READY;
    case 4: return ERR_POLICYRENEW::INVALID_VAZTYPE;
    case 5: return ERR_POLICYRENEW::NO_MACHINE_BINDING;
    case 6: return ERR_COMMON::CREDENTIALS_NOT_FOUND;
    case 7: return ERR_COMMON::CREDENTIALS_EXPIRED;
    case 8: return ERR_COMMON::CLOCK_SKEW_ERROR_BETWEEN;
    case 9: return ERR_POLICYRENEW::LDAP_SASL_INTERNAL_ERROR;
    case 10: return ERR_POLICYRENEW::FREE_DISK_SPACE_TOO;
    default: return ERR_COMMON::OTHER_MISC_ERRORS;
  }
}

// One refresh: its text, or the failure's status (the other refresh goes
// on whatever this one gives).
template <class Call>
void Refresh(const char* what, Call call, int* status) {
  Say(std::cerr, std::string("Refreshing ") + what + " Policy...");
  try {
    Say(std::cerr, call());
  } catch (const torvic::SystemException& e) {
    *status = e.rc();
    Say(std::cerr, e.what());
  } catch (const std::exception& e) {
    *status = 12;
    Say(std::cerr, std::string(what) + " Policy Refresh Failed: " + e.what());
  }
}

int Run(int argc, char** argv) {
  std::string base = argv[0];
  base = basename(&base[0]);
  bool computer = false, user = false;
  static const struct option kLong[] = {
      {"target", required_argument, nullptr, 'T'}, {"verbose", no_argument, nullptr, 'V'},
      {"version", no_argument, nullptr, 'v'},      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "vVT:h", kLong, nullptr)) != -1) {
    switch (c) {
      case 'T':
        if (strcasecmp(optarg, "User") == 0) {
          user = true;
        } else if (strcasecmp(optarg, "Computer") == 0) {
          computer = true;
        } else {
          printUsage(base.c_str());
          return ERR_COMMON::USAGE_ERROR;
        }
        break;
      case 'V':
        g_verbose = true;
        break;
      case 'v':
        Say(std::cout, "Ostrel 5.7.0-209");
        return 0;
      case 'h':
        printUsage(base.c_str());
        return ERR_COMMON::USAGE_ERROR;
      default:
        Say(std::cout, std::string("Either an invalid option or a missing argument for the "
                                   "option ") +
                           argv[optind - 1]);
        printUsage(base.c_str());
        return ERR_COMMON::USAGE_ERROR;
    }
  }

  torvic::Props(false, false);
  if (!zolt::joined()) {
    Say(std::cerr, "Machine not joined to any domain.", true);
    return ERR_COMMON::MACHINE_NOT_JOINED;
  }
  switch (GetIdlinkdStatus()) {
    case IDLINKD_DISCONNECTED:
    case IDLINKD_ACCOUNT_NOT_FOUND:
    case IDLINKD_ACCOUNT_DISABLED:
      Say(std::cerr, "Machine is running disconnect mode.", true);
      return ERR_COMMON::IDLINKD_RUNNING_DISCONNECTED_MODE;
    case IDLINKD_DOWN:
      Say(std::cerr, "idlinkd is not running.");
      return ERR_COMMON::IDLINKD_NOT_RUNNING;
    default:
      break;
  }
  if (!computer && !user) computer = user = true;
  std::string userName;
  if (user) {
    struct passwd* pw = getpwuid(geteuid());
    if (pw == nullptr) {
      Say(std::cerr, "Cannot determine user name.");
      return ERR_COMMON::AD_USER_NOT_FOUND;
    }
    userName = pw->pw_name;
  }

  int status = 0;
  std::unique_ptr<torvic::LocalRpcSession> session;
  try {
    session.reset(new torvic::LocalRpcSession(torvic::LEGACY_SOCKET_PATH, false, false));
    // The daemon updates a policy only for a caller whose identity it knows.
    session->authenticateProcess();
    if (g_verbose) Say(std::cerr, "session opened");
    if (computer) Refresh("Computer", [&] { return session->updateMachinePolicy(); }, &status);
    if (user) Refresh("User", [&] { return session->updateUserPolicy(userName); }, &status);
    if (status == 8)
      Say(std::cerr,
          "Time will be synchronized by idlinkd. Please wait for a few seconds and re-run this "
          "command again.");
    session.reset();
    return ExitCode(status);
  } catch (const std::exception& e) {
    session.reset();
    Say(std::cerr, std::string("Communication error: ") + e.what());
    if (g_verbose) Say(std::cerr, std::string("sessions could not be opened: ") + e.what());
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
}

}  // namespace

// An exception outside the guarded calls ends the tool like any other.
int main(int argc, char** argv) { return RunToolMain(kLogger, Run, argc, argv); }
