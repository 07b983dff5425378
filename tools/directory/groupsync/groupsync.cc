// groupsync: lets a directory user choose which of their Unix groups are
// active: the new supplementary group list is built from the saved
// defaults, the current groups and the groups named, checked against the
// user's memberships, set, and then a command or a new shell runs with it.
// Installed set-user-ID root: root is held back (seteuid to the user) for
// everything but setgroups, then given up for good before any command runs.
#include <errno.h>
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/libmirx/logger.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/groupsync/group_sources.h"
#include "ulmo/torvic_exception.h"

using torvic::Logger;

namespace groupsync {
namespace {

const char kLogger[] = "cli.groupsync";
constexpr size_t kMaxCommand = 256;
// The failure to change the effective user id.
constexpr int kIdChangeFailed = 156;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

const char* const kUsage[] = {
    "usage: groupsync [options] [group...]",
    "options:",
    "  -a, --all            Show all groups available to user",
    "  -l, --list           List current groups",
    "  -r, --required       Only show required groups",
    "  -o, --optional       Only show optional (not required) groups",
    "  -n, --number         Display group numbers (gid) instead of name",
    "  -m, --samname        Display vaz-name instead of unix group name",
    "  -R, --remove         Remove the specified groups from active list",
    "  -c, --clear          Clear all groups from active list",
    "  -C, --command        Command to be run in a temporary created shell",
    "  -E, --exec            Exec command in a temporary created shell",
    "                       eg: -C 'ls -l' ",
    "  -i, --init           Reset to initial (saved) settings",
    "  -s, --save           Save settings as default",
    "  -q, --quiet          Don't display warnings or new shell message",
    "  -v, --version        print version information",
    "  -h, --help           print this help information and exit",
    "",
};

void printUsage() {
  for (const char* line : kUsage) std::cout << line << "\n";
  std::cout.flush();
}

int ParseCommandLineOpts(int argc, char** argv, Options& o) {
  static const struct option kLong[] = {
      {"all", no_argument, nullptr, 'a'},      {"list", no_argument, nullptr, 'l'},
      {"required", no_argument, nullptr, 'r'}, {"optional", no_argument, nullptr, 'o'},
      {"number", no_argument, nullptr, 'n'},   {"samname", no_argument, nullptr, 'm'},
      {"remove", no_argument, nullptr, 'R'},   {"clear", no_argument, nullptr, 'c'},
      {"command", required_argument, nullptr, 'C'}, {"exec", required_argument, nullptr, 'E'},
      {"init", no_argument, nullptr, 'i'},     {"save", no_argument, nullptr, 's'},
      {"quiet", no_argument, nullptr, 'q'},    {"version", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},     {"debug", no_argument, nullptr, 'D'},
      {"query", no_argument, nullptr, 'Q'},    {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int c;
  while ((c = getopt_long_only(argc, argv, "alronmRcC:E:isqvhDQ", kLong, nullptr)) != -1) {
    switch (c) {
      case 'a': o.display = 2; break;
      case 'l': o.display = 1; break;
      case 'r': o.filter = 0; break;
      case 'o': o.filter = 1; break;
      case 'n': o.numeric = true; break;
      case 'm': o.vazNames = true; break;
      case 'R': o.remove = true; break;
      case 'c': o.clear = true; break;
      case 'C':
      case 'E':
        if (strlen(optarg) > kMaxCommand) {
          std::cerr << "Error: -C (--command) option's argument length can't exceed 256.\n\n";
          return ERR_COMMON::USAGE_ERROR;
        }
        o.command = optarg;
        if (c == 'E') o.exec = true;
        break;
      case 'i': o.init = true; break;
      case 's': o.save = true; break;
      case 'q': o.quiet = true; break;
      case 'v': o.version = true; break;
      case 'h': o.help = true; break;
      case 'D': o.debug = true; break;
      case 'Q': o.query = true; break;
      default: return ERR_COMMON::USAGE_ERROR;
    }
  }
  if (optind >= argc) {
    if (o.display == 0 && !o.clear && !o.init && !o.save && !o.quiet) o.display = 1;
    if (o.remove) {
      TORVIC_LOG(toolLogger(), Logger::DEBUG, "Error: Please input one or more groups.");
      std::cerr << "Error: Please input one or more groups." << std::endl;
      return ERR_COMMON::USAGE_ERROR;
    }
  }
  for (int i = optind; i < argc; ++i) o.groups.push_back(argv[i]);
  return 0;
}

void PrintList(const GidList& required, const GidList& other, const Options& o) {
  auto show = [&](const std::vector<int>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) std::cout << (i ? " " : "") << groupName(ids[i], o);
    std::cout << "\n";
  };
  if (o.filter == 2) std::cout << "Required: ";
  if (o.filter != 1) show(required);
  if (o.filter == 2) std::cout << "Optional: ";
  if (o.filter != 0) {
    GidList optional;
    for (int gid : other)
      if (std::find(required.begin(), required.end(), gid) == required.end())
        optional.push_back(gid);
    show(optional);
  }
  std::cout.flush();
}

int SetList(const GidList& list, const Options& o) {
  size_t limit = static_cast<size_t>(get_groups_max());
  std::vector<gid_t> taken;
  for (int gid : list) {
    if (taken.size() < limit) {
      taken.push_back(static_cast<gid_t>(gid));
    } else if (!o.quiet) {
      std::cerr << "Warning: too many groups ignoring: " << groupName(gid, o) << std::endl;
    }
  }
  if (setgroups(taken.size(), taken.data()) != 0) {
    std::cerr << "setgroups() failed" << std::endl;
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
  return 0;
}

// The command's words: a blank ends a word, a backslash takes the next
// character as it is.
std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < command.size(); ++i) {
    char ch = command[i];
    if (ch == '\\') {
      if (i + 1 < command.size()) words.back() += command[++i];
    } else if (ch == ' ') {
      words.emplace_back();
    } else {
      words.back() += ch;
    }
  }
  return words;
}

int exec_cmd(std::string command) {
  std::vector<std::string> words = Words(command);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return execvp(argv[0], argv.data());
}

// A new shell with the new groups: the passwd entry's, else $SHELL, each
// tried once; else the built-in list, a missing one giving way to the next.
int NewShell(const struct passwd& pw, const Options& o) {
  static const char* const kShells[] = {"/usr/bin/sh", "/bin/sh"};
  std::vector<std::string> candidates;
  bool builtIn = false;
  if (pw.pw_shell != nullptr && *pw.pw_shell != '\0') {
    candidates.push_back(pw.pw_shell);
  } else if (const char* env = getenv("SHELL")) {
    candidates.push_back(env);
  } else {
    builtIn = true;
    for (const char* s : kShells) candidates.push_back(s);
  }
  auto say = [&](const std::string& line) {
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line.c_str());
    if (!o.quiet) std::cerr << line << std::endl;
  };
  for (const std::string& shell : candidates) {
    if (!o.quiet) std::cout << "Invoking new shell: " << shell << std::endl;
    execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
    if (errno == ENOENT && builtIn) {
      say("Default shell(" + shell + ") does not exist, try next.");
      continue;
    }
    say("Error invoking new shell " + shell + ": " + strerror(errno));
    break;
  }
  say("Error invoking new shell: No shell available.");
  return ERR_COMMON::OTHER_MISC_ERRORS;
}

// A failed change of the effective user id: logged and shown, 156.
int IdChangeFailed(const char* what) {
  char line[256];
  snprintf(line, sizeof line, "Error: %s root privilege failed. errno (%d) (%s)", what, errno,
           strerror(errno));
  TORVIC_LOG(toolLogger(), Logger::WARN, "%s", line);
  std::cerr << line << std::endl;
  return kIdChangeFailed;
}

int main2(int argc, char** argv) {
  if (geteuid() != 0) {
    std::cerr << "Error: this command should be setuid root to change groups\n";
    return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
  }
  uid_t uid = getuid();
  if (seteuid(uid) != 0) return IdChangeFailed("drop");
  static Options o;
  if (ParseCommandLineOpts(argc, argv, o) != 0) {
    printUsage();
    return ERR_COMMON::USAGE_ERROR;
  }
  if (o.help) {
    printUsage();
    return 0;
  }
  if (o.version) {
    std::cout << "Ostrel 5.7.0-209" << std::endl;
    return 0;
  }
  if (o.query) {
    std::cout << get_groups_max() << std::endl;
    return 0;
  }
  if (!machineJoined(toolLogger(), &std::cerr)) return ERR_COMMON::MACHINE_NOT_JOINED;
  if (GetIdlinkdStatus() == IDLINKD_DOWN) {
    TORVIC_LOG(toolLogger(), Logger::INFO, "groupsync requires idlinkd to be running.");
    std::cerr << "groupsync requires idlinkd to be running." << std::endl;
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  struct passwd* found = getpwuid(uid);
  if (found == nullptr) {
    std::cerr << "Cannot determine user name.\n";
    return ERR_COMMON::AD_USER_NOT_FOUND;
  }
  struct passwd pw = *found;
  std::string name = pw.pw_name, home = pw.pw_dir, shell = pw.pw_shell ? pw.pw_shell : "";
  pw.pw_name = &name[0];
  pw.pw_dir = &home[0];
  pw.pw_shell = &shell[0];

  GidList adGroups, required, current, list;
  if (LoadAD(pw.pw_name, adGroups, required) != 0) return ERR_COMMON::OTHER_MISC_ERRORS;
  for (GidList* l : {&adGroups, &required}) {
    std::sort(l->begin(), l->end());
    l->erase(std::unique(l->begin(), l->end()), l->end());
  }
  if (LoadCurrent(current) != 0) return ERR_COMMON::OTHER_MISC_ERRORS;
  if (!o.init && !o.clear) list = current;
  const std::string defaults = home + "/.groupsyncrc";
  if (o.init) {
    SecurityStatus status = SEC_OTHER;
    if (LoadFile(defaults, list, o, status) != 0) {
      list = adGroups;
      if (status != SEC_NO_SUCH_FILE)
        std::cerr << "Warning: Failed to initialize group list from " << defaults << "!\n"
                  << "         Initialize new shell with default AD group List.\n";
    }
  }
  if (pw.pw_gid != 0) required.push_back(static_cast<int>(pw.pw_gid));
  bool changed = o.init || o.clear;
  if (!o.groups.empty()) {
    GidList named;
    NameToIDList(o.groups, named, o);
    if (!named.empty()) changed = true;
    if (o.remove) {
      for (int gid : named) {
        list.erase(std::remove(list.begin(), list.end(), gid), list.end());
        if (std::find(required.begin(), required.end(), gid) != required.end()) {
          std::string line = "Warning: required groups can not be removed: " + groupName(gid, o);
          TORVIC_LOG(toolLogger(), Logger::INFO, "%s", line.c_str());
          std::cerr << line << std::endl;
        }
      }
    } else {
      list.insert(list.begin(), named.begin(), named.end());
    }
  }
  list.insert(list.begin(), required.begin(), required.end());
  RemoveDups(list);
  try {
    InsureMembership(pw.pw_name, list);
  } catch (const torvic::IOException& e) {
    std::cerr << "Error checking user's group membership from idlinkd: " << e.what()
              << std::endl;
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  if (seteuid(0) != 0) return IdChangeFailed("regain");
  if (changed) {
    int rc = SetList(list, o);
    if (rc != 0) return rc;
    current.clear();
    LoadCurrent(current);
  }
  if (setuid(uid) != 0) {
    std::cerr << "Error: setuid() failed\n";
    return kIdChangeFailed;
  }
  if (o.save) SaveFile(defaults, current, o);
  if (o.display == 1) PrintList(required, current, o);
  if (o.display == 2) PrintList(required, adGroups, o);
  if (!o.command.empty()) {
    std::string line = "Execute " + o.command + " in a new shell and exit";
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line.c_str());
    if (!o.quiet) std::cerr << line << std::endl;
    std::cout.flush();
    if (o.exec) {
      int rc = exec_cmd(o.command);
      char text[128];
      snprintf(text, sizeof text, "Exec failed: rc = %d errno %d", rc, errno);
      TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text);
      if (!o.quiet) std::cerr << text << std::endl;
      return 255;
    }
    int status = system(o.command.c_str());
    return (status >> 8) & 0xff;
  }
  if (changed) return NewShell(pw, o);
  return 0;
}

}  // namespace
}  // namespace groupsync

int main(int argc, char** argv) {
  return RunToolMain(groupsync::kLogger, groupsync::main2, argc, argv);
}
