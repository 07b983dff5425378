// dirlookup: zone users and groups of the joined domain, as passwd and
// group lines or item by item, looked up through the directory-client
// daemon.
#include <getopt.h>
#include <libgen.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "platform/libmirx/logger.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/dirlookup/query.h"

std::string gProgramName;

namespace {

const char kLogger[] = "cli.query";

torvic::LoggerPtr queryLogger() { return torvic::getLogger(kLogger); }

void Say(int level, const std::string& text) {
  TORVIC_LOG(queryLogger(), level, "%s", text.c_str());
  std::cerr << text << std::endl;
}

struct Options {
  int argc = 0;
  char** argv = nullptr;
  int action = 9;
  std::string unused;
};

int CheckAction(const char* word) {
  if (strcmp(word, "user") == 0) return 0;
  if (strcmp(word, "group") == 0) return 1;
  return 9;
}

// One option of a query: its letters, long name, argument, whether it
// counts as an item, and its help lines.
template <class Record>
struct OptionRow {
  char letter;
  const char* name;
  int hasArg;
  bool counts;
  bool Record::*flag;  // null: handled in the parser
  const char* help;
};

using UserRow = OptionRow<userOptions>;
using GroupRow = OptionRow<groupOptions>;

const UserRow kUserRows[] = {
    {'h', "home", no_argument, true, &userOptions::home,
     "  -h, --home             Print the user's home directory\n"},
    {'b', "attribute", required_argument, true, nullptr,
     "  -b, --attribute <name> Show the value of the named LDAP or Quorvane user attribute.\n"
     "                         May be repeated for multiple attributes\n"},
    {'g', "group", no_argument, true, &userOptions::group,
     "  -g, --group            Print the user's primary group id\n"},
    {'G', "groups", no_argument, true, &userOptions::groups,
     "  -G, --groups           List the user's primary group and any UNIX-enabled groups\n"
     "                         the user is a member of\n"},
    {'a', "adgroups", no_argument, true, &userOptions::adGroups,
     "  -a, --adgroups         List all the Active Directory groups the user is a \n"
     "                         member of. The groups are listed in canonical name \n"
     "                         format.\n"},
    {'s', "shell", no_argument, true, &userOptions::shell,
     "  -s, --shell            List the user's shell\n"},
    {'u', "uid", no_argument, true, &userOptions::uid,
     "  -u, --uid              List the user's unix id number\n"},
    {'p', "display", no_argument, true, &userOptions::display,
     "  -p, --display          List the user's display name\n"},
    {'o', "gecos", no_argument, true, &userOptions::gecos,
     "  -o, --gecos            Show the user's GECOS field\n"},
    {'n', "unixname", no_argument, true, &userOptions::unixName,
     "  -n, --unixname         List the user's unix login name \n"},
    {'M', "samname", no_argument, true, &userOptions::vazName,
     "  -M, --samname          List the user's Active Directory name\n"},
    {'i', "sid", no_argument, true, &userOptions::sid,
     "  -i, --sid              List the user's Active Directory security identifier\n"},
    {'P', "principal", no_argument, true, &userOptions::principal,
     "  -P, --principal        Print the kerberos user principal name\n"},
    {'S', "service", no_argument, true, &userOptions::service,
     "  -S, --service          Print the kerberos service principal name\n"},
    {'C', "canonical", no_argument, true, &userOptions::canonical,
     "  -C, --canonical        Print the user's canonical name\n"},
    {'H', "hash", no_argument, true, &userOptions::hash,
     "  -H, --hash             Print the Unix password hash for this user (root only)\n"},
    {'x', "acct-expire", no_argument, true, &userOptions::acctExpire,
     "  -x, --acct-expire      Print the date the account expires\n"},
    {'y', "pwd-expired", no_argument, true, &userOptions::pwdExpired,
     "  -y, --pwd-expired      Print whether the AD user account's password is expired\n"},
    {'w', "pwd-expire", no_argument, true, &userOptions::pwdExpire,
     "  -w, --pwd-expire       Print the date the password expires\n"},
    {'Q', "time-to-pwd-expire", no_argument, true, &userOptions::timeToPwdExpire,
     "  -Q, --time-to-pwd-expire Print the number of day before password expires\n"},
    {'c', "pwd-nextchange", no_argument, true, &userOptions::pwdNextChange,
     "  -c, --pwd-nextchange   Print the soonest date the password can be changed\n"},
    {'l', "pwd-lastchange", no_argument, true, &userOptions::pwdLastChange,
     "  -l, --pwd-lastchange   Print the date the password last changed\n"},
    {'k', "locked", no_argument, true, &userOptions::locked,
     "  -k, --locked           Print whether the Active Directory account is locked\n"
     "                         or not due to login failure\n"},
    {'d', "disabled", no_argument, true, &userOptions::disabled,
     "  -d, --disabled         Print whether the Active Directory account has been disabled \n"},
    {'e', "enabled", no_argument, true, &userOptions::enabled,
     "  -e, --enabled          Print whether this user is enabled in the zone or not\n"},
    {'D', "dn", no_argument, true, &userOptions::dn,
     "  -D, --dn               Print the user distingished name\n"},
    {'W', "userWorkstations", no_argument, true, &userOptions::userWorkstations,
     "  -W, --userWorkstations Print the user's userWorkstations attribute.\n"},
    {'B', "guid", no_argument, true, &userOptions::guid,
     "  -B, --guid             Print the user's guid in MSString format.\n"},
    {'t', "audit", no_argument, true, &userOptions::audit,
     "  -t, --audit            Print the effective audit information of a user\n"},
    {'I', "altsecid", no_argument, true, &userOptions::altSecId,
     "  -I, --altsecid         Print the Alt-Security-Identities of a user\n"},
    {'A', "all", no_argument, true, nullptr,
     "  -A, --all              Print all of the above information\n"},
    {'j', "dump", no_argument, true, nullptr,
     "  -j, --dump             Dump all the object's raw attribute names and values.\n"},
    {'F', "cache-first", no_argument, false, &userOptions::cacheFirst,
     "  -F, --cache-first      Prefer data from the cache.  Avoid reading from Active Directory "
     "when possible.\n"},
    {'r', "separator", required_argument, false, nullptr,
     "  -r, --separator        Specify the separator string. Default ':'\n"},
    {'R', "list-separator", required_argument, false, nullptr,
     "  -R, --list-separator   Specify the list separator string. Default ','\n"},
    {'f', "prefix", no_argument, false, &userOptions::prefix,
     "  -f, --prefix           Prefix a single value by the user's unix name.  This is the "
     "default for multiple values\n"},
    {'m', "mfa", no_argument, true, &userOptions::mfa,
     "  -m, --mfa              Print whether this user requires multi-factor authentication "
     "for login\n"},
    {'z', "zap-groups", no_argument, false, &userOptions::zapGroups,
     "  -z, --zap-groups       Force user's group membership to expire and trigger update of "
     "user's sysright\n"},
    {'X', "extattr", required_argument, true, nullptr,
     "  -X, --extattr          Print a user's extended attribute. Specify the keyword\n"
     "                         \"help\" to display supported extended attributes.\n"},
};

const GroupRow kGroupRows[] = {
    {'m', "members", no_argument, true, &groupOptions::members,
     "  -m, --members       Print the group's unix members\n"},
    {'a', "admembers", no_argument, true, &groupOptions::adMembers,
     "  -a, --admembers     Print the group's Active Directory members (canonical)\n"},
    {'b', "attribute", required_argument, true, nullptr,
     "  -b, --attribute <name> Show the value of the named LDAP or Quorvane group attribute.\n"
     "                      May be repeated for multiple attributes\n"},
    {'s', "sammembers", no_argument, true, &groupOptions::vazMembers,
     "  -s, --sammembers    Print the group's Active Directory members (user@example.com)\n"},
    {'g', "gid", no_argument, true, &groupOptions::gid,
     "  -g, --gid           Print the unix group id number\n"},
    {'n', "unixname", no_argument, true, &groupOptions::unixName,
     "  -n, --unixname      Print the group's unix name\n"},
    {'M', "samname", no_argument, true, &groupOptions::vazName,
     "  -M, --samname       Print the group's Active Directory name\n"},
    {'i', "sid", no_argument, true, &groupOptions::sid,
     "  -i, --sid           Print the group's Active Directory security identifier\n"},
    {'q', "required", no_argument, true, &groupOptions::required,
     "  -q, --required      Print the group required status\n"},
    {'C', "canonical", no_argument, true, &groupOptions::canonical,
     "  -C, --canonical     Print the group's canonical name\n"},
    {'D', "dn", no_argument, true, &groupOptions::dn,
     "  -D, --dn            Print the group's distingished name\n"},
    {'t', "type", no_argument, true, &groupOptions::type,
     "  -t, --type          Print the Active Directory group type: global, local or universal\n"},
    {'A', "all", no_argument, true, nullptr,
     "  -A, --all           Print all of the above information\n"},
    {'j', "dump", no_argument, true, nullptr,
     "  -j, --dump          Dump all the object's raw attribute names and values.\n"},
    {'F', "cache-first", no_argument, false, &groupOptions::cacheFirst,
     "  -F, --cache-first   Prefer data from the cache.  Avoid reading from Active Directory "
     "when possible.\n"},
    {'r', "separator", required_argument, false, nullptr,
     "  -r, --separator     Specify the separator string. Default ':'\n"},
    {'R', "list-separator", required_argument, false, nullptr,
     "  -R, --list-separator Specify the list separator string. Default ','\n"},
    {'f', "prefix", no_argument, false, &groupOptions::prefix,
     "  -f, --prefix        Prefix a single value by the group's unix name.  This is the "
     "default for multiple values\n"},
    {'X', "extattr", required_argument, true, nullptr,
     "  -X, --extattr       Print a group's extended attribute. Specify the keyword\n"
     "                      \"help\" to display supported extended attributes.\n"},
};

const char kUserOptString[] = "r:R:hgHGasuponMiPSCxwQclkdeDWAfX:Fb:jtIBmzy";
const char kGroupOptString[] = "r:R:qmagnsMiCDAftFb:jX:";

template <class Row, size_t N>
std::vector<struct option> LongOptions(const Row (&rows)[N]) {
  std::vector<struct option> out;
  for (const Row& r : rows) out.push_back({r.name, r.hasArg, nullptr, r.letter});
  out.push_back({nullptr, 0, nullptr, 0});
  return out;
}

template <class Row, size_t N>
void PrintRows(FILE* f, const Row (&rows)[N]) {
  for (const Row& r : rows) fputs(r.help, f);
}

const char* P() { return gProgramName.c_str(); }

void printShortUsage(FILE* f) {
  fprintf(f, "usage: %s <user|group> [options] [username|groupname]\n", P());
  fprintf(f, "Try '%s --help' for more information\n", P());
}
void printVersion(FILE* f) { fputs("Ostrel 5.7.0-209\n", f); }
void printUserOptions(FILE* f) {
  PrintRows(f, kUserRows);
  fputs("\n  username               Print the specified information for the user.\n"
        "                         Multiple usernames can be specified. If no username\n"
        "                         is specified, all zone enabled users will be listed.\n\n",
        f);
}
void printGroupOptions(FILE* f) {
  PrintRows(f, kGroupRows);
  fputs("\n  groupname           Print the specified information for this group. Multiple "
        "groupname can be specified.\n"
        "                      If no group is specified, all zone enabled groups will be "
        "listed.\n\n",
        f);
}
void printUserUsage(FILE* f) {
  fprintf(f, "usage: %s user [options] [username]\n", P());
  fputs("Query Hestrane for user information.\n\nOptions:\n", f);
  printUserOptions(f);
}
void printGroupUsage(FILE* f) {
  fprintf(f, "usage: %s group [options] [groupname]\n", P());
  fputs("Query Hestrane for group information.\n\nOptions:\n", f);
  printGroupOptions(f);
}
void printHelp(FILE* f) {
  fprintf(f, "usage: %s <user|group> [options] [username|groupname]\n", P());
  fputs("Query Active Directory and Hestrane zone information.\n\n1) to query a user:\n\n", f);
  fprintf(f, "  %s user [options] [username]\n", P());
  printUserOptions(f);
  fputs("2) to query a group:\n\n", f);
  fprintf(f, "  %s group [options] [groupname]\n", P());
  printGroupOptions(f);
  fputs("3) other uses:\n", f);
  fprintf(f, "    %s  -h, --help                    Print this help page\n", P());
  fprintf(f, "    %s  -h, --help (-X, --extattr)    Print list of extended attributes\n", P());
  fprintf(f, "    %s  -v, --version                 Print version information\n", P());
  fputs("\n", f);
}
void printUserExtAttrHelp(FILE* f) {
  fputs("dirlookup user (-X, --extattr) [extended_attribute]\n\n"
        "The following Aix extended attributes are supported. Consult the files\n"
        "/etc/security/user and /etc/security/limits for more detailed information\n"
        "regarding the values that each can contain.\n\n",
        f);
  fputs("\nThe following HPUX extended attributes are supported. Consult the files\n"
        "/usr/include/prot.h and the tcb files for more detailed information\n\n",
        f);
}
void printGroupExtAttrHelp(FILE* f) {
  fputs("dirlookup group (-X, --extattr) [extended_attribute]\n\n"
        "The following Aix extended attributes are supported. Consult the files\n"
        "/etc/security/group and \"man group\" for more detailed information\n"
        "regarding the values that each can contain.\n\n",
        f);
}

// The extended-attribute tables hold no names yet: every name is refused.
bool queryAttribute(queryOptions&, const char* name) {
  std::cout << name << " is NOT a valid extended attribute" << std::endl;
  return false;
}

// Applies one option of `rows` to `rec`: 0 to go on, 7 to stop.
template <class Record, class Row, size_t N>
int Parse(int c, Record& rec, const Row (&rows)[N], void (*usage)(FILE*),
          void (*extHelp)(FILE*)) {
  const Row* row = nullptr;
  for (const Row& r : rows)
    if (r.letter == c) row = &r;
  if (row == nullptr) {
    usage(stderr);
    return ERR_COMMON::USAGE_ERROR;
  }
  switch (c) {
    case 'b': rec.attributes.push_back(optarg); break;
    case 'r': rec.separator = optarg; break;
    case 'R': rec.listSeparator = optarg; break;
    case 'A': rec.all(); break;
    case 'j':
      rec.dump = true;
      rec.count = 10;
      break;
    case 'X':
      if (strcmp(optarg, "help") == 0) {
        extHelp(stdout);
        return ERR_COMMON::USAGE_ERROR;
      }
      if (!queryAttribute(rec, optarg)) return ERR_COMMON::USAGE_ERROR;
      break;
    default: rec.*(row->flag) = true;
  }
  if (row->counts) ++rec.count;
  return 0;
}

int ParseUser(int c, userOptions& rec) {
  return Parse(c, rec, kUserRows, printUserUsage, printUserExtAttrHelp);
}
int ParseGroup(int c, groupOptions& rec) {
  return Parse(c, rec, kGroupRows, printGroupUsage, printGroupExtAttrHelp);
}

// The run's event: 2300/2301 for success (root or not), 2302 with the
// failure's text.
void RunEvent(const std::string& options, int code) {
  if (code == 0) {
    ToolRunEvent(getuid() == 0 ? 2300 : 2301, options);
    return;
  }
  std::string text = ResultCodeMessage(ERR_DIRMODIFY::ERR_DESC, code);
  ToolRunEvent(2302, options, text);
}

template <class Record>
int Dispatch(Record& rec, int argc, char** argv, int (*query)(Record&), bool multipleAll) {
  int code = 0;
  if (optind < argc) {
    rec.multiple = argc - optind > 1;
    if (rec.multiple && rec.count > 1) rec.prefix = true;
    for (int i = optind; i < argc; ++i) {
      rec.name = argv[i];
      int rc = query(rec);
      if (rc != 0) code = rc;
    }
  } else {
    if (multipleAll) rec.multiple = true;
    if (rec.count > 1) rec.prefix = true;
    rec.name = nullptr;
    code = query(rec);
  }
  return code;
}

int main2(int argc, char** argv) {
  std::string path = argv[0];
  gProgramName = basename(&path[0]);
  if (argc < 2) {
    printShortUsage(stderr);
    return ERR_COMMON::USAGE_ERROR;
  }
  if (argc == 2) {
    if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
      printHelp(stdout);
      return 0;
    }
    if (strcmp(argv[1], "-v") == 0 || strcmp(argv[1], "--version") == 0) {
      printVersion(stdout);
      return 0;
    }
  }
  static Options options;
  static userOptions users;
  static groupOptions groups;
  options.argc = argc;
  options.argv = argv;
  options.action = CheckAction(argv[1]);
  std::string cli = GetCliOptionsString(argc, argv);
  optind = 2;
  if (!machineJoined(queryLogger(), &std::cerr)) {
    Say(torvic::Logger::INFO, "It is required that the current machine is joined to a domain.");
    RunEvent(cli, ERR_COMMON::MACHINE_NOT_JOINED);
    return ERR_COMMON::MACHINE_NOT_JOINED;
  }
  try {
    int code;
    if (options.action == 0) {
      users.cliOptions = cli;
      std::vector<struct option> longOpts = LongOptions(kUserRows);
      int c;
      while ((c = getopt_long(argc, argv, kUserOptString, longOpts.data(), nullptr)) != -1) {
        int rc = ParseUser(c, users);
        if (rc != 0) return rc;
      }
      if (users.zapGroups && users.cacheFirst) {
        Say(torvic::Logger::INFO, "You cannot specify --cacheFirst option with --zap-groups.");
        return ERR_COMMON::USAGE_ERROR;
      }
      int rc = torvic::DLU::CreateSession(gProgramName);
      if (rc != 0) {
        RunEvent(cli, rc);
        return rc;
      }
      code = Dispatch(users, argc, argv, torvic::doUser, true);
    } else if (options.action == 1) {
      groups.cliOptions = cli;
      std::vector<struct option> longOpts = LongOptions(kGroupRows);
      int c;
      while ((c = getopt_long(argc, argv, kGroupOptString, longOpts.data(), nullptr)) != -1) {
        int rc = ParseGroup(c, groups);
        if (rc != 0) return rc;
      }
      int rc = torvic::DLU::CreateSession(gProgramName);
      if (rc != 0) {
        RunEvent(cli, rc);
        return rc;
      }
      code = Dispatch(groups, argc, argv, torvic::doGroup, false);
    } else {
      printHelp(stderr);
      return ERR_COMMON::USAGE_ERROR;
    }
    RunEvent(cli, code);
    return code;
  } catch (const std::exception& e) {
    RunEvent(cli, ERR_COMMON::OTHER_MISC_ERRORS);
    Say(torvic::Logger::INFO, std::string("Unexpected error from ") + argv[0] + ": " + e.what());
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
}

}  // namespace

int main(int argc, char** argv) { return RunToolMain(kLogger, main2, argc, argv); }
