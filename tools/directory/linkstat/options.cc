// The option table, the usage text and the parser of linkstat's command line.
#include <getopt.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/pn.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/password_prompt.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/linkstat/linkstat_options.h"
#include "zolt/properties.h"

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("cli.linkstat"); }

struct TaskWord {
  TaskTypes task;
  const char* word;
};
const TaskWord kTaskWords[] = {
    {TASK_ALL, "all"},
    {TASK_DIAG, "diag"},
    {TASK_DOMAIN, "domain"},
    {TASK_ZONE, "zone"},
    {TASK_ZONEDN, "zonedn"},
    {TASK_SITE, "site"},
    {TASK_SERVER, "server"},
    {TASK_NAME, "name"},
    {TASK_MODE, "mode"},
    {TASK_CONFIG, "config"},
    {TASK_SUPPORT, "support"},
    {TASK_DEBUGCACHE, "debugcache"},
    {TASK_COMPUTER, "computer"},
    {TASK_AUTH, "auth"},
    {TASK_NTLMAUTH, "ntlmauth"},
    {TASK_JOINEDCOUNT, "joined count"},
    {TASK_VERSION, "version"},
    {TASK_KELVARON_VERSION, "kelvaron-version"},
    {TASK_PRODUCT_VERSION, "product-version"},
    {TASK_GC, "global catalog"},
    {TASK_SYSINFO, "sysinfo"},
};

struct SysinfoWord {
  const char* word;
  uint32_t bits;
};
const SysinfoWord kSysinfoWords[] = {
    {"dns", 0x1},          {"domain", 0x2},        {"netstate", 0x4},        {"adagent", 0x8},
    {"config", 0x10},      {"pmon", 0x80},         {"pmon_enable", 0x100},   {"pmon_disable", 0x200},
    {"zone", 0x400},       {"health", 0x800},      {"hlx", 0x1000},          {"cloud", 0x1000},
    {"all", 0xFFFFFFBFu},
};

// Short options: a colon after a letter takes a required argument, two an
// optional one (attached only).
const char kShortOptions[] = "ag::u:p:IdGzZsrnmcCt::Do:P:A::N::S:T::jVvxhy:i";

const struct option kLongOptions[] = {
    {"all", no_argument, nullptr, 'a'},
    {"diag", optional_argument, nullptr, 'g'},
    {"user", required_argument, nullptr, 'u'},
    {"password", required_argument, nullptr, 'p'},
    {"interactive", no_argument, nullptr, 'I'},
    {"domain", no_argument, nullptr, 'd'},
    {"gc", no_argument, nullptr, 'G'},
    {"zone", no_argument, nullptr, 'z'},
    {"zonedn", no_argument, nullptr, 'Z'},
    {"site", no_argument, nullptr, 's'},
    {"server", no_argument, nullptr, 'r'},
    {"name", no_argument, nullptr, 'n'},
    {"mode", no_argument, nullptr, 'm'},
    {"config", no_argument, nullptr, 'c'},
    {"computer", no_argument, nullptr, 'C'},
    {"support", optional_argument, nullptr, 't'},
    {"debugcache", no_argument, nullptr, 'D'},
    {"output", required_argument, nullptr, 'o'},
    {"paths", required_argument, nullptr, 'P'},
    {"auth", optional_argument, nullptr, 'A'},
    {"ntlmauth", optional_argument, nullptr, 'N'},
    {"servername", required_argument, nullptr, 'S'},
    {"test", optional_argument, nullptr, 'T'},
    {"joinedcount", no_argument, nullptr, 'j'},
    {"verbose", no_argument, nullptr, 'V'},
    {"version", no_argument, nullptr, 'v'},
    {"kelvaron-version", no_argument, nullptr, 'x'},
    {"product-version", no_argument, nullptr, 'x'},
    {"help", no_argument, nullptr, 'h'},
    {"sysinfo", required_argument, nullptr, 'y'},
    {"hlxinfo", no_argument, nullptr, 'i'},
    {nullptr, 0, nullptr, 0},
};

