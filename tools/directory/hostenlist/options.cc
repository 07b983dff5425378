#include "tools/directory/hostenlist/options.h"

#include <getopt.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/zone/host_join.h"
#include "zolt/osutil.h"

std::string lineBreak = "\n";

hostenlist::Options::Options() = default;
hostenlist::Options::~Options() = default;

Options& TheOptions() {
  static Options* options = new Options();
  return *options;
}

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

const char* const kUsage[] = {
    "usage: hostenlist [options] domain",
    "options:",
    "  -u, --user user[@domain] user name",
    "  -p, --password pw        user password, may prompt if absent",
    "  -I, --noprompt           do not prompt for user credential if no credentials found",
    "  -c, --container dn       subtree to create below or move to.",
    "                           LDAP is used to create computer object,",
    "                           if computer object does not exist.",
    "  -n, --name comp          computer account name",
    "  -N, --prewin2k name      pre-windows 2000 computer account name",
    nullptr,  // the limit line
    "  -D, --dnsname name       optional parameter to override the",
    "                           dNSHostName attribute in the computer object",
    "  -f, --force              overwrite existing joined computer",
    "  -F, --forceDeleteObj     clean up the existing computer object and extension object",
    "  -d, --forceDeleteObjWithDupSpn  delete the existing object with duplicate SPN",
    "  -O, --forceDeleteExistingComputerZone   use with --createComputerZone, when specify,",
    "                           clean up the existing computer zone if exists.",
    "  -a, --alias alias        add an alias computer account name",
    "  -C, --noconf             do not update PAM or NSS config",
    "  -z, --zone zone          zone to join",
    "  -o, --createComputerZone create computer zone for the joined machine",
    "  -R, --computerrole name  the computer role currently joined machine will be added to ",
    "  -s, --server ds          domain server for join operations",
    "  -Z, --zoneserver ds      domain server for zone operations",
    "                           useful if zone is in another domain",
    "  -g, --gc ds              domain server for global catalog searches",
    "  -U, --upn upn            user principal name for the account",
    "  -T, --trust              trust computer for delegation, requires",
    "                           administrator permission",
    "  -k, --des                use DES key only",
    "  -P, --precreate          precreate computer and extension object",
    "  -m, --compat             make computer and extension object",
    "                           compatible with Hestrane 2.x.",
    "  -e  --enableAppleIDGenScheme  enable Apple scheme for generating ID for",
    "                           AD user or group when machine join to Zonefree.",
    "                           The settings once set will stay even after hostdelist.",
    "                           It can be used only when join an Zonefree.",
    "                           It cannot be used together with --precreate.",
    "  -S, --selfserve          use reset computer account credentials to perform",
    "                           a self-service join",
    "  -r, --useConf <list>     use the settings in ostrel.conf when perform self-service join.",
    "                           the settings can be a comma separated list of:",
    "                           spn: use the setting of idlinkd.krb5.service.principals",
    "                           enctype: use the setting of idlinkd.krb5.permitted.encryption.types",
    "  -w, --workstation        join computer to Zonefree",
    "  -l, --ldap               use LDAP method to create the computer object",
    "  -L, --linefeed           print error/warning message without linefeed in paragraph",
    "  -x, --extramap mapname   add named nss map to nss configuration. Can be repeated",
    "  -i, --noinit             skip cache preload",
    "  -E, --prestage dir       use pre-staged cache. Cache files will be copied from dir.",
    "  -A, --attempt            attempt to grant authenticated users read permissions to PSO",
    "                           objects so that the computer account can read fine grain password",
    "                           security policies in the current domain.",
    "                           Note that the administrator(s) may also need to grant authenticated",
    "                           users read permissions to PSO objects in trusted domains and forests",
    "                           as well for more accurate password expiration times for cross domain",
    "                           and cross forests users.",
    "  -v, --version            print version information",
    "  -V, --verbose            print debug information for each operation",
    "  -G, --loadgroups         preload zone groups and group members",
    "  -y, --notime             do not update computer time",
    "  -h, --help               print this help information and exit.",
};

