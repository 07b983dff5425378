#include "auditstat.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "audit_tool_paths.h"
#include "cli_common.h"
#include "mirx/conf_string.h"
#include "ravlo/host_facts.h"
#include "ravlo/mirx2_client_session.h"
#include "ravlo/mirx2_shim.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/shell_list.h"
#include "zolt/error_util.h"

bool gSkipOfflineSize = false;
bool gSupportSystemdJournal = false;

namespace {

// Answers of the query table, in the order of the query help.
struct QueryHelpRow {
  const char* name;
  const char* values;
};
const QueryHelpRow kQueryHelp[] = {
    {"idlinkd_status", "available, not_available, not supported"},
    {"auditsvcd_status", "online, offline, not_available"},
    {"collector", "<host:port:spn>, <host:port>, not_available"},
    {"spool_rate", "<Spool rate numerical part in bytes/sec>"},
    {"spool_size", "<Spool size numerical part in bytes>"},
    {"installation", "<installation name>, not_available"},
    {"installation_source", "local, group_policy, ZKR"},
    {"nss_status", "active, inactive"},
    {"command_audit", "<audited commands, one command per line>"},
    {"parameter_value:<parameter_name>", "<parameter_name>"},
    {"advanced_monitoring", "enabled: online/offline/unknown, disabled, not supported, unknown"},
};
constexpr size_t kNameCell = 34;
constexpr size_t kValueCell = 67;

enum Action { NONE, DIAG, SYMLINK, MODULE, USER_STATUS, USER_LEVEL, ACTION_COUNT, SUPPORT, CONFIG, QUERY };
enum { OPT_KELVARON = 256 };

const struct option kLongOptions[] = {
    {"version", no_argument, nullptr, 'v'},
    {"kelvaron-version", no_argument, nullptr, OPT_KELVARON},
    {"product-version", no_argument, nullptr, 'x'},
    {"help", no_argument, nullptr, 'h'},
    {"diag", no_argument, nullptr, 'd'},
    {"symlink", no_argument, nullptr, 's'},
    {"module", no_argument, nullptr, 'm'},
    {"username", required_argument, nullptr, 'u'},
    {"auditlevel", required_argument, nullptr, 'A'},
    {"auditsvcdactioncount", no_argument, nullptr, 'C'},
    {"skip-offline-size", no_argument, nullptr, 'k'},
    {"support", no_argument, nullptr, 't'},
    {"config", no_argument, nullptr, 'c'},
    {"query", required_argument, nullptr, 'q'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void UsageExit() {
  std::cout << "usage: auditstat [-h] [-v] [-x] [-d] [-u] [-C] [-t] [-c] [-q]\n"
               "options:\n"
               "  --diag, -d                  Output detailed diagnostic information.\n"
               "  --version, -v               Output Varmont version information.\n"
               "  --product-version, -x       Output Varmont version and Quorvane Brevantis version information.\n"
               "  --help, -h                  Output this usage statement.\n"
               "  --username, -u              Output user's audited status.(only for root)\n"
               "  --auditsvcdactioncount, -C        Output auditsvcd's action count.(only for root)\n"
               "  --support, -t               Output Varmont support information. (only for root)\n"
               "  --config, -c                Output parsed contents of Varmont Configuration file.\n"
               "  --query [info], -q          Output queried information. Query \"help\" to show all possible values of [info]"
            << std::endl;
  exit(1);
}

std::string Cell(const std::string& text, size_t width) {
  std::string cell = " " + text;
  if (cell.size() < width) cell.append(width - cell.size(), ' ');
  return cell;
}

[[noreturn]] void QueryHelpUsage() {
  std::string border = "+" + std::string(kNameCell, '-') + "+" + std::string(kValueCell, '-') + "+";
  std::cout << "Usage of option query:\n\n" << border << "\n"
            << "|              [info]              |        Possible return values                                     |\n"
            << border << "\n";
  for (const QueryHelpRow& row : kQueryHelp) {
    std::cout << "|" << Cell(row.name, kNameCell) << "|" << Cell(row.values, kValueCell) << "|\n";
  }
  std::cout << border << "\n\nThe above information will be output to stdout.\n"
            << "If any error occurs, error will be output to stderr." << std::endl;
  exit(1);
}

void PrintVersion() { std::cout << "auditstat (" << audittool::PRODUCT_VERSION << ")" << std::endl; }

[[noreturn]] void VersionExit() {
  PrintVersion();
  exit(0);
}

[[noreturn]] void KelvaronVersionExit() {
  PrintVersion();
  std::string version = readKelvaronVerFile();
  std::cout << version << std::endl;
  exit(0);
}

// A daemon session for one query: connected, or the status that the query
// ends with (-3 after a connect time-out, else `unreachable` after printing
// `unreachableText`).
bool ConnectForQuery(MIRX2ClientSession& session, int& status) {
  if (session.connect(0, MIRX2_SIGN_DISABLED)) return true;
  if (session.timedOut()) {
    std::cerr << "Error: Connection to auditsvcd timed out." << std::endl;
    status = -3;
  }
  return false;
}

}  // namespace

std::string readKelvaronVerFile() {
  const char* path = audittool::KELVARON_VERSION_FILE;
  const char* unavailable = "Quorvane Brevantis Version <unavailable>";
  FILE* f = fopen(path, "re");
  if (f == nullptr) {
    int err = errno;
    std::cout << unavailable << std::endl;
    ZOLT_THROW(IOException, err, "Cannot open file %s: %s", path, strerror(err));
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    int err = errno;
    fclose(f);
    std::cout << unavailable << std::endl;
    ZOLT_THROW(IOException, err, "Cannot stat file to %s: %s", path, strerror(err));
  }
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t got = data.empty() ? 0 : fread(&data[0], 1, data.size(), f);
  int err = ferror(f) ? errno : 0;
  fclose(f);
  if (err != 0) {
    std::cout << unavailable << std::endl;
    ZOLT_THROW(IOException, err, "Cannot read file %s: %s", path, strerror(err));
  }
  if (got != data.size()) {
    std::cout << unavailable << std::endl;
    ZOLT_THROW(IOException, 0, "Cannot read all data in file %s", path);
  }
  std::string trimmed = ravlo::trimWhiteSpace(data);
  if (trimmed.empty()) {
    std::cout << unavailable << std::endl;
    ZOLT_THROW(BadDataException, 0, "Data in file %s is incorrect.", path);
  }
  return trimmed;
}

std::string getTime(time_t seconds) {
  if (seconds == 0) return "N/A";
  return ZOLTGetSafeCharTime(seconds);
}

SizeAnswer SizeTextToNumber(const std::string& text) {
  size_t blank = text.find(' ');
  size_t point = text.find('.');
  size_t p = point != std::string::npos ? point : blank;
  if (p == std::string::npos) p = text.size();
  int64_t multiplier = 1;
  int exponent = -1;
  if (blank != std::string::npos && blank + 1 < text.size()) {
    switch (text[blank + 1]) {
      case 'B': multiplier = 1; exponent = 0; break;
      case 'K': multiplier = 1024; exponent = 3; break;
      case 'M': multiplier = 1048576; exponent = 6; break;
      case 'G': multiplier = 1073741824; exponent = 9; break;
      default: break;
    }
  }
  // The leading integer of the first p characters, in 64 bits.
  int64_t value = 0;
  for (size_t i = 0; i < p && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10 / multiplier) break;
    value = value * 10 + (text[i] - '0');
  }
  return {value * multiplier, static_cast<int>(p) + exponent - 1};
}

int doQueryIdlinkd() {
  if (!ravlo::IsQHNInstalled()) {
    std::cout << "not supported" << std::endl;
    return 1;
  }
  try {
    bool up = ravlo::Mirx2Shim::ping();
    std::cout << (up ? "available" : "not_available") << std::endl;
    return up ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return -2;
  }
}

int doQueryAuditsvcd() {
  MIRX2ClientSession session;
  int status = 0;
  if (!ConnectForQuery(session, status)) {
    if (status != 0) return status;
    std::cout << "not_available" << std::endl;
    return 2;
  }
  try {
    bool online = session.isDaemonOnline();
    std::cout << (online ? "online" : "offline") << std::endl;
    return online ? 0 : 1;
  } catch (const ZOLTException& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    session.disconnect();
    return -2;
  }
}

int doQueryCollector(int kind) {
  MIRX2ClientSession session;
  int status = 0;
  if (!ConnectForQuery(session, status)) {
    if (status != 0) return status;
    if (kind == 1 || kind == 2) {
      std::cout << "0" << std::endl;
      return 0;
    }
    std::cout << "not_available" << std::endl;
    return 1;
  }
  try {
    if (kind == 1 || kind == 2) {
      SizeAnswer answer = SizeTextToNumber(kind == 1 ? session.despoolRate() : session.dbSize());
      std::cout << answer.bytes << std::endl;
      return answer.status;
    }
    int state = 0;
    bool fromGroupPolicy = false;
    std::string detail, installation, store, collector;
    session.collectorStatus2(state, detail, installation, fromGroupPolicy, store, collector);
    if (kind == 0) {
      std::cout << (collector.empty() ? "not_available" : collector) << std::endl;
      return collector.empty() ? 1 : 0;
    }
    if (installation.empty()) {
      std::cout << "not_available" << std::endl;
      return 1;
    }
    if (kind == 3) {
      std::cout << installation << std::endl;
      return 0;
    }
    std::cout << (fromGroupPolicy ? "group_policy" : "local") << std::endl;
    return fromGroupPolicy ? 1 : 0;
  } catch (const ZOLTException& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    session.disconnect();
    return -2;
  }
}

int doQueryNSS() {
  std::string failure;
  bool hooked = clicommon::QueryModHooked(failure);
  if (!failure.empty()) {
    std::cerr << "Error: " << failure << std::endl;
    return -2;
  }
  std::cout << (hooked ? "active" : "inactive") << std::endl;
  return hooked ? 0 : 1;
}

int doQueryCmdAudit() {
  std::vector<std::string> commands;
  getAuditedCommand(commands);
  for (const std::string& c : commands) std::cout << c << std::endl;
  return static_cast<int>(commands.size());
}

int doQueryAdvancedMonitoring() {
  std::cout << "not supported" << std::endl;
  return 4;
}

int doQuery(const std::string& query) {
  if (query == "idlinkd_status") return doQueryIdlinkd();
  if (query == "auditsvcd_status") return doQueryAuditsvcd();
  if (query == "collector") return doQueryCollector(0);
  if (query == "spool_rate") return doQueryCollector(1);
  if (query == "spool_size") return doQueryCollector(2);
  if (query == "installation") return doQueryCollector(3);
  if (query == "installation_source") return doQueryCollector(4);
  if (query == "nss_status") return doQueryNSS();
  if (query == "command_audit") return doQueryCmdAudit();
  if (query == "advanced_monitoring") return doQueryAdvancedMonitoring();
  if (query.find("parameter_value:") != std::string::npos) {
    return doQueryParam(query.substr(query.find(':') + 1));
  }
  QueryHelpUsage();
}

int main2(int argc, char** argv) {
  std::string self = ravlo::base(argv[0]);
  if (self.empty()) self = argv[0];
  Action action = NONE;
  std::string user, query;
  int c;
  while ((c = getopt_long(argc, argv, "vxhdsmku:A:Ctcq:", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'v': VersionExit();
      case 'x':
      case OPT_KELVARON: KelvaronVersionExit();
      case 'h': UsageExit();
      case 'd': action = DIAG; break;
      case 's': action = SYMLINK; break;
      case 'm': action = MODULE; break;
      case 'u': action = USER_STATUS; user = optarg; break;
      case 'A': action = USER_LEVEL; user = optarg; break;
      case 'C': action = ACTION_COUNT; break;
      case 'k': gSkipOfflineSize = true; break;
      case 't': action = SUPPORT; break;
      case 'c': action = CONFIG; break;
      case 'q':
        action = QUERY;
        query = optarg;
        if (query == "help") QueryHelpUsage();
        break;
      default: UsageExit();
    }
  }
  if (optind < argc) {
    std::cerr << "Invalid extra parameters." << std::endl;
    UsageExit();
  }
  if (geteuid() != 0) {
    std::string text;
    switch (action) {
      case USER_STATUS: text = self + " -u <user> must be run as root."; break;
      case USER_LEVEL: text = self + " -A <user> must be run as root."; break;
      case ACTION_COUNT: text = self + " -C must be run as root."; break;
      case SUPPORT: text = "You must be root to run " + self + " --support."; break;
      default: break;
    }
    if (!text.empty()) {
      std::cerr << text << std::endl;
      UsageExit();
    }
  }
  umask(022);
  switch (action) {
    case NONE: return GetGeneralInfo(false);
    case DIAG:
      try {
        GetGeneralInfo(true);
      } catch (const ZOLTException& e) {
        std::cerr << "Error obtaining diagnostic information: " << e.what() << std::endl;
      }
      return 0;
    case SYMLINK: {
      std::vector<std::string> tracked;
      ravlo::vectorizeTrackedFile(tracked);
      return tracked.empty() ? 0 : 9;
    }
    case MODULE: {
      std::string failure;
      bool hooked = clicommon::QueryModHooked(failure);
      if (!failure.empty()) {
        std::cerr << "Fail to query daemon: " << failure << std::endl;
        return 2;
      }
      return hooked ? 9 : 0;
    }
    case USER_STATUS: UserAuditedStatus(user); return 0;
    case USER_LEVEL: return ShowUserAuditLevel(user);
    case ACTION_COUNT: ShowAuditsvcdActionCount(); return 0;
    case SUPPORT: ShowSupportInfo(); return 0;
    case CONFIG: ShowSetConfig(); return 0;
    case QUERY: return doQuery(query);
  }
  return 0;
}