// The task options: letter, task, whether an attached argument is the
// task's domain.
struct TaskOption {
  int letter;
  TaskTypes task;
  bool takesDomain;
};
const TaskOption kTaskOptions[] = {
    {'a', TASK_ALL, false},        {'g', TASK_DIAG, true},          {'d', TASK_DOMAIN, false},
    {'G', TASK_GC, false},         {'z', TASK_ZONE, false},         {'Z', TASK_ZONEDN, false},
    {'s', TASK_SITE, false},       {'r', TASK_SERVER, false},       {'n', TASK_NAME, false},
    {'m', TASK_MODE, false},       {'c', TASK_CONFIG, false},       {'C', TASK_COMPUTER, false},
    {'t', TASK_SUPPORT, true},     {'D', TASK_DEBUGCACHE, false},   {'A', TASK_AUTH, true},
    {'N', TASK_NTLMAUTH, true},    {'T', TASK_TEST, true},          {'j', TASK_JOINEDCOUNT, false},
    {'v', TASK_VERSION, false},    {'x', TASK_PRODUCT_VERSION, false}, {'y', TASK_SYSINFO, false},
    {'i', TASK_HLXINFO, false},
};

const char kUsage[] =
    "usage: linkstat [options]\n"
    "options:\n"
    "  --all, -a        Shows current join settings and status.\n"
    "                   Default option if no option is given.\n"
    "  --diag, -g [domain]\n"
    "                   Shows detailed network info for specified domain.\n"
    "                   Uses joined domain if domain is not specified.\n"
    "  --user, -u <user>\n"
    "                   Identifies Active Directory user which can read computer\n"
    "                   account data.\n"
    "  --password, -p <password>\n"
    "                   Supplies password for --user. If this option is not given,\n"
    "                   password will be prompted for.\n"
    "  --interactive, -I \n"
    "                   Prompt for password if cached Kerberos ticket is revoked.\n"
    "                   This is normally used when user's kerberos credential cache is used in \n"
    "                   authenticating to Active Directory Domain, and RODC of the domain revoked the user's "
    "ticket.\n"
    "  --domain, -d     Shows only the joined domain name.\n"
    "  --gc, -G         Shows only the connected global catalog.\n"
    "  --zone, -z       Shows only the joined zone name.\n"
    "  --zonedn, -Z     Shows only the DN of the joined zone.\n"
    "  --site, -s       Shows only the joined site name.\n"
    "  --server, -r     Shows only the domain controller.\n"
    "  --name, -n       Shows only the joined-as name.\n"
    "  --config, -c     Shows parsed contents of ostrel.conf.\n"
    "  --computer, -C   Shows the computer diagnostics, which include kerberos key Version and SPNs.\n"
    "  --support, -t [domain]\n"
    "                   Produces output for Quorvane tech support for specified domain.\n"
    "                   Uses joined domain if domain is not specified.\n"
    "                   A compressed file is created that includes support output, log file,\n"
    "                   gp report, ostrel folder contents and additional paths.\n"
    "                   Support output goes to /linkstat_support.txt, but can be redirected by -o option.\n"
    "  --debugcache, -D\n"
    "                   Collects cache and NIS map files for analysis.\n"
    "                   A compressed file is created that includes all files collected.\n"
    "  --output, -o <filename>\n"
    "                   Sends output from --support to a different file.\n"
    "                   If '-' is given, output goes to stdout.\n"
    "  --paths, -P <paths>\n"
    "                   Specify the additional paths for --support.\n"
    "  --mode, -m       Shows Quorvane Hestrane running mode.\n"
    "  --auth, -A [domain]\n"
    "                   Validates the user and password against a given domain.\n"
    "                   A user name must be specified via the --user option.\n"
    "                   Uses joined domain if domain is not specified.\n"
    "  --ntlmauth, -N [domain]\n"
    "                   Validates the ntlm user and password against a given ntlm domain.\n"
    "                   A user name must be specified via the --user option.\n"
    "                   Uses joined domain if domain is not specified.\n"
    "  --servername, -S <domain controller>\n"
    "                   Connects to a specified domain controller when doing network\n"
    "                   diagnostic.\n"
    "  --test, -T [domain]\n"
    "                   Testing the state of the ports which were used by QHN.\n"
    "  --joinedcount, -j Return a count of number of machines joined to each zone\n"
    "  --hlxinfo, -i    Dump the information of the currently connected HLX, including its URL and web proxy "
    "configuration.\n"
    "  --sysinfo, -y <all|dns,domain,netstate,adagent,config,health,hlx,zone>\n"
    "                   Shows current system information, you can specify multiple modules separated by comma\n"
    "                       all: Show all system information\n"
    "                       dns: Show dns cache contents\n"
    "                       domain: Show domain information\n"
    "                       netstate: Show network states\n"
    "                       adagent: Show adagent internal information\n"
    "                       config: Show idlinkd's in-memory configuration parameters\n"
    "                       health: Show system health status\n"
    "                       hlx: Show HLX and MFA information\n"
    "                       zone: Show zone information\n"
    "  --verbose, -V    May be combined with above options. Sends diagnostics to\n"
    "                   stderr.\n"
    "  --version, -v    Shows version information.\n"
    "  --product-version, -x\n"
    "                   Shows Hestrane version and Quorvane Brevantis version information.\n"
    "  --help, -h       Shows this help text.\n"
    "Exit status:\n"
    "  0  Success.\n"
    "  7  Usage error.\n"
    "  6  Miscellaneous error\n"
    " 10  System not currently joined (for options requiring join).\n";