const struct option kLongOptions[] = {
    {"user", required_argument, nullptr, 'u'},
    {"password", required_argument, nullptr, 'p'},
    {"noprompt", no_argument, nullptr, 'I'},
    {"computerrole", required_argument, nullptr, 'R'},
    {"container", required_argument, nullptr, 'c'},
    {"name", required_argument, nullptr, 'n'},
    {"prewin2k", required_argument, nullptr, 'N'},
    {"dnsname", required_argument, nullptr, 'D'},
    {"noconf", no_argument, nullptr, 'C'},
    {"zone", required_argument, nullptr, 'z'},
    {"force", no_argument, nullptr, 'f'},
    {"forceDeleteObj", no_argument, nullptr, 'F'},
    {"forceDeleteObjWithDupSpn", no_argument, nullptr, 'd'},
    {"alias", required_argument, nullptr, 'a'},
    {"version", no_argument, nullptr, 'v'},
    {"verbose", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"ldap", no_argument, nullptr, 'l'},
    {"server", required_argument, nullptr, 's'},
    {"zoneserver", required_argument, nullptr, 'Z'},
    {"gc", required_argument, nullptr, 'g'},
    {"upn", required_argument, nullptr, 'U'},
    {"trust", no_argument, nullptr, 'T'},
    {"des", no_argument, nullptr, 'k'},
    {"precreate", no_argument, nullptr, 'P'},
    {"selfserve", no_argument, nullptr, 'S'},
    {"useConf", required_argument, nullptr, 'r'},
    {"compat", no_argument, nullptr, 'm'},
    {"enableAppleIDGenScheme", no_argument, nullptr, 'e'},
    {"workstation", no_argument, nullptr, 'w'},
    {"extramap", required_argument, nullptr, 'x'},
    {"noinit", no_argument, nullptr, 'i'},
    {"attempt", no_argument, nullptr, 'A'},
    {"linefeed", no_argument, nullptr, 'L'},
    {"loadgroups", no_argument, nullptr, 'G'},
    {"notime", no_argument, nullptr, 'y'},
    {"createComputerZone", no_argument, nullptr, 'o'},
    {"forceDeleteExistingComputerZone", no_argument, nullptr, 'O'},
    {"prestage", required_argument, nullptr, 'E'},
    {nullptr, 0, nullptr, 0},
};
const char kShortOptions[] = "+:u:p:IR:c:n:N:D:Cz:fFda:vVhls:Z:g:U:TkPSr:mewx:iALGyoOE:";

const char* YesNo(bool b) { return b ? "yes" : "no"; }
const char* OrNull(const std::string& s) { return s.empty() ? "null" : s.c_str(); }
const char* OrNull(const char* s) { return s == nullptr || *s == '\0' ? "null" : s; }

}  // namespace

void printUsage() {
  for (const char* line : kUsage) {
    if (line == nullptr)
      printf("                           must be %d characters or less\n", kMaxPreWin2kName);
    else
      printf("%s\n", line);
  }
  fflush(stdout);
}

void checkOptionArgument(const char* arg) {
  if (arg != nullptr && arg[0] == '-') {
    printUsage();
    exit(7);
  }
}

bool parseUseConfList(const std::string& list, Options& options) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item = Lower(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (item == "enctype") options.respectEncInConf = true;
    else if (item == "spn") options.respectSpnInConf = true;
    else return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string getJoinZoneName(const Options& options, bool stored) {
  if (options.zone != nullptr && strcmp(options.zone, kZonefreeZone) == 0) return "Zonefree";
  std::string value;
  if (stored || (options.zone == nullptr && options.selfServe)) {
    try {
      value = torvic::loadSetting(torvic::SETTING_ZONE_REALNAME, false);
    } catch (const std::exception&) {
      return "";
    }
  } else if (options.zone != nullptr) {
    value = options.zone;
  } else if (options.workstation) {
    return "Zonefree";
  }
  if (!stored) value = getShortZoneName(value);
  return value;
}

ParseResult ParseOptions(int argc, char** argv, Options& o, bool* noTime, int* next) {
  opterr = 0;
  optind = 1;
  *noTime = false;
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'u': checkOptionArgument(optarg); o.user = optarg; break;
      case 'p':
        o.passwordGiven = true;
        o.password = Shredder(std::string(optarg));
        if (optarg[0] != '\0') {
          memset(optarg, 0, strlen(optarg));
          optarg[0] = '*';
        }
        break;
      case 'I': o.noPrompt = true; break;
      case 'R': o.computerRoles.push_back(Lower(optarg)); break;
      case 'c': checkOptionArgument(optarg); o.container = optarg; o.useLdap = true; break;
      case 'n':
        checkOptionArgument(optarg);
        o.hostName = optarg;
        o.computerName = optarg;
        o.nameGiven = true;
        break;
      case 'N': checkOptionArgument(optarg); o.preWin2kName = optarg; break;
      case 'D': checkOptionArgument(optarg); o.dnsName = optarg; o.aliases.push_back(optarg); break;
      case 'C': o.noConf = true; break;
      case 'z': o.zone = optarg; break;
      case 'f': o.force = true; break;
      case 'F': o.forceDeleteObj = true; break;
      case 'd': o.forceDeleteObjWithDupSpn = true; break;
      case 'a': checkOptionArgument(optarg); o.aliases.push_back(optarg); break;
      case 'v': printf("%s\n", kHostenlistVersion); return ParseResult::kExit0;
      case 'V': o.verbose = true; break;
      case 'h': printUsage(); return ParseResult::kExit0;
      case 'l': o.useLdap = true; break;
      case 's': checkOptionArgument(optarg); o.server = optarg; break;
      case 'Z': checkOptionArgument(optarg); o.zoneServer = optarg; break;
      case 'g': checkOptionArgument(optarg); o.gc = optarg; break;
      case 'U': o.upn = optarg; break;
      case 'T': o.trust = true; break;
      case 'k': o.des = true; break;
      case 'P': o.precreate = true; o.mode = 2; break;
      case 'S': o.passwordGiven = true; o.selfServe = true; o.mode = 3; break;
      case 'r':
        if (!parseUseConfList(optarg, o)) {
          printUsage();
          return ParseResult::kUsage;
        }
        break;
      case 'm': o.compat = true; break;
      case 'e': o.enableAppleIDGenScheme = true; break;
      case 'w': o.workstation = true; break;
      case 'x': checkOptionArgument(optarg); o.extraMaps.push_back(optarg); break;
      case 'i': o.noInit = true; break;
      case 'A': o.attempt = true; break;
      case 'L': lineBreak = " "; break;
      case 'G': o.loadGroups = true; break;
      case 'y': *noTime = true; break;
      case 'o': o.createComputerZone = true; break;
      case 'O': o.forceDeleteExistingComputerZone = true; break;
      case 'E': checkOptionArgument(optarg); o.prestage = true; o.prestageDir = optarg; break;
      default: printUsage(); return ParseResult::kUsage;
    }
  }
  *next = optind;
  return ParseResult::kGo;
}

