// nameregister: registers, refreshes, lists and removes the host's address
// and pointer records in the domain's DNS with dynamic updates, signed with
// GSS-TSIG when the server demands secure updates.
#include <arpa/inet.h>
#include <getopt.h>
#include <krb5/krb5.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/dns/ip_addresses.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/nameregister/name_register.h"
#include "zolt/inet.h"

namespace {

constexpr const char* kLogger = "cli.nameregister";
constexpr const char* kVersion = "Ostrel 5.7.0-209";

// Writes a line to `out` and logs it.
void Line(FILE* out, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Line(FILE* out, const char* function, const char* format, ...) {
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  torvic::LoggerPtr lg = torvic::getLogger(kLogger);
  if (lg && lg->isLevelEnabled(torvic::Logger::DEBUG)) lg->vlog(torvic::Logger::DEBUG, "cli_dns", 0, function, format, args);
  vfprintf(out, format, copy);
  fputc('\n', out);
  va_end(copy);
  va_end(args);
}

#define ERR(...) Line(stderr, "main2", __VA_ARGS__)
#define OUT(...) Line(stdout, "main2", __VA_ARGS__)

struct OptionHelp {
  char letter;
  const char* name;
  const char* arg;
  const char* help;
};

// The usage's option lines, in order.
const OptionHelp kOptionHelp[] = {
    {'U', "update", "", "create or update host's DNS records"},
    {'D', "delete", "", "delete host's DNS records"},
    {'A', "add", "", "just add host's DNS records"},
    {'L', "list", "", "lists DNS record details"},
    {'N', "nocreds", "",
     "no credential is to be supplied or prompted for (only works when the DNS server is configured for "
     "non-secured updates)"},
    {'m', "machine", "", "Use machine credentials (must be root)"},
    {'u', "user", "un", "AD user name"},
    {'p', "password", "pwd", "password string, prompts if absent"},
    {'s', "server", "svr", "DNS server to contact. Legal formats include:"},
    {'d', "domain", "dmn", "DNS domain name"},
    {'n', "name", "hst", "Host Name. This option cannot be used if the -e option is specified."},
    {'i', "ipaddr", "ipa", "IP address"},
    {'e', "interface", "",
     "local network interface name (such as eth0 for the first Ethernet interface). This option cannot be used "
     "if the -n option is specified."},
    {'f', "force", "", "force update DNS records even if they have not changed"},
    {'r', "refresh", "", "updates unchanged records to refresh TTL"},
    {'t', "ttl", "val", "specify a time to live value in seconds"},
    {'S', "secure", "", "Use a secure transaction (only supported for --update) "},
    {'I', "ignoreptrerr", "", "continue to update host record even if there is an error from deleting reverse record PTR"},
    {'v', "version", "", "print version information and exit"},
    {'V', "verbose", "", "print debug information for each operation"},
    {'h', "help", "", "print this help information and exit"},
};

const option kLongOptions[] = {
    {"update", no_argument, nullptr, 'U'},      {"delete", no_argument, nullptr, 'D'},
    {"add", no_argument, nullptr, 'A'},         {"list", no_argument, nullptr, 'L'},
    {"machine", no_argument, nullptr, 'm'},     {"user", required_argument, nullptr, 'u'},
    {"password", required_argument, nullptr, 'p'}, {"server", required_argument, nullptr, 's'},
    {"domain", required_argument, nullptr, 'd'}, {"name", required_argument, nullptr, 'n'},
    {"ipaddr", required_argument, nullptr, 'i'}, {"interface", required_argument, nullptr, 'e'},
    {"force", no_argument, nullptr, 'f'},       {"version", no_argument, nullptr, 'v'},
    {"verbose", no_argument, nullptr, 'V'},     {"help", no_argument, nullptr, 'h'},
    {"nocreds", no_argument, nullptr, 'N'},     {"refresh", no_argument, nullptr, 'r'},
    {"ttl", required_argument, nullptr, 't'},   {"secure", no_argument, nullptr, 'S'},
    {"ignoreptrerr", no_argument, nullptr, 'I'}, {nullptr, 0, nullptr, 0},
};

void printUsage() {
  const char* p = "printUsage";
  Line(stdout, p, "nameregister: Implements secure and nonsecure dynamic DNS updates.");
  Line(stdout, p, "Usage:");
  Line(stdout, p,
       "    nameregister -U [-u <user> -p <pwd>] [-d <dom>] [-s <svr>] [-n <host>] [(-i <ip>)+] [(-e <interface>)+] ");
  Line(stdout, p, "Or:");
  Line(stdout, p, "    nameregister -D [-u <user> -p <pwd>] [-d <dom>] [-s <svr>] [-n <host>] ");
  Line(stdout, p, "Or:");
  Line(stdout, p,
       "    nameregister -A [-u <user> -p <pwd>] [-d <dom>] [-s <svr>] [-n <host>] [(-i <ip>)+] [(-e <interface>)+] ");
  Line(stdout, p, "Or:");
  Line(stdout, p, "    nameregister -L [-d <dom>] [-s <svr>] [-n <host>] [(-i <ip>)+] [(-e <interface>)+] ");
  Line(stdout, p, "With:");
  for (const OptionHelp& o : kOptionHelp) {
    std::string line = std::string("  -") + o.letter + ", --" + o.name;
    if (line.size() < 24) line.resize(24, ' ');
    line += o.arg;
    if (line.size() < 28) line.resize(28, ' ');
    else line += ' ';
    line += o.help;
    Line(stdout, p, "%s", line.c_str());
    if (o.letter == 's') Line(stdout, p, "%s<hostname>[@<REALM>] or <fully.qualified.hostname>[@<REALM>]", std::string(28, ' ').c_str());
  }
  Line(stdout, p, "Examples:");
  Line(stdout, p, "    nameregister -U");
  Line(stdout, p, "    nameregister -D");
  Line(stdout, p, "    nameregister -U -d example.com -s dns1@EXAMPLE.COM -n host1.example.com -i 192.0.2.10");
  Line(stdout, p, "    nameregister -U -d example.com -s dns1.example.com -e eth0");
  Line(stdout, p, "    nameregister -L");
}

bool hasHostAddress(torvic::NameRegisterParams& params, const std::string& addr) {
  for (const std::string& a : params.getHostAddrs()) {
    if (a == addr) return true;
  }
  return false;
}

bool addInterfaceAddress(torvic::NameRegisterParams& params, const std::string& name) {
  std::list<torvic::InterfaceDescription> ifs;
  torvic::GetIpAddresses(ifs, 1, false);
  for (const torvic::InterfaceDescription& d : ifs) {
    if (d.name != name) continue;
    const std::string text = zolt::InetNToA(d.address);
    if (!hasHostAddress(params, text)) params.addHostAddr(text);
    return true;
  }
  return false;
}

struct KerberosRow {
  long code;
  int status;
  const char* lines[2];
};

// Kerberos failures: the lines written and the exit status.
const KerberosRow kKerberosRows[] = {
    {KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN, 19, {"Error: Invalid user", nullptr}},
    {KRB5KDC_ERR_PREAUTH_FAILED, 19, {"Error: Invalid password", nullptr}},
    {KRB5KDC_ERR_CLIENT_REVOKED, 20, {"Error: User account has been disabled", nullptr}},
    {KRB5_REALM_UNKNOWN, 156, {"Error: cannot locate a domain controller for the domain", nullptr}},
    {KRB5KDC_ERR_ETYPE_NOSUPP, 19, {"Error: encryption type unsupported", nullptr}},
    {KRB5KRB_AP_ERR_SKEW, 28, {"Error: local host and domain controller clocks out of sync.", nullptr}},
    {KRB5KDC_ERR_CLIENT_NOTYET, 30,
     {"Error: Client credentials not yet valid since they were issued in the future.",
      "Please insure your domain controllers have synchronized clock."}},
    {KRB5KRB_AP_ERR_TKT_NYV, 31,
     {"Error: Service ticket not yet valid since they were issued in the future.",
      "Please insure your domain controllers have synchronized clock."}},
    {KRB5KDC_ERR_KEY_EXP, 24, {"Error: Your password has expired.", nullptr}},
};

int KerberosFailure(const KerberosException& e) {
  for (const KerberosRow& row : kKerberosRows) {
    if (row.code != e.rc()) continue;
    for (const char* l : row.lines) {
      if (l) ERR("%s", l);
    }
    if (row.code == KRB5_REALM_UNKNOWN) {
      ERR("Check that the domain name is correct and that DNS resolution is correctly ");
      ERR("configured on your machine. Use 'linkstat --diag  <domain>'  to diagnose this problem.");
    }
    return row.status;
  }
  ERR("Error: (Kerberos) %s", KerbMessage(e.rc(), "").c_str());
  return ERR_COMMON::OTHER_MISC_ERRORS;
}

int main2(int argc, char** argv) {
  using namespace torvic;
  Props(false, false);  // the settings, and the log destination they name
  torvic::LoggerPtr lg = torvic::getLogger(kLogger);
  if (argc == 1) {
    printUsage();
    return ERR_COMMON::USAGE_ERROR;
  }
  static NameRegisterParams params;
  static NameRegister updater;
  std::vector<char*> copy(argv, argv + argc);
  std::string cmdText = argv[0];
  opterr = 0;
  NameRegisterCmd cmd = NR_CMD_NONE;
  int status = 0;
  std::string finalMessage;
  bool nameFlag = false, interfaceFlag = false;
  try {
    int c;
    while ((c = getopt_long(argc, argv, "UDALmu:p:s:d:n:i:e:fvVhNrt:SI", kLongOptions, nullptr)) != -1) {
      switch (c) {
        case 'U': cmd = NR_CMD_UPDATE; break;
        case 'D': cmd = NR_CMD_DELETE; break;
        case 'A': cmd = NR_CMD_ADD; break;
        case 'L':
          cmd = NR_CMD_LIST;
          params.setUseCreds(false);
          break;
        case 'N':
          params.setUseCreds(false);
          ERR("No credentials supplied: Only works if the DNS server does not require secure updates.");
          break;
        case 'm':
          if (getuid() != 0) {
            ERR("Error: Only root can use machine credentials.");
            return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
          }
          params.setCCNSource(CCN_MACHINE);
          break;
        case 'u': params.setUser(optarg); break;
        case 'p':
          params.setPassword(optarg);
          memset(optarg, '*', strlen(optarg));
          break;
        case 's': params.addDnsServer(optarg); break;
        case 'd': params.setDnsDomain(optarg); break;
        case 'n': {
          const std::string n = optarg;
          const size_t dot = n.find('.');
          if (dot != std::string::npos) {
            params.setLongHostName(n);
            params.setShortHostName(n.substr(0, dot));
          } else {
            params.setShortHostName(n);
          }
          nameFlag = true;
          break;
        }
        case 'i': {
          in_addr a;
          if (!inet_aton(optarg, &a)) {
            ERR("Invalid IP '%s'.", optarg);
            return ERR_NAMEREGISTER::INVALID_IP;
          }
          if (!hasHostAddress(params, optarg)) params.addHostAddr(optarg);
          break;
        }
        case 'e':
          if (!addInterfaceAddress(params, optarg)) {
            ERR("Invalid interface name '%s'.", optarg);
            return ERR_NAMEREGISTER::INVALID_INTERFACE_NAME;
          }
          interfaceFlag = true;
          break;
        case 'f': params.setForce(true); break;
        case 'r': params.setRefresh(true); break;
        case 't': params.setTTL(static_cast<uint32_t>(atoi(optarg))); break;
        case 'S': params.setUseSecure(true); break;
        case 'I': params.setIgnorePTR(true); break;
        case 'v':
          OUT("%s", kVersion);
          return ERR_COMMON::SUCCESS;
        case 'V':
          ApplyDebugLogLevels();
          params.setVerbose(true);
          break;
        case 'h':
          printUsage();
          return ERR_COMMON::SUCCESS;
        default:
          ERR("Invalid argument '%s'. Run nameregister -h for help.", argv[optind - 1 < argc ? optind - 1 : argc - 1]);
          return ERR_COMMON::USAGE_ERROR;
      }
    }
    if (optind < argc) {
      ERR("Error: Too many non-option arguments.");
      printUsage();
      return ERR_COMMON::USAGE_ERROR;
    }
    if (cmd == NR_CMD_NONE) {
      ERR("Error: '-U' or '-D' or '-A' or 'L' option must be supplied.");
      return ERR_COMMON::USAGE_ERROR;
    }
    if (nameFlag && interfaceFlag) {
      ERR("Error: '-n' and '-e' option must not be supplied together.");
      return ERR_COMMON::USAGE_ERROR;
    }
    params.setCmd(cmd);
    for (size_t i = 1; i < copy.size(); ++i) cmdText += std::string(" ") + copy[i];
    auto echo = [&](const char* format, const char* value) {
      TORVIC_LOG(lg, Logger::DEBUG, format, value);
      if (params.isVerbose()) {
        fprintf(stderr, format, value);
        fputc('\n', stderr);
      }
    };
    echo("NameRegister Version: %s", kVersion);
    echo("Command line: %s", cmdText.c_str());
    status = updater.execute(params);
    if (status == -1) {
      status = ERR_COMMON::OTHER_MISC_ERRORS;
      finalMessage = "Invalid Command";
    } else if (cmd == NR_CMD_LIST) {
      fputs(params.rDumpGet().c_str(), stdout);
    } else if (updater.recordFailed()) {
      // The failure lines are out; the exit status must not say success.
      status = ERR_COMMON::USAGE_ERROR;
      finalMessage = "Failed to update DNS records";
    }
  } catch (const IOException& e) {
    ERR("Error: %s", e.what());
    status = 41;
    finalMessage = "Cannot get host info";
  } catch (const GSSCredException& e) {
    ERR("Error: %s", e.what());
    status = ERR_COMMON::INVALID_CREDENTIALS;
    finalMessage = "Failed to execute command";
  } catch (const NameRegisterException& e) {
    ERR("Error: %s", e.what());
    status = ERR_COMMON::USAGE_ERROR;
    finalMessage = NameRegister::dsnExcept2Str(e.rc());
  } catch (const BSDSocketsException& e) {
    ERR("Error: %s", e.what());
    status = ERR_COMMON::GENERIC_DNS_PROBLEM;
    finalMessage = NameRegister::dsnExcept2Str(e.rc());
  } catch (const KerberosException& e) {
    status = KerberosFailure(e);
  } catch (const NetIFException& e) {
    ERR("Network error: %s (%d)", e.what(), e.rc());
    status = 49;
  } catch (const std::exception& e) {
    ERR("Error: %s", e.what());
    status = ERR_COMMON::GENERIC_DNS_PROBLEM;
    finalMessage = e.what();
  }
  const bool verbose = params.isVerbose();
  if (!finalMessage.empty()) {
    TORVIC_LOG(lg, Logger::DEBUG, "%s", finalMessage.c_str());
    if (verbose) fprintf(stderr, "%s\n", finalMessage.c_str());
  }
  const char* outcome = status == 0 ? "Success" : "Failed";
  TORVIC_LOG(lg, Logger::DEBUG, "%s", outcome);
  if (verbose) fprintf(stderr, "%s\n", outcome);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return RunToolMain(kLogger, main2, argc, argv); }
