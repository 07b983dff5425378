// hostdelist: takes the host out of its domain (the computer account
// disabled, or deleted with -r), has the group policy mappers undo the
// applied policies, records the run, and brings the host back to its state
// before the join. -f does the local part only; -R only puts the system
// configuration files back.
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "daemons/idlinkd/gp/mappers.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/zone/host_join.h"
#include "platform/libulmo/zone/host_restore.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/common/ulmoutils/server_check.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "tools/directory/hostdelist/leave.h"
#include "tools/directory/hostdelist/local_cleanup.h"
#include "tools/directory/hostdelist/messages.h"
#include "ulmo/torvic_shredder.h"
#include "zolt/osutil.h"

namespace {

using torvic::Logger;

constexpr int kEventSuccess = 2200;
constexpr int kEventFailure = 2201;
constexpr int kMapperBusy = 149;  // the mapper program's "try again"

torvic::LoggerPtr Log() { return HostdelistLog(); }
void Err(const std::string& line) { SayError(line); }
void Out(const std::string& line, int level = Logger::DEBUG) { SayOut(line, level); }

const char* const kUsage[] = {
    "usage: hostdelist [options]",
    "options:",
    "  -u, --user user[@domain] user name, default is administrator",
    "  -p, --password pw        user password, may prompt if absent",
    "  -I, --noprompt           do not prompt for user credential if no credentials found",
    "  -s, --server ds          domain server for leave operations",
    "  -Z, --zoneserver ds      domain server for zone operations",
    "                           useful if zone is in another domain",
    "  -C, --noconf             do not restore PAM or NSS config",
    "  -G, --nogp               do not restore Group Policy",
    "  -f, --force              force local leave, no network activity",
    "  -v, --version            print version information",
    "  -V, --verbose            print debug information for each operation",
    "  -r, --remove             remove computer account from Active Directory",
    "  -k, --removekeytab       remove the keytab file. hostdelist only cleans up",
    "                           keytab entries without this option.",
    "  -o, --removecomputerzone remove computer zone from Active Directory",
    "  -O, --removemachinescope remove Pallidor scope from Active Directory",
    "  -R, --restore            restore system configuration files without leaving the domain",
    "  -t, --reset              using the machine credentials, reset\n"
    "                           computer to pre-created/unjoined state.",
    "  -h, --help               print this help information and exit.",
};

void printUsage() {
  for (const char* line : kUsage) printf("%s\n", line);
  fflush(stdout);
}

const char* CHKEMPTY(const std::string& value, const char* fallback) {
  return value.empty() ? fallback : value.c_str();
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// While a forced leave runs without -V, what the libraries write to
// std::cerr goes to the buffer and from there to the log.
bool redirect_cerr(bool redirect, std::ostringstream& buffer, std::streambuf** saved) {
  if (redirect) {
    *saved = std::cerr.rdbuf();
    std::cerr.rdbuf(buffer.rdbuf());
    TORVIC_LOG(Log(), Logger::DEBUG, "std::cerr is redirected to another stream buffer!");
  } else if (*saved != nullptr) {
    std::cerr.rdbuf(*saved);
    TORVIC_LOG(Log(), Logger::DEBUG, "std::cerr restored, captured content:\n%s", buffer.str().c_str());
  }
  return redirect;
}

std::string gOptionsText;

void RecordFailure(int code) {
  ToolRunEvent(kEventFailure, gOptionsText, ResultCodeMessage(ERR_HOSTDELIST::ERR_DESC, code));
}

// Runs the mappers' unmap while they answer "busy": at most 2 x the
// mappers' time limit + 1 runs, half a second apart.
void Unmap(const HostdelistOptions& o, const char* kind, const char* name, const char* waiting) {
  long n = 2 * torvic::Props().getTime(torvic::PN::GP_MAPPERS_TIMEOUT, 's', 240);
  while (n >= 0) {
    const int status = torvic::runGPMappers(kind, "unmap", Log(), true, name, "force");
    if (status == -1 || ((status >> 8) & 0xff) != kMapperBusy) break;
    TORVIC_LOG(Log(), Logger::DIAG, "%s", waiting);
    if (o.verbose) printf("%s\n", waiting);
    struct timespec half = {0, 500000000};
    nanosleep(&half, nullptr);
    --n;
  }
}

const struct option kLongOptions[] = {
    {"force", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"password", required_argument, nullptr, 'p'},
    {"noprompt", no_argument, nullptr, 'I'},
    {"remove", no_argument, nullptr, 'r'},
    {"server", required_argument, nullptr, 's'},
    {"reset", no_argument, nullptr, 't'},
    {"user", required_argument, nullptr, 'u'},
    {"version", no_argument, nullptr, 'v'},
    {"zoneserver", required_argument, nullptr, 'Z'},
    {"noconf", no_argument, nullptr, 'C'},
    {"nogp", no_argument, nullptr, 'G'},
    {"restore", no_argument, nullptr, 'R'},
    {"removekeytab", no_argument, nullptr, 'k'},
    {"removecomputerzone", no_argument, nullptr, 'o'},
    {"removemachinescope", no_argument, nullptr, 'O'},
    {"verbose", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

int main2(int argc, char** argv) {
  torvic::Properties& props = torvic::Props(false, false);
  static HostdelistOptions o;
  o.setTime = getuid() == 0 && props.getBool(torvic::PN::SNTP_ENABLED, true);

  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "u:p:Is:Z:CGfvVhrRtkoO", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'f': o.force = true; break;
      case 'h': printUsage(); return 0;
      case 'p': {
        Shredder given(optarg);
        o.password = given;
        o.passwordGiven = true;
        // The process's argument list shows "*" instead of the password.
        const bool empty = *optarg == '\0';
        strcls(optarg);
        if (!empty) *optarg = '*';
        break;
      }
      case 'I': o.noPrompt = true; break;
      case 'r': o.remove = true; break;
      case 's': o.server = optarg; break;
      case 't': o.reset = true; break;
      case 'u': o.user = optarg; break;
      case 'v':
        TORVIC_LOG(Log(), Logger::DEBUG, "%s", "Ostrel 5.7.0-209");
        printf("Ostrel 5.7.0-209\n");
        return 0;
      case 'Z': o.zoneServer = optarg; break;
      case 'C': o.noConf = true; break;
      case 'G': o.noGp = true; break;
      case 'R':
        Out("Restoring all configuration files to pre Ostrel");
        fflush(stdout);
        if (torvic::restoreConfig() != 0)
          Err("Not all configuration files were restored, investigate previous messages");
        return 0;
      case 'k': o.removeKeytab = true; break;
      case 'o': o.removeComputerZone = true; break;
      case 'O': o.removeMachineScope = true; break;
      case 'V': o.verbose = true; break;
      default: printUsage(); return 7;
    }
  }

  gOptionsText = GetCliOptionsString(argc, argv);
  if (const int r = rootCheck(kHostdelistLogger)) {
    RecordFailure(r);
    return r;
  }
  if (o.noPrompt && !o.user.empty() && !o.passwordGiven) {
    Err("Error: option -I cannot be used when incomplete credential is provided with the -u option.");
    printUsage();
    return 7;
  }
  if (o.verbose) {
    SetRootLoggerToDebug();
    const std::string lines[] = {
        "Options",
        "-------",
        std::string("user: ") + CHKEMPTY(o.user, "null"),
        std::string("server: ") + CHKEMPTY(o.server, "null"),
        std::string("zoneserver: ") + CHKEMPTY(o.zoneServer, "null"),
        std::string("noconf: ") + YesNo(o.noConf),
        std::string("nogp: ") + YesNo(o.noGp),
        std::string("force: ") + YesNo(o.force),
        std::string("remove: ") + YesNo(o.remove),
        std::string("reset: ") + YesNo(o.reset),
        std::string("removekeytab: ") + YesNo(o.removeKeytab),
        std::string("removecomputerzone: ") + YesNo(o.removeComputerZone),
        std::string("removemachinescope: ") + YesNo(o.removeMachineScope),
    };
    for (const std::string& l : lines) Out(l, Logger::DIAG);
  }

  const std::string domain = torvic::GetSetting(torvic::SETTING_DOMAIN_NAME, "");
  if (!torvic::ValidateServer(Log(), o.server, false, true, true, domain) ||
      !torvic::ValidateServer(Log(), o.zoneServer, false, true, true, "")) {
    RecordFailure(50);
    return 50;
  }

  if (o.force && (o.noConf || o.noGp || o.removeComputerZone || o.removeMachineScope)) {
    Err("options --force and --noconf or --nogp or --removecomputerzone or --removemachinescope can not be used "
        "together");
    printUsage();
    return 7;
  }
  if (o.reset && o.remove) {
    Err("options --reset and --remove can not be used together");
    printUsage();
    return 7;
  }

  std::ostringstream captured;
  std::streambuf* saved = nullptr;
  if (!o.force) {
    if (!machineJoined(Log(), &std::cerr)) {
      RecordFailure(10);
      return 10;
    }
    if (!o.reset)
      torvic::DetermineCredentials(o.user, o.passwordGiven, o.password, o.credCache, domain, !o.noPrompt);
  }
  const bool capture = o.force && !o.verbose;
  if (capture) redirect_cerr(true, captured, &saved);

  std::string domainName;
  try {
    domainName = torvic::loadSetting(torvic::SETTING_DOMAIN_NAME, false);
  } catch (const std::exception&) {
    domainName = "unknown domain";
  }

  int refused = 0;
  int r = leave(o, domainName, &refused);
  fflush(stdout);

  if (r == 0 && !o.noGp) {
    if (!props.getBool(torvic::PN::GP_ALL_DISABLED, false) && !props.getBool(torvic::PN::GP_MACHINE_DISABLED, false)) {
      std::string host = zolt::VazHostName();
      if (host.empty()) host = "unknown";
      Unmap(o, "machine", host.c_str(), "Waiting to unmap machine policies");
    }
    if (!props.getBool(torvic::PN::GP_ALL_DISABLED, false) && !props.getBool(torvic::PN::GP_USER_DISABLED, true))
      Unmap(o, "user", "*", "Waiting to unmap user policies");
  }

  if (r != 0 || refused != 0) {
    TORVIC_LOG(Log(), Logger::WARN, "Leaving domain %s failed", domainName.c_str());
    RecordFailure(r != 0 ? r : refused);
  } else {
    TORVIC_LOG(Log(), Logger::INFO, "Leaving domain %s successful", domainName.c_str());
    ToolRunEvent(kEventSuccess, gOptionsText);
  }

  if (r == 0 || o.force) r = LocalLeaveCleanup(o);
  fflush(stdout);
  if (capture) redirect_cerr(false, captured, &saved);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  InstallToolAuditTrailPoster();
  return RunToolMain(kHostdelistLogger, main2, argc, argv);
}