void DumpSettings(Options& o) {
  torvic::LoggerPtr lg = torvic::getLogger(kHostenlistLogger);
  auto line = [&](const char* fmt, const char* value) {
    char buf[2048];
    snprintf(buf, sizeof buf, fmt, value);
    printf("%s\n", buf);
    TORVIC_LOG(lg, torvic::Logger::DIAG, "%s", buf);
  };
  line("%s", "Options");
  line("%s", "-------");
  line("Precreate: %s", YesNo(o.precreate));
  line("Compatible with 2.x/3.x: %s", YesNo(o.compat));
  line("Enable Apple Scheme to generate UID/GID: %s", YesNo(o.enableAppleIDGenScheme));
  line("domain: %s", OrNull(o.domain));
  line("user: %s", OrNull(o.user));
  line("container: %s ", OrNull(o.container));
  line("computer name: %s", OrNull(o.computerName));
  line("Pre-Windows 2000 name: %s", OrNull(o.preWin2kName));
  line("DNS Host Name used for dNSHostName attr: %s", OrNull(o.dnsName));
  const std::string zone = o.selfServe ? "\"The zone will be determined at a later stage\""
                                       : getJoinZoneName(o, false);
  line("zone: %s", OrNull(zone));
  line("server: %s", OrNull(o.server));
  line("zoneserver: %s", OrNull(o.zoneServer));
  line("gc: %s", OrNull(o.gc));
  line("upn: %s", OrNull(o.upn));
  line("noconf: %s", YesNo(o.noConf));
  line("set time: %s", YesNo(o.setTime));
  line("force: %s", YesNo(o.force));
  line("forceDeleteObj: %s", YesNo(o.forceDeleteObj));
  line("forceDeleteObjWithDupSpn: %s", YesNo(o.forceDeleteObjWithDupSpn));
  line("trust: %s", YesNo(o.trust));
  line("des: %s", YesNo(o.des));
  line("self-serve: %s", YesNo(o.selfServe));
  line("respectEncInConf: %s", YesNo(o.respectEncInConf));
  line("respectSpnInConf: %s", YesNo(o.respectSpnInConf));
  line("use ldap to create computer object: %s", YesNo(o.useLdap));
  line("createComputerZone: %s", YesNo(o.createComputerZone));
  line("forceDeleteExistingComputerZone: %s", YesNo(o.forceDeleteExistingComputerZone));
  bool first = true;
  for (const std::string& a : o.aliases) {
    line(first ? "alias names: \t%s" : "\t\t%s", a.c_str());
    first = false;
  }
  o.computerRoles.sort();
  o.computerRoles.unique();
  first = true;
  for (const std::string& r : o.computerRoles) {
    line(first ? "computer role names: \t%s" : "\t\t%s", r.c_str());
    first = false;
  }
  fprintf(stderr, "\n");
}

