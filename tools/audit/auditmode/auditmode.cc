// auditmode's run: settings, options and the choice of the action, the root
// check, the lock, the fallback shell, the action and the status report.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "audit_tool_paths.h"
#include "auditmode.h"
#include "cli_common.h"
#include "ravlo/host_facts.h"
#include "ravlo/host_paths.h"
#include "ravlo/installation_identity.h"
#include "ravlo/shell_inventory.h"
#include "zolt/error_util.h"

namespace auditmode {

namespace {

enum class Action {
  NONE, QUERY, HELP, ENABLE_SESSIONS, DISABLE_SESSIONS, ENABLE_COMMAND, DISABLE_COMMAND, DISABLE_ALL,
  ENABLE_ALL, QUERY_COMMAND, SET_INSTALLATION, CONTINUE_WITHOUT_DAEMON, HANG_WITHOUT_DAEMON, SUSPEND, RESUME,
};
enum { OPT_CONTINUE = 256, OPT_HANG };

const struct option kLongOptions[] = {
    {"enable", no_argument, nullptr, 'e'},
    {"disable", no_argument, nullptr, 'd'},
    {"query", no_argument, nullptr, 'q'},
    {"command", required_argument, nullptr, 'c'},
    {"all-commands", no_argument, nullptr, 'a'},
    {"suspend", no_argument, nullptr, 's'},
    {"resume", no_argument, nullptr, 'r'},
    {"installation", required_argument, nullptr, 'i'},
    {"verbose", no_argument, nullptr, 'V'},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"sesswrapContWithoutAuditsvcd", no_argument, nullptr, OPT_CONTINUE},
    {"sesswrapHangWithoutAuditsvcd", no_argument, nullptr, OPT_HANG},
    {nullptr, 0, nullptr, 0},
};

void FreeSettings() {
  delete gSettings;
  gSettings = nullptr;
}

[[noreturn]] void UsageExit() {
  std::cout << "usage: auditmode [options]\n"
               "options:\n"
               "  --installation, -i      Sets the Varmont installation to which this Varmont agent is bound.\n"
               "  --enable, -e            Enable Varmont.\n"
               "                          Use this option by itself to audit login sessions,\n"
               "                          or use with -c to audit a specific command.\n"
               "  --disable, -d           Disable Varmont.\n"
               "                          Use this option by itself to disable auditing of login sessions,\n"
               "                          or use with the -c option to disable auditing of a specific command,\n"
               "                          or use with the -a option to disable auditing of all commands.\n"
               "  --query, -q             Reports whether Varmont is enabled or disabled.\n"
               "                          (This is the default option if no option is specified.)\n"
               "  --command, -c           Full path name to a specific command.\n"
               "                          Use with -e or -d to enable or disable auditing of a specific command.\n"
               "                          Use with -q to query the auditing status of a command.\n"
               "  --all-commands, -a      Use with -d to disable auditing of all commands.\n"
               "  --suspend, -s           Suspend Varmont command auditing\n"
               "  --resume, -r            Resume Varmont command auditing\n"
               "  --verbose, -V           Verbose output.\n"
               "  --version, -v           Output version information.\n"
               "  --help, -h              Output this usage statement.\n"
               " "
            << std::endl;
  ReleaseLock();
  FreeSettings();
  exit(1);
}

[[noreturn]] void VersionExit() {
  std::cout << "auditmode (" << audittool::PRODUCT_VERSION << ")" << std::endl;
  ReleaseLock();
  FreeSettings();
  exit(0);
}

[[noreturn]] void ObsoleteOptionExit() {
  std::cout << "Varmont no longer supports auditing shells using symbolic links.\n"
            << "Please use " << "NSS" << " module (auditmode -e) instead." << std::endl;
  ReleaseLock();
  exit(1);
}

void CheckOptions(Action current) {
  if (current == Action::NONE) return;
  std::cerr << "Error: multiple action are not allowed.\n" << std::endl;
  UsageExit();
}

// The refusal's event of an action, as the root check sends it.
void RefusalEvent(Action action, const std::string& command, const std::string& error) {
  switch (action) {
    case Action::ENABLE_SESSIONS: VNAuditTrail(EV_ENABLE_FAILED, error, ""); break;
    case Action::ENABLE_COMMAND: VNAuditTrail(EV_ENABLE_FAILED, error, command); break;
    case Action::DISABLE_SESSIONS: VNAuditTrail(EV_DISABLE_FAILED, error, ""); break;
    case Action::DISABLE_COMMAND: VNAuditTrail(EV_DISABLE_FAILED, error, command); break;
    case Action::DISABLE_ALL: VNAuditTrail(EV_DISABLE_FAILED, error, "all commands"); break;
    default: break;
  }
}

int StatusReport() {
  zolt::LoggerPtr logger = Logger();
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Query audit daemon status.");
  bool wantList = false;
  try {
    zolt::AdGuid policy = GetCurrentInstallationGuid();
    if (!policy.isNull()) {
      brisca::InstallationInfo installation(policy);
      installation.Load();
      std::cout << "This machine has been configured through group policy to use installation '"
                << installation.GetName() << "'" << std::endl;
    } else {
      std::string id = GetCurrentInstallationId(ravlo::DATA_DIR);
      if (!id.empty()) {
        brisca::InstallationInfo installation(id);
        installation.Load();
        std::cout << "This machine has been configured locally to use installation '" << installation.GetName()
                  << "'" << std::endl;
      } else {
        std::cout << "The installation has not been configured for this machine." << std::endl;
        wantList = true;
      }
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::INFO, "Error while loading installation information: %s", e.what());
    std::cout << "Error while loading installation information: " << e.what() << std::endl;
    wantList = true;
  }
  if (wantList) {
    try {
      std::vector<std::shared_ptr<brisca::InstallationInfo>> list;
      GetInstallations(list);
      ListAvailableInstallations(list);
    } catch (const std::exception& e) {
      ZOLT_LOG(logger, zolt::Logger::INFO, "Error while getting available installations: %s", e.what());
      std::cout << "Error while getting available installations: " << e.what() << std::endl;
    }
  }
  PrintNssInfo();
  QueryCurrentState();
  return 0;
}

// 0 when the marker is there afterwards, 2 when it could not be made.
int ContinueWithoutDaemon() {
  if (ravlo::FileExists(ravlo::CONT_WITHOUT_DAEMON_MARKER)) {
    std::cout << "Session will continue working without auditsvcd." << std::endl;
    return 0;
  }
  int fd = open(ravlo::CONT_WITHOUT_DAEMON_MARKER, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return 2;
  close(fd);
  std::cout << "Session will continue working without auditsvcd now." << std::endl;
  return 0;
}

}  // namespace

int main2(int argc, char** argv) {
  zolt::LoggerPtr logger = Logger();
  try {
    gSettings = new zolt::Properties(zolt::PELLUM_CONF_PATH, true, false, false);
  } catch (const ZOLTException& e) {
    std::cerr << "Unable to load properties: " << e.what() << std::endl;
    return 2;
  }
  std::string args;
  for (int i = 0; i < argc; ++i) args += "a" + std::to_string(i) + ":" + argv[i] + " ";
  ZOLT_LOG(logger, zolt::Logger::TRACE, "%s started with args %s", argv[0], args.c_str());
  umask(~0755 & 0777);
  std::string extension = gSettings->getProperty(clicommon::REAL_EXTENSION_KEY, clicommon::REAL_EXTENSION_DEFAULT);
  snprintf(gExtension, sizeof gExtension, "%s", extension.c_str());
  if (SigRegisterHandler() != 0) ZOLT_LOG(logger, zolt::Logger::INFO, "Some signal handler cannot be registered.");

  Action action = Action::NONE;
  bool enable = false, disable = false, all = false, commandGiven = false;
  std::string command, installation;
  int c;
  while ((c = getopt_long(argc, argv, ":vVaedqhi:rsc:", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'e': enable = true; break;
      case 'd': disable = true; break;
      case 'a': all = true; break;
      case 'c': commandGiven = true; command = optarg; break;
      case 'V': gVerbose = true; break;
      case 'v': VersionExit();
      case 'q': CheckOptions(action); action = Action::QUERY; break;
      case 'h': CheckOptions(action); UsageExit();
      case 'i': CheckOptions(action); action = Action::SET_INSTALLATION; installation = optarg; break;
      case 's': CheckOptions(action); action = Action::SUSPEND; break;
      case 'r': CheckOptions(action); action = Action::RESUME; break;
      case OPT_CONTINUE: CheckOptions(action); action = Action::CONTINUE_WITHOUT_DAEMON; break;
      case OPT_HANG: CheckOptions(action); action = Action::HANG_WITHOUT_DAEMON; break;
      case ':':
        std::cerr << "Option requires an argument - " << clicommon::RefusedOption(argc, argv) << std::endl;
        UsageExit();
      default:
        std::cerr << "Invalid/Unsupported option - " << clicommon::RefusedOption(argc, argv) << std::endl;
        UsageExit();
    }
  }
  if (action == Action::NONE) action = Action::QUERY;
  if (optind < argc) {
    std::cerr << "Invalid extra parameters." << std::endl;
    UsageExit();
  }
  if (enable && disable) UsageExit();
  if (enable) {
    action = commandGiven ? Action::ENABLE_COMMAND : all ? Action::ENABLE_ALL : Action::ENABLE_SESSIONS;
  } else if (disable) {
    action = commandGiven ? Action::DISABLE_COMMAND : all ? Action::DISABLE_ALL : Action::DISABLE_SESSIONS;
  } else if (commandGiven) {
    action = Action::QUERY_COMMAND;
  }

  if (geteuid() != 0) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Auditmode is run with euid %d.", static_cast<int>(geteuid()));
    std::string base = ravlo::base(argv[0]);
    if (base.empty()) base = argv[0];
    std::cerr << base << " must be run as root.\n" << std::endl;
    RefusalEvent(action, command, base + " must be run as root");
    UsageExit();
  }
  if (takeLock() == -1) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Failed to take lock. Make sure no other instance is running. Exit.");
    return 2;
  }
  if (!CreateFallbackShell(logger)) {
    std::string fallback = gSettings->getProperty(audittool::FALLBACK_NAME_KEY, audittool::FALLBACK_NAME_DEFAULT);
    ZOLT_LOG(logger, zolt::Logger::ERROR,
             "Failed to create fallback shell. Please turn on debug log and run again for details. Exit.");
    std::cerr << "Unable to create fallback shell " << fallback
              << ". Please copy a shell that is known to be good (not a link, or audited shell) to " << fallback
              << ", then retry this operation." << std::endl;
    ReleaseLock();
    return 2;
  }
  int result = 0;
  switch (action) {
    case Action::QUERY: result = StatusReport(); break;
    case Action::ENABLE_SESSIONS: result = enableSessionAuditing(); break;
    case Action::DISABLE_SESSIONS: result = disableSessionAuditing(); break;
    case Action::ENABLE_COMMAND: result = hookCmd(command); break;
    case Action::DISABLE_COMMAND: result = unhookCmd(command); break;
    case Action::DISABLE_ALL: result = unhookAllCmds(); break;
    case Action::ENABLE_ALL: ObsoleteOptionExit();
    case Action::QUERY_COMMAND: result = queryCmd(command); break;
    case Action::SET_INSTALLATION:
      result = SetInstallation(installation);
      if (result != 0) {
        ReleaseLock();
        return result;
      }
      break;
    case Action::CONTINUE_WITHOUT_DAEMON:
      result = ContinueWithoutDaemon();
      if (result != 0) {
        ReleaseLock();
        return result;
      }
      break;
    case Action::HANG_WITHOUT_DAEMON:
      if (!ravlo::DeleteContWithoutAuditsvcdFile(logger)) {
        ReleaseLock();
        return 2;
      }
      break;
    case Action::SUSPEND: result = suspendAudit(); break;
    case Action::RESUME: result = resumeAudit(); break;
    case Action::NONE:
    case Action::HELP: break;
  }
  ReleaseLock();
  FreeSettings();
  return result;
}

}  // namespace auditmode
