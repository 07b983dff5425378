#include "tools/directory/proxykeep/proxykeep.h"

#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libulmo/fips_helper.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "ulmo/daemon_paths.h"

const char* const MACHINE_ACCOUNT_MARKER = "S-1-5-18";
const char* const PROXYKEEP_LOGGER = "cli.proxykeep";
const char* const PROXY_CREDENTIAL_NAME = "httpproxy";

namespace {

const char* const kVersionText = "Ostrel 5.7.0-209";
const char* const kProduct = "Quorvane Kelvaron";
const char* const kCategory = "Quorvane Commands";
const char* const kDefaultUser = "Administrator";
constexpr int kEventSuccess = 3100;
constexpr int kEventFailure = 3101;

// The command line as recorded, passwords masked.
std::string gRecordedCommandLine;

// A leading "+": options are taken in order, and argv is never permuted, so
// the recorded command line shows the arguments as given.
const char* const kCommandLetters = "+SDLTvhC";
const char* const kSetOptions = "+u:p:ms:r:t:V";
const char* const kTestOptions = "+c:s:u:p:mV";
const char* const kVerboseOnly = "+V";
const char* const kCredentialOptions = "+up";

const struct option kCommandLong[] = {
    {"set", no_argument, nullptr, 'S'},     {"test", no_argument, nullptr, 'T'},
    {"delete", no_argument, nullptr, 'D'},  {"list", no_argument, nullptr, 'L'},
    {"credential", no_argument, nullptr, 'C'}, {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},    {nullptr, 0, nullptr, 0}};
const struct option kSetLong[] = {
    {"username", required_argument, nullptr, 'u'}, {"password", required_argument, nullptr, 'p'},
    {"machine", no_argument, nullptr, 'm'},        {"server", required_argument, nullptr, 's'},
    {"authreq", required_argument, nullptr, 'r'},  {"authtype", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0}};
const struct option kTestLong[] = {
    {"hlx", required_argument, nullptr, 'c'},      {"server", required_argument, nullptr, 's'},
    {"username", required_argument, nullptr, 'u'}, {"password", required_argument, nullptr, 'p'},
    {"machine", no_argument, nullptr, 'm'},        {"verbose", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0}};
const struct option kVerboseLong[] = {{"verbose", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
const struct option kCredentialLong[] = {{"username", no_argument, nullptr, 'u'},
                                         {"password", no_argument, nullptr, 'p'},
                                         {nullptr, 0, nullptr, 0}};

std::string ResultText(int code) { return ResultCodeMessage(ERR_PROXYKEEP::ERR_DESC, code); }

void ReportFailure(int code) {
  if (code == 7)
    Report(torvic::Logger::WARN, "Please run with -h option to get the help page.\n");
  else
    Report(torvic::Logger::WARN, "ERROR: " + ResultText(code) + ".\n");
}

// The options that take an argument in any command's option string.
bool TakesArgument(char c) { return strchr("upsrtc", c) != nullptr; }

// Whether `name` (the text after "--", up to any "=") abbreviates
// "password": getopt_long takes any unambiguous prefix.
bool AbbreviatesPassword(const std::string& name) {
  return !name.empty() && std::string("password").compare(0, name.size(), name) == 0;
}

}  // namespace

Options& TheOptions() {
  static std::unique_ptr<Options> options;
  if (!options) options.reset(new Options);
  return *options;
}

void Report(int level, const std::string& text, bool verboseOnly) {
  TORVIC_LOG(torvic::getLogger(PROXYKEEP_LOGGER), static_cast<torvic::Logger::LogLevel>(level),
             "%s", text.c_str());
  if (verboseOnly && !TheOptions().verbose) return;
  fprintf(stderr, "%s\n", text.c_str());
}

void RecordSuccess() {
  ToolAuditTrailEvent(kProduct, kCategory, kEventSuccess, {gRecordedCommandLine});
}

void RecordFailure(const std::string& text) {
  ToolAuditTrailEvent(kProduct, kCategory, kEventFailure, {gRecordedCommandLine, text});
}

void MaskArgument(char* arg) {
  if (arg == nullptr || arg[0] == '\0') return;
  strcls(arg);
  arg[0] = '*';
}

void printUsage() {
  static const char* const kLines[] = {
      "usage:",
      " proxykeep -S [optional params]",
      " proxykeep -T [optional params] -c <hlx url>",
      " proxykeep -D",
      " proxykeep -L",
      "Commands:",
      "  --set, -S             Set the HTTP Proxy Credential and HTTP Proxy ",
      "                        Server locally.",
      "                          optional params: username password machine server authreq authtype",
      "",
      "  --test, -T            Test the HTTP Proxy Credential using ",
      "                        the configured or supplied settings.",
      "                          required params: hlx",
      "                          optional params: username password machine server",
      "",
      "  --delete, -D          Delete HTTP Proxy Credential from local machine,",
      "                        and reset HTTP Proxy configurations in ostrel.conf:",
      "                          HTTP Proxy Server",
      "                          HTTP Proxy authentication type",
      "                          HTTP Proxy authentication required",
      "",
      "  --list, -L            List out the HTTP Proxy username and the ",
      "                        HTTP Proxy Server configured locally. ",
      "",
      "Parameters:",
      "  --username,-u <username>          Proxy username.",
      "                                    When use with -S and -T commands, if username ",
      "                                    is not supplied but --password is supplied,",
      nullptr,  // the default user's line
      "                                    When use with -T command, if username and ",
      "                                    password are not supplied, will get the username",
      "                                    and password from proxy credential file.",
      "  --password,-p <password>          Proxy user's password.",
      "                                    When use with -S command, will be prompted ",
      "                                    if none is supplied.",
      "                                    When use with -T command, will be prompted if",
      "                                    none is supplied but username is provided.",
      "                                    If both username and password are not supplied, ",
      "                                    get it from proxy credential file.",
      "  --machine,-m                      Use local machine account for proxy ",
      "                                    authentication, and negotiate auth type is ",
      "                                    used. Cannot used this option along with -u/-p/-t.",
      "  --server,-s <servername:port|\"\">  Specify HTTP Proxy Server.",
      "                                    When use with -S command, the value will be set",
      "                                    to ostrel.conf. Empty string unsets the value.",
      "                                    Can use individually or with other options.",
      "                                    When use with -T command, get the value from ",
      "                                    ostrel.conf if none is supplied.",
      "  --authreq,-r <true|false|\"\">      Specify if HTTP Proxy authentication ",
      "                                    is required in ostrel.conf. ",
      "  --authtype,-t <basic|digest       Specify HTTP Proxy authentication type in ",
      "                |ntlm|negotiate     ostrel.conf.",
      "                |anyauth|\"\">",
      "  --hlx,-c <hlx url>                Specify the URL of the Cloud Identity Platform.",
      "  --version,-v                      Print version information and exit.",
      "  --help,-h,                        Shows this help text and exit.",
      "  --verbose,-V                      When use with above commands, print debug ",
      "                                    information for each operation.",
      "",
  };
  for (const char* line : kLines) {
    if (line == nullptr) {
      printf("                                    username will be default to %s.\n",
             kDefaultUser);
      printf("\n");
    } else {
      printf("%s\n", line);
    }
  }
}

int parseCommonOption(int option, Options& options) {
  if (option == '?') {
    Report(torvic::Logger::WARN, "Wrong option.\n");
    return 7;
  }
  if (option == 'V') {
    options.verbose = true;
    return 0;
  }
  return -1;
}

int parseCredentialCommandOption(int option, Options& options) {
  if (option == 'p') {
    options.command = Options::CRED_PASSWORD;
    return 0;
  }
  if (option == 'u') {
    options.command = Options::CRED_USER;
    return 0;
  }
  options.command = Options::INVALID;
  return 7;
}

bool isLocalSystemMachineID(const std::string& user) { return user == MACHINE_ACCOUNT_MARKER; }

int checkServerNameSyntax(const std::string& server) {
  size_t colon = server.find(':');
  std::string host, port;
  if (colon != std::string::npos) {
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
  }
  if (host.empty() || port.empty()) {
    Report(torvic::Logger::WARN, "Invalid server's name format specified in --server option.\n");
    return 7;
  }
  return 0;
}

bool fipsModeIsSame() {
  bool mine = torvic::FIPSHelper::isStarted();
  if (!idlinkdIsRunning(GetIdlinkdStatus())) return true;
  torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
  return session.getFipsMode() == mine;
}

void maskCommandArgs(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    char* a = argv[i];
    if (strcmp(a, "--") == 0) break;
    if (a[0] != '-' || a[1] == '\0') continue;
    bool maskNext = false;
    if (a[1] == '-') {
      char* eq = strchr(a + 2, '=');
      std::string name = eq ? std::string(a + 2, static_cast<size_t>(eq - (a + 2)))
                            : std::string(a + 2);
      if (AbbreviatesPassword(name)) {
        if (eq) MaskArgument(eq + 1);
        else maskNext = true;
      }
    } else {
      // Grouped short options: the first that takes an argument takes the
      // rest of the word, or the next word.
      for (char* c = a + 1; *c != '\0'; ++c) {
        if (!TakesArgument(*c)) continue;
        if (c[1] != '\0') {
          if (*c == 'p') MaskArgument(c + 1);
        } else if (*c == 'p') {
          maskNext = true;
        } else {
          ++i;  // the next word is that option's argument
        }
        break;
      }
    }
    if (maskNext && i + 1 < argc && argv[i + 1] != nullptr) {
      ++i;
      if (argv[i][0] == '\0') continue;
      MaskArgument(argv[i]);
    }
  }
  gRecordedCommandLine = GetCliOptionsString(argc, argv);
}

int main2(int argc, char** argv) {
  Options& options = TheOptions();
  if (rootCheck(PROXYKEEP_LOGGER) != 0) {
    maskCommandArgs(argc, argv);
    RecordFailure(ERR_COMMON::ERR_DESC.at(ERR_COMMON::ROOT_PRIVILEGE_REQUIRED));
    return 9;
  }
  if (argc < 2) {
    printUsage();
    return 7;
  }
  int result = 0;
  opterr = 1;
  while (result == 0) {
    int c = getopt_long(argc, argv, kCommandLetters, kCommandLong, nullptr);
    if (c == -1) break;
    if (strchr("SDLTChv", c) != nullptr && c != 0 && options.command != Options::NONE) {
      Report(torvic::Logger::WARN, "Only one command may be given.\n");
      result = 7;
      break;
    }
    switch (c) {
      case 'S':
        options.command = Options::SET;
        while (result == 0) {
          int o = getopt_long(argc, argv, kSetOptions, kSetLong, nullptr);
          if (o == -1) break;
          result = parseSetCommandOption(o, options);
        }
        break;
      case 'T':
        options.command = Options::TEST;
        while (result == 0) {
          int o = getopt_long(argc, argv, kTestOptions, kTestLong, nullptr);
          if (o == -1) break;
          result = parseTestCommandOption(o, options);
        }
        break;
      case 'D':
      case 'L': {
        options.command = c == 'D' ? Options::DELETE : Options::LIST;
        int o = getopt_long(argc, argv, kVerboseOnly, kVerboseLong, nullptr);
        if (parseCommonOption(o, options) == 7) result = 7;
        break;
      }
      case 'C':
        result = parseCredentialCommandOption(
            getopt_long(argc, argv, kCredentialOptions, kCredentialLong, nullptr), options);
        break;
      case 'h':
        printUsage();
        return 0;
      case 'v':
        TORVIC_LOG(torvic::getLogger(PROXYKEEP_LOGGER), torvic::Logger::DEBUG, "%s",
                   kVersionText);
        printf("%s\n", kVersionText);
        return 0;
      default:
        options.command = Options::INVALID;
        Report(torvic::Logger::WARN, "Invalid command.\n");
        result = 7;
        break;
    }
  }
  if (result != 0) {
    ReportFailure(result);
    return result;
  }
  gRecordedCommandLine = GetCliOptionsString(argc, argv);
  if (!machineJoined(torvic::getLogger(PROXYKEEP_LOGGER), nullptr)) {
    RecordFailure(ERR_COMMON::ERR_DESC.at(ERR_COMMON::MACHINE_NOT_JOINED));
    Report(torvic::Logger::WARN, "Machine is not joined to any domain.\n");
    return 10;
  }
  switch (options.command) {
    case Options::SET: result = handleSetCommand(options); break;
    case Options::LIST: result = handleListCommand(options); break;
    case Options::DELETE: result = handleDeleteCommand(options); break;
    case Options::CRED_USER: result = handleCredentialUserCommand(options); break;
    case Options::CRED_PASSWORD: result = handleCredentialPasswordCommand(options); break;
    case Options::TEST: result = handleTestCommand(options); break;
    default: result = 7; break;
  }
  if (result != 0) ReportFailure(result);
  return result;
}

int main(int argc, char** argv) { return RunToolMain(PROXYKEEP_LOGGER, main2, argc, argv); }