// Computer names.

namespace {

const char kForbidden[] = " \\/:*?\"<>|.";

void Report(torvic::Logger::LogLevel level, const std::string& text) {
  TORVIC_LOG(torvic::getLogger(kHostenlistLogger), level, "%s", text.c_str());
  fprintf(stderr, "%s\n", text.c_str());
}

std::string Format(const std::string& fmt, const std::string& a) {
  char buf[4096];
  snprintf(buf, sizeof buf, fmt.c_str(), a.c_str());
  return buf;
}

}  // namespace

bool HostNameSyntaxOkay(const std::string& name) {
  const bool digitsOnly = name.find_first_not_of("1234567890") == std::string::npos;
  if (!digitsOnly && name.find_first_of(kForbidden) == std::string::npos) return true;
  Report(torvic::Logger::INFO,
         Format("The computer name %s is not valid. It may contain illegal characters." + lineBreak +
                    "Standard computer names contain letters, numbers, and hypens (-) only." +
                    lineBreak + "Spaces, periods and the characters  \\/:*?\"<>|. are not allowed." +
                    lineBreak + "Other characters are legal but may lead to interoperability issues." +
                    lineBreak + "Computer names may not consist entirely of digits.",
                name));
  return false;
}

bool validShortHostname(Options& o) {
  const size_t dot = o.computerName.find('.');
  const std::string shortName =
      dot != std::string::npos && dot >= 1 ? o.computerName.substr(0, dot) : o.computerName;
  if (!HostNameSyntaxOkay(shortName)) return false;
  if (!o.preWin2kName.empty()) return HostNameSyntaxOkay(o.preWin2kName);
  int limit = torvic::Props().getInt(torvic::PN::JOIN_SAMACCOUNTNAME_LENGTH, kShortPreWin2kName);
  if (shortName.size() <= static_cast<size_t>(kShortPreWin2kName)) {
    o.preWin2kName = shortName;
    return true;
  }
  if (static_cast<unsigned>(limit) > static_cast<unsigned>(kMaxPreWin2kName)) {
    char buf[512];
    snprintf(buf, sizeof buf, "Ignoring ostrel.conf parameter: %s as it is larger than %d",
             torvic::PN::JOIN_SAMACCOUNTNAME_LENGTH, kMaxPreWin2kName);
    Report(torvic::Logger::INFO, buf);
    limit = kShortPreWin2kName;
  }
  char buf[512];
  snprintf(buf, sizeof buf,
           "Using LDAP to create computer name larger than %d characters.\nThis requires Windows "
           "Administrator privileges.\nTry -N option if you cannot use an Administrator account.\n",
           kShortPreWin2kName);
  Report(torvic::Logger::DEBUG, buf);
  o.useLdap = true;
  o.preWin2kName = shortName.substr(0, static_cast<size_t>(limit));
  return true;
}

int hostenlist::Options::ComputerNameChecks() {
  if (hostName.empty()) {
    hostName = zolt::longLocalHostName();
    if (computerName.empty()) {
      struct addrinfo hints;
      memset(&hints, 0, sizeof hints);
      hints.ai_family = AF_UNSPEC;
      struct addrinfo* res = nullptr;
      if (getaddrinfo(hostName.c_str(), nullptr, &hints, &res) != 0) {
        Report(torvic::Logger::DEBUG,
               Format("Cannot resolve computer name \"%s\" in DNS or /etc/hosts" + lineBreak +
                          "Please edit /etc/hosts or your DNS server to set your hostname correctly" +
                          lineBreak + "or use --name option to override this check.",
                      hostName));
        return 17;
      }
      freeaddrinfo(res);
    }
  }
  if (computerName.empty()) computerName = hostName.substr(0, hostName.find('.'));
  if (Lower(computerName) == "localhost" || Lower(hostName).find("localdomain") != std::string::npos) {
    Report(torvic::Logger::DEBUG,
           "Error: computer name should not be localhost or localhost.localdomain\nPlease edit "
           "/etc/hosts or your DNS server to set your hostname correctly\nor use the --name option\n");
    return 29;
  }
  if (!validShortHostname(*this)) return 29;
  if (preWin2kName.size() > static_cast<size_t>(kMaxPreWin2kName)) {
    fprintf(stderr, "Error: Pre-Windows 2000 computer name must be %d characters or less.\n",
            kMaxPreWin2kName);
    return 29;
  }
  return 0;
}