int Usage(const char* message) {
  printUsage(message);
  return 7;
}

const TaskOption* FindTaskOption(int letter) {
  for (const TaskOption& t : kTaskOptions)
    if (t.letter == letter) return &t;
  return nullptr;
}

// The module bits of a --sysinfo list; false (and the word) for an unknown
// word.
bool SysinfoBits(const char* list, uint32_t& bits, std::string& bad) {
  bits = 0;
  std::string all = list;
  size_t start = 0;
  while (true) {
    size_t comma = all.find(',', start);
    std::string word = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    bool found = false;
    for (const SysinfoWord& w : kSysinfoWords) {
      if (lower == w.word) {
        bits |= w.bits;
        found = true;
        break;
      }
    }
    if (!found) {
      bad = word;
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

void OptionLine(const std::string& text) {
  std::cerr << text << std::endl;
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "%s", text.c_str());
}

std::string Fmt(const char* format, const char* value) {
  char buf[2048];
  snprintf(buf, sizeof buf, format, value);
  return buf;
}

void PrintOptionsBlock(const Identifier& id, const LinkstatOptions& opts) {
  OptionLine("Options:");
  OptionLine("-------");
  OptionLine(Fmt("task: %s", TaskToString(opts.task)));
  OptionLine(Fmt("domain: %s ", CHKNULL(opts.taskDomain, "null")));
  OptionLine(Fmt("output: %s ", CHKNULL(opts.outputFile, "null")));
  OptionLine(Fmt("additional paths: %s ", CHKNULL(opts.extraPaths, "null")));
  OptionLine(Fmt("user: %s", CHKNULL(id.userName, "null")));
  OptionLine(Fmt("using user's credential cache: %s", id.credCacheName.empty() ? "No" : "Yes"));
  OptionLine(Fmt("allow password prompt in kerberos get init credential: %s", id.interactive ? "Yes" : "No"));
  OptionLine(Fmt("user's credential cache: %s", CHKNULL(id.credCacheName.c_str(), "null")));
  OptionLine(Fmt("server: %s", CHKNULL(opts.serverName, "null")));
}

}  // namespace

const char* TaskToString(TaskTypes task) {
  for (const TaskWord& w : kTaskWords)
    if (w.task == task) return w.word;
  return "<unknown>";
}

void printUsage(const char* message) {
  if (message != nullptr) std::cout << message << "\n";
  std::cout << kUsage;
  std::cout.flush();
}

int checkSeverName(const char* name) {
  if (name != nullptr && (isdigit(static_cast<unsigned char>(name[0])) || strchr(name, '.') == nullptr)) {
    std::cerr << "Error: Server name must be a fully qualified DNS name" << std::endl
              << "For example, dc1.example.com" << std::endl;
    return 158;
  }
  return 0;
}

int ParseCommandLineOpts(int argc, char** argv, Identifier& id, LinkstatOptions& opts) {
  const uid_t uid = getuid();
  bool taskGiven = false;
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'h':
        opts.task = TASK_HELP;
        printUsage(nullptr);
        return 0;
      case 'V':
        if (opts.verbose) return Usage("Verbose option may not be given twice");
        opts.verbose = true;
        torvic::Props().setProperty(torvic::PN::ROOT_LOGGER_NAME, "DEBUG");
        zolt::Props().setProperty(torvic::PN::ROOT_LOGGER_NAME, "DEBUG");
        torvic::Logger::ReconfigureLevels(zolt::Props());
        continue;
      case 'o':
        if (opts.outputFile != nullptr) return Usage("output option may not be given twice");
        opts.outputFile = optarg;
        continue;
      case 'P':
        if (opts.extraPaths != nullptr) return Usage("additional paths option may not be given twice");
        opts.extraPaths = optarg;
        continue;
      case 'u':
        id.userName = optarg;
        continue;
      case 'S':
        opts.serverName = optarg;
        continue;
      case 'I':
        id.interactive = true;
        continue;
      case 'p':
        id.passwordGiven = true;
        id.userPassword = Shredder(optarg, strlen(optarg));
        strcls(optarg);
        continue;
      default:
        break;
    }
    const TaskOption* t = FindTaskOption(c);
    if (t == nullptr) return Usage(nullptr);  // unknown option or missing argument
    uint32_t bits = 0;
    if (c == 'y') {
      std::string bad;
      if (!SysinfoBits(optarg, bits, bad)) return Usage(("Invalid system information module: " + bad).c_str());
    }
    if (taskGiven) return Usage("Only one option may be given.");
    taskGiven = true;
    opts.task = t->task;
    if (c == 'y') opts.sysinfoModules = bits;
    if (t->takesDomain && optarg != nullptr) opts.taskDomain = optarg;
  }

  if ((opts.task == TASK_SUPPORT || opts.task == TASK_DEBUGCACHE) && uid != 0) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "You must be root to run --support or --debugcache.");
    std::cerr << "You must be root to run --support or --debugcache." << std::endl;
    return 9;
  }
  const bool domainTask = opts.task == TASK_DIAG || opts.task == TASK_SUPPORT || opts.task == TASK_AUTH ||
                          opts.task == TASK_NTLMAUTH || opts.task == TASK_TEST;
  if (domainTask && opts.taskDomain == nullptr && optind < argc) opts.taskDomain = argv[optind++];
  if ((opts.task == TASK_AUTH || opts.task == TASK_NTLMAUTH) && id.userName == nullptr) {
    return Usage(opts.task == TASK_AUTH
                     ? "User name should be specified using --user option if --auth option is specified."
                     : "User name should be specified using --user option if --ntlmauth option is specified.");
  }
  if (id.passwordGiven && id.userName == nullptr) id.userName = "administrator";
  if (id.userName != nullptr) {
    if (!id.passwordGiven) {
      torvic::Shredder2 typed = qhn_getpass("Active Directory password: ");
      id.userPassword.assign(typed.data(), typed.size());
      id.passwordGiven = true;
    }
    opts.bindIdentifier = &id;
  } else {
    id.credCacheName = Krb5CredentialsCache::GetCCache()->findUserCCache(uid, true);
    if (!id.credCacheName.empty() && uid != 0) {
      opts.bindIdentifier = &id;
      TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Use %s to bind to domain.", id.credCacheName.c_str());
    }
  }
  if (opts.serverName != nullptr && checkSeverName(opts.serverName) != 0) return Usage(nullptr);
  if (opts.verbose) PrintOptionsBlock(id, opts);
  if (optind < argc) {
    std::string rest = "Too many arguments: ";
    for (int i = optind; i < argc; ++i) rest += argv[i];
    return Usage(rest.c_str());
  }
  return 0;
}
