#include "tools/directory/dirmodify/dirmodify_options.h"

#include <getopt.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/libmirx/logger.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/tool_checks.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"

namespace dirmodify {

const char kLogger[] = "cli.dirmodify";

namespace {

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

// A message of the command line: standard error, logged at `level`.
void Say(const std::string& text, int level = torvic::Logger::INFO) {
  TORVIC_LOG(toolLogger(), level, "%s", text.c_str());
  std::cerr << text << std::endl;
}

// One option of an action: its letter and long name, whether it takes an
// argument, its usage line (text and description; hidden rows are not
// shown) and what it sets. A row with letter 0 is the operand's usage line.
template <class R>
struct Row {
  char letter;
  const char* longName;
  int hasArg;
  const char* text;
  const char* description;
  int (*set)(Options&, R&, char*);
  bool hidden = false;
};

// How an action's table is shown and refused.
template <class R>
struct Table {
  ActionTypes action;
  const char* header;
  int column;
  std::vector<Row<R>> rows;
  bool unknownOnStderr;  // an unknown option's usage goes to standard error
};

int Usage(ActionTypes action, bool toStderr) {
  printUsage(action, toStderr ? std::cerr : std::cout);
  return ERR_COMMON::USAGE_ERROR;
}

template <class R>
int SetAdmin(Options& o, R&, char* arg) {
  o.identifier->user = arg;
  return 0;
}
template <class R>
int SetPassword(Options& o, R&, char* arg) {
  o.identifier->password = Shredder(arg);
  o.identifier->passwordGiven = true;
  strcls(arg);
  return 0;
}
template <class R>
int SetVerbose(Options&, R&, char*) {
  torvic::DLU::g_verbose = true;
  ApplyDebugLogLevels();
  return 0;
}
template <class R>
int SetZone(Options& o, R&, char* arg) {
  o.zone = arg;
  return 0;
}

int WholeNumber(const char* value, const char* word) {
  return validateIntValue(value, word, kLogger) != 0 ? ERR_COMMON::USAGE_ERROR : 0;
}

// "on" 1, "off" 0, anything else a usage error of `action`.
int OnOff(const char* value, TriState* out, ActionTypes action) {
  if (strcmp(value, "on") == 0) {
    *out = true;
  } else if (strcmp(value, "off") == 0) {
    *out = false;
  } else {
    return Usage(action, true);
  }
  return 0;
}

void SplitInto(const char* value, std::list<std::string>* out) {
  std::string item;
  for (const char* p = value;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!item.empty()) out->push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
}

#define COMMON_ROWS(R)                                                                        \
  {'a', "admin", required_argument, "-a, --admin user[@domain]", "administrator account",   \
   SetAdmin<R>},                                                                              \
  {'p', "password", required_argument, "-p, --password passwd", "administrator password",  \
   SetPassword<R>}
#define VERBOSE_ROW(R)                                                                      \
  {'V', "verbose", no_argument, "-V, --verbose",                                            \
   "print debug information to stderr for the operation.", SetVerbose<R>}
#define ZONE_ROW(R) {'Z', "zone", required_argument, "", "", SetZone<R>, true}

const Table<userAddOptions>& UserAddTable() {
  using R = userAddOptions;
  static const Table<R> t{
      ACTION_USER_ADD,
      "usage: dirmodify add user -U username [options] [login]",
      36,
      {
          {'U', "user", required_argument, "-U, --user vazAccount[@domain]",
           "(Required) vazAccount or user principal name of the Active Directory user will map to.",
           [](Options&, R& r, char* a) { r.adUser = a; return 0; }},
          COMMON_ROWS(R),
          {'d', "home", required_argument, "-d, --home home_dir", "user's home directory",
           [](Options&, R& r, char* a) { r.home = a; return 0; }},
          {'g', "group", required_argument, "-g, --group initial_group",
           "group name or number, user initial login group",
           [](Options&, R& r, char* a) { r.group = a; return 0; }},
          {'G', "groups", required_argument, "-G, --groups group,[...]", "a list of supplementary groups",
           [](Options&, R& r, char* a) { SplitInto(a, &r.groups); return 0; }},
          {'i', "foreign-sid", required_argument, "-i, --foreign-sid sid",
           "The user sid if the user is from \na one-way trust",
           [](Options&, R& r, char* a) { r.foreignSid = a; return 0; }},
          {'u', "uid", required_argument, "-u, --uid uid", "uid of the account",
           [](Options&, R& r, char* a) {
             r.uid = a;
             return WholeNumber(a, "uid");
           }},
          {'w', "new-password", required_argument, "-w, --new-password passwd", "new user's password",
           [](Options&, R& r, char* a) {
             r.newPassword = Shredder(a);
             strcls(a);
             return 0;
           }},
          {'W', "show-password", no_argument, "-W, --show-password",
           "generate and show the new user's password",
           [](Options&, R& r, char*) { r.showPassword = true; return 0; }},
          {'s', "shell", required_argument, "-s, --shell shell", "name of the user's login shell",
           [](Options&, R& r, char* a) { r.shell = a; return 0; }},
          {'m', "make-home", no_argument, "-m, --make-home",
           "create the user's home directory if it does not exist",
           [](Options&, R& r, char*) { r.makeHome = true; return 0; }},
          {'k', "skeleton", required_argument, "-k, --skeleton skeleton_dir",
           "copy the files contained in skeleton_dir to user's home directory, default is /etc/skel",
           [](Options&, R& r, char* a) { r.skeleton = a; return 0; }},
          {'C', "create", no_argument, "-C, --create", "create the Active Directory user",
           [](Options&, R& r, char*) { r.create = true; return 0; }},
          {'c', "container", required_argument, "-c, --container container",
           "the Active Directory container for new AD user in canonical form.",
           [](Options&, R& r, char* a) { r.container = a; return 0; }},
          {'f', "first", required_argument, "-f, --first name", "first name of the AD user to be created.",
           [](Options&, R& r, char* a) { r.firstName = a; return 0; }},
          {'l', "last", required_argument, "-l, --last name", "last name of the AD user to be created.",
           [](Options&, R& r, char* a) { r.lastName = a; return 0; }},
          {'o', "allow-duplicate", no_argument, "-o, --allow-duplicate",
           "allow duplicate uids and unix names when creating users",
           [](Options&, R& r, char*) { r.allowDuplicate = true; return 0; }},
          {'S', "spn", required_argument, "-S, --spn servicePrincipalName",
           "set the service principal name for this user.  Can only be used when creating new AD users",
           [](Options&, R& r, char* a) { r.spns.push_back(a); return 0; }},
          {'P', "principal", required_argument, "-P, --principal upn",
           "set the user principal name for this user.  Can only be used when creating new AD users",
           [](Options&, R& r, char* a) { r.upn = a; return 0; }},
          VERBOSE_ROW(R),
          ZONE_ROW(R),
          {0, nullptr, 0, "login",
           "The unix login name for the user in this zone. Can not be used in Zonefree", nullptr},
      },
      true};
  return t;
}

const Table<userModOptions>& UserModTable() {
  using R = userModOptions;
  static const Table<R> t{
      ACTION_USER_MODIFY,
      "usage: dirmodify modify user [options] login",
      36,
      {
          COMMON_ROWS(R),
          {'l', "login", required_argument, "-l, --login newUNIXlogin", "new login name.",
           [](Options&, R& r, char* a) { r.newLogin = a; return 0; }},
          {'d', "home", required_argument, "-d, --home home_dir", "new home directory",
           [](Options&, R& r, char* a) { r.home = a; return 0; }},
          {'m', "move-home", no_argument, "-m, --move-home",
           "move the old user home directory to new home directory",
           [](Options&, R& r, char*) { r.moveHome = true; return 0; }},
          {'g', "group", required_argument, "-g, --group initial_group",
           "group name or number, new user login group",
           [](Options&, R& r, char* a) { r.group = a; return 0; }},
          {'G', "groups", required_argument, "-G, --groups group,[...]",
           "a list of new supplementary groups that user is also a member of",
           [](Options&, R& r, char* a) { SplitInto(a, &r.groups); return 0; }},
          {'o', "allow-duplicate", no_argument, "-o, --allow-duplicate",
           "allow modify user with duplicate uid",
           [](Options&, R& r, char*) { r.allowDuplicate = true; return 0; }},
          {'u', "uid", required_argument, "-u, --uid uid", "new uid of the account",
           [](Options&, R& r, char* a) {
             r.uid = a;
             return WholeNumber(a, "uid");
           }},
          {'s', "shell", required_argument, "-s, --shell shell", "new name of the user's login shell",
           [](Options&, R& r, char* a) { r.shell = a; return 0; }},
          {'i', "foreign-sid", required_argument, "-i, --foreign-sid sid",
           "The user sid if the user is from \na one-way trust",
           [](Options&, R& r, char* a) { r.foreignSid = a; return 0; }},
          {'L', "lock", required_argument, "-L, --lock on/off",
           "turn on/off user's account using the Active Directory disable-account setting",
           [](Options&, R& r, char* a) { return OnOff(a, &r.lock, ACTION_USER_MODIFY); }},
          {'f', "forcepw", required_argument, "-f, --forcepw on|off",
           "turn on/off user's force password change at next login setting",
           [](Options&, R& r, char* a) { return OnOff(a, &r.forcePassword, ACTION_USER_MODIFY); }},
          {'U', "unlock", no_argument, "-U, --unlock",
           "unlock a user who's account has been locked due to password failure",
           [](Options&, R& r, char*) { r.unlock = true; return 0; }},
          {'k', "des", required_argument, "-k, --des on|off", "turn on/off user's use DES encryption setting",
           [](Options&, R& r, char* a) { return OnOff(a, &r.des, ACTION_USER_MODIFY); }},
          {'S', "spn", required_argument, "-S, --spn servicePrincipalName",
           "add a service principal name for this user",
           [](Options&, R& r, char* a) {
             r.spns.push_back(a);
             r.addSpns = true;
             return 0;
           }},
          {'P', "principal", required_argument, "-P, --principal upn",
           "set the user principal name for this user",
           [](Options&, R& r, char* a) { r.upn = a; return 0; }},
          {'x', "remove-spn", required_argument, "-x, --remove-spn spn",
           "delete a service principal name for this user",
           [](Options&, R& r, char* a) {
             r.spns.push_back(a);
             r.addSpns = false;
             return 0;
           }},
          {'X', "extattr", required_argument, "-X, --extattr [[+|-]name=value]",
           "modify a user's extended attribute",
           [](Options&, R& r, char* a) { return parseAttribute(a, r) ? 0 : int(ERR_COMMON::USAGE_ERROR); }},
          {'z', "enable", required_argument, "-z, --enable on|off",
           "enable or disable the user in the current zone",
           [](Options&, R& r, char* a) { return OnOff(a, &r.enable, ACTION_USER_MODIFY); }},
          VERBOSE_ROW(R),
          ZONE_ROW(R),
      },
      false};
  return t;
}

const Table<userDelOptions>& UserDelTable() {
  using R = userDelOptions;
  static const Table<R> t{
      ACTION_USER_DELETE,
      "usage: dirmodify delete user [options] login",
      32,
      {
          COMMON_ROWS(R),
          {'R', "rmhome", no_argument, "-R, --rmhome", "deletes the user's home directory",
           [](Options&, R& r, char*) { r.removeHome = true; return 0; }},
          {'r', "remove", no_argument, "-r, --remove", "remove the associate Active Directory user",
           [](Options&, R& r, char*) { r.remove = true; return 0; }},
          {'i', "interactive", no_argument, "-i, --interactive", "confirmation before performing delete",
           [](Options&, R& r, char*) { r.interactive = true; return 0; }},
          VERBOSE_ROW(R),
          ZONE_ROW(R),
      },
      false};
  return t;
}

const Table<groupAddOptions>& GroupAddTable() {
  using R = groupAddOptions;
  static const Table<R> t{
      ACTION_GROUP_ADD,
      "usage: dirmodify add group -G groupname [options] [group]",
      37,
      {
          COMMON_ROWS(R),
          {'g', "gid", required_argument, "-g, --gid gid", "the numerical value of the group's ID",
           [](Options&, R& r, char* a) {
             r.gid = a;
             return WholeNumber(a, "gid");
           }},
          {'o', "allow-duplicate", no_argument, "-o, --allow-duplicate",
           "allow create group with duplicate gid",
           [](Options&, R& r, char*) { r.allowDuplicate = true; return 0; }},
          {'R', "required", no_argument, "-R, --required",
           "require users to be a member of this group (zone enabled only)",
           [](Options&, R& r, char*) { r.required = true; return 0; }},
          {'C', "create", no_argument, "-C, --create", "create the Active Directory group",
           [](Options&, R& r, char*) { r.create = true; return 0; }},
          {'c', "container", required_argument, "-c, --container container",
           "the Active Directory container for new AD group in canonical form.",
           [](Options&, R& r, char* a) { r.container = a; return 0; }},
          {'G', "group", required_argument, "-G, --group  name|canonical/name",
           "the canonical or vazAccount group name of the Active Directory group this Unix group will "
           "map to. This option is required. If the --create option is being used, this name will be "
           "used for the vazAccountName, displayName and CN Active Directory LDAP attributes.",
           [](Options&, R& r, char* a) { r.adGroup = a; return 0; }},
          {'t', "type", required_argument, "-t, --type local|global|universal",
           "type of Active Directory group to create. Default is global",
           [](Options&, R& r, char* a) {
             int type = checkGroupType(a);
             if (type == 3) return Usage(ACTION_GROUP_ADD, true);
             r.groupType = type;
             return 0;
           }},
          VERBOSE_ROW(R),
          ZONE_ROW(R),
          {0, nullptr, 0, "group",
           "The unix group name to associate with this AD group. Can not be used in Zonefree", nullptr},
      },
      false};
  return t;
}

const Table<groupModOptions>& GroupModTable() {
  using R = groupModOptions;
  static const Table<R> t{
      ACTION_GROUP_MODIFY,
      "usage: dirmodify modify group [options] group",
      32,
      {
          COMMON_ROWS(R),
          {'g', "gid", required_argument, "-g, --gid gid", "value of the group's ID",
           [](Options&, R& r, char* a) {
             r.gid = a;
             return WholeNumber(a, "gid");
           }},
          {'o', "allow-duplicate", no_argument, "-o, --allow-duplicate", "allow group with duplicate gid",
           [](Options&, R& r, char*) { r.allowDuplicate = true; return 0; }},
          {'R', "required", required_argument, "-R, --required on|off",
           "require users to be a member of this group (zone enabled only)",
           [](Options&, R& r, char* a) { return OnOff(a, &r.required, ACTION_GROUP_MODIFY); }},
          VERBOSE_ROW(R),
          {'n', "name", required_argument, "-n, --name groupname", "new name for the group",
           [](Options&, R& r, char* a) { r.newName = a; return 0; }},
          {'m', "member", required_argument, "-m, --member user|group",
           "add given user or group to the group. The name maybe a Unix or vazAccount name.",
           [](Options&, R& r, char* a) { r.addMembers.push_back(a); return 0; }},
          {'r', "remove", required_argument, "-r, --remove user|group",
           "remove given user or group from the group. The name maybe a Unix or vazAccount name.",
           [](Options&, R& r, char* a) { r.removeMembers.push_back(a); return 0; }},
          ZONE_ROW(R),
      },
      false};
  return t;
}

const Table<groupDelOptions>& GroupDelTable() {
  using R = groupDelOptions;
  static const Table<R> t{
      ACTION_GROUP_DELETE,
      "usage: dirmodify delete group [options] group",
      32,
      {
          COMMON_ROWS(R),
          {'i', "interactive", no_argument, "-i, --interactive", "confirmation before performing delete",
           [](Options&, R& r, char*) { r.interactive = true; return 0; }},
          {'r', "remove", no_argument, "-r, --remove", "remove the associate Active Directory group",
           [](Options&, R& r, char*) { r.remove = true; return 0; }},
          VERBOSE_ROW(R),
          ZONE_ROW(R),
      },
      false};
  return t;
}

const Table<syncTimeOptions>& SyncTimeTable() {
  using R = syncTimeOptions;
  static const Table<R> t{ACTION_TIME, "usage: dirmodify time [options]", 32, {VERBOSE_ROW(R)}, false};
  return t;
}

void Line(std::ostream& out, const std::string& text, const std::string& description, int column) {
  std::string line = "  " + text;
  line += std::string(line.size() < static_cast<size_t>(column) ? column - line.size() : 1, ' ');
  out << line << description << "\n";
}

template <class R>
void PrintTable(const Table<R>& t, std::ostream& out) {
  out << t.header << "\n" << "options:\n";
  for (const Row<R>& r : t.rows)
    if (!r.hidden) Line(out, r.text, r.description, t.column);
  out << std::flush;
}

template <class R>
int Dispatch(const Table<R>& t, int c, Options& o, R& r) {
  for (const Row<R>& row : t.rows)
    if (row.letter != 0 && row.letter == c) return row.set(o, r, optarg);
  return Usage(t.action, t.unknownOnStderr);
}

template <class R>
int Scan(const Table<R>& t, Options& o, int first, R& r) {
  std::string shorts;
  std::vector<struct option> longs;
  for (const Row<R>& row : t.rows) {
    if (row.letter == 0) continue;
    shorts += row.letter;
    if (row.hasArg == required_argument) shorts += ':';
    longs.push_back({row.longName, row.hasArg, nullptr, row.letter});
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  optind = first;
  int c;
  while ((c = getopt_long(o.argc, o.argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
    if (!isprint(c)) continue;
    int rc = Dispatch(t, c, o, r);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

ActionTypes checkAction(const char* verb, const char* object) {
  if (verb == nullptr) return ACTION_NONE;
  if (strcmp(verb, "time") == 0) return ACTION_TIME;
  if (object == nullptr) return ACTION_NONE;
  static const struct {
    const char* verb;
    const char* object;
    ActionTypes action;
  } kActions[] = {
      {"add", "user", ACTION_USER_ADD},       {"modify", "user", ACTION_USER_MODIFY},
      {"delete", "user", ACTION_USER_DELETE}, {"add", "group", ACTION_GROUP_ADD},
      {"modify", "group", ACTION_GROUP_MODIFY}, {"delete", "group", ACTION_GROUP_DELETE},
  };
  for (const auto& a : kActions)
    if (strcmp(verb, a.verb) == 0 && strcmp(object, a.object) == 0) return a.action;
  return ACTION_NONE;
}

void printUsage(ActionTypes action, std::ostream& out) {
  switch (action) {
    case ACTION_USER_ADD: return PrintTable(UserAddTable(), out);
    case ACTION_USER_MODIFY: return PrintTable(UserModTable(), out);
    case ACTION_USER_DELETE: return PrintTable(UserDelTable(), out);
    case ACTION_GROUP_ADD: return PrintTable(GroupAddTable(), out);
    case ACTION_GROUP_MODIFY: return PrintTable(GroupModTable(), out);
    case ACTION_GROUP_DELETE: return PrintTable(GroupDelTable(), out);
    case ACTION_TIME: return PrintTable(SyncTimeTable(), out);
    default: break;
  }
  out << "usage: dirmodify add|modify|delete user|group [options]\n"
      << "or:    dirmodify time\n"
      << "options:\n";
  Line(out, "-h, --help", "print corresponding usage", 36);
  Line(out, "-v, --version", "print version information", 36);
  out << "To get help on specific commands:\n"
      << "     dirmodify add user --help\n"
      << "     dirmodify delete group --help\n"
      << "     etc...\n"
      << std::flush;
}

int checkGroupType(const char* type) {
  if (type == nullptr) return 3;
  if (strcmp(type, "local") == 0) return 0;
  if (strcmp(type, "global") == 0) return 1;
  if (strcmp(type, "universal") == 0) return 2;
  return 3;
}

bool parseAttribute(const char* arg, userModOptions& opts) {
  if (arg == nullptr || *arg == '\0') return false;
  ActionTypes action = ACTION_USER_MODIFY;
  std::string rest = arg;
  if (rest[0] == '+' || rest[0] == '-') {
    action = rest[0] == '+' ? ACTION_USER_ADD : ACTION_USER_DELETE;
    rest.erase(0, 1);
  }
  std::string name = rest, value;
  size_t eq = rest.find('=');
  if (eq != std::string::npos) {
    name = rest.substr(0, eq);
    value = rest.substr(eq + 1);
  } else if (action != ACTION_USER_DELETE) {
    Say("A value must be specified when adding or modifying an extended attribute.\n");
    return false;
  }
  ExtendedUserAttr desc;
  try {
    desc = AixUserExtendedAttributes::Instance().getExtendedAttribute(name, false);
  } catch (const torvic::NotFoundException&) {
    Say("The specified extended attribute '" + name + "' is not valid.\n");
    return false;
  }
  auto warn = [&](const char* form) {
    char text[2048];
    snprintf(text, sizeof text, form, name.c_str(), value.c_str());
    Say(text);
    return false;
  };
  if (action != ACTION_USER_DELETE) {
    if (name == "aix.umask") {
      if (value.size() != 3)
        return warn("Warning: the value for attribute '%s' [%s] must be a 3 digit octal value.\n");
      for (char ch : value)
        if (ch < '0' || ch > '7')
          return warn("Warning: the value for attribute '%s' [%s] is not a valid 3 digit octal value.\n");
      size_t zeros = 0;
      while (zeros < 2 && value[zeros] == '0') ++zeros;
      value.erase(0, zeros);
    } else if (desc.getType() == EXT_ATTR_INTEGER) {
      size_t at = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
      for (; at < value.size(); ++at)
        if (!isdigit(static_cast<unsigned char>(value[at])))
          return warn("Warning: the value for attribute '%s' [%s] must be a decimal value.\n");
    } else if (desc.getType() == EXT_ATTR_BOOLEAN) {
      if (strcasecmp(value.c_str(), "true") == 0) {
        value = "True";
      } else if (strcasecmp(value.c_str(), "false") == 0) {
        value = "False";
      } else {
        char text[1024];
        snprintf(text, sizeof text, "Warning: attribute '%s' must be a Boolean.\n", name.c_str());
        Say(text);
        return false;
      }
    }
  }
  if (!desc.isMultiValue() && value.find(',') != std::string::npos) {
    char text[1024];
    snprintf(text, sizeof text, "Warning: attribute '%s' cannot be multi-valued (comma-separated).\n",
             name.c_str());
    Say(text);
    return false;
  }
  opts.extendedAttributes.emplace_back(name, value, desc.getType(), desc.isMultiValue(), action);
  return true;
}

int parseUserAdd(int c, Options& o, userAddOptions& r) { return Dispatch(UserAddTable(), c, o, r); }
int parseUserModify(int c, Options& o, userModOptions& r) { return Dispatch(UserModTable(), c, o, r); }
int parseUserDelete(int c, Options& o, userDelOptions& r) { return Dispatch(UserDelTable(), c, o, r); }
int parseGroupAdd(int c, Options& o, groupAddOptions& r) { return Dispatch(GroupAddTable(), c, o, r); }
int parseGroupModify(int c, Options& o, groupModOptions& r) { return Dispatch(GroupModTable(), c, o, r); }
int parseGroupDelete(int c, Options& o, groupDelOptions& r) { return Dispatch(GroupDelTable(), c, o, r); }
int parseSyncTime(int c, Options& o, syncTimeOptions& r) { return Dispatch(SyncTimeTable(), c, o, r); }

int scanOptions(Options& o, int first, userAddOptions& ua, userModOptions& um, userDelOptions& ud,
                groupAddOptions& ga, groupModOptions& gm, groupDelOptions& gd, syncTimeOptions& st) {
  switch (o.action) {
    case ACTION_USER_ADD: {
      int rc = Scan(UserAddTable(), o, first, ua);
      if (rc == 0 && ua.skeleton != nullptr && !ua.makeHome) {
        Say("-k option specified without -m option", torvic::Logger::DEBUG);
        return Usage(ACTION_USER_ADD, true);
      }
      return rc;
    }
    case ACTION_USER_MODIFY: return Scan(UserModTable(), o, first, um);
    case ACTION_USER_DELETE: return Scan(UserDelTable(), o, first, ud);
    case ACTION_GROUP_ADD: return Scan(GroupAddTable(), o, first, ga);
    case ACTION_GROUP_MODIFY: return Scan(GroupModTable(), o, first, gm);
    case ACTION_GROUP_DELETE: return Scan(GroupDelTable(), o, first, gd);
    case ACTION_TIME: return Scan(SyncTimeTable(), o, first, st);
    default: return Usage(ACTION_NONE, true);
  }
}

}  // namespace dirmodify
