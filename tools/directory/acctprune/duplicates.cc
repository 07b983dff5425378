#include "tools/directory/acctprune/duplicates.h"

#include <stdio.h>
#include <strings.h>

#include <iostream>
#include <sstream>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/common/localaccounts/nss_utils.h"
#include "tools/directory/common/user_output_stream.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

using torvic::Logger;

namespace acctprune {

const char* const RUN_MODE_DESC[4] = {"default", "interactive", "commit", "force"};
const char INDENT1[] = "  ";

namespace {

torvic::LoggerPtr toolLogger() { return torvic::getLogger("cli.acctprune"); }

// One line to standard output, logged at DEBUG.
void say(const std::string& text) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text.c_str());
  std::cout << text << std::endl;
}

// One line to standard error, logged at DEBUG.
void complain(const std::string& text) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text.c_str());
  std::cerr << text << std::endl;
}

template <class T>
std::string text(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Accounts the directory must never take from this host's files: uid 0 and
// gid 0 stay whatever the lists say.
bool isSuperUser(int32_t id) { return id == 0; }

template <class Record>
void showLists(const std::list<Record>& toRemove, const std::list<Record>& ignored,
               const char* kind, const char* against) {
  if (toRemove.empty() && ignored.empty()) {
    say(std::string("No duplicated local ") + kind + "s are found against AD " + kind + "s");
    (void)against;
    return;
  }
  UserOutputStream out(toolLogger(), 1);
  if (!toRemove.empty()) {
    say(std::to_string(toRemove.size()) + " local " + kind + "(s) that are duplicated with AD " +
        kind + "s:");
    for (const Record& r : toRemove) out << INDENT1 << r << "\n";
    out.output(false);
    say("");
  } else {
    say(std::string("No duplicated local ") + kind + "s are found to be removed");
    say("");
  }
  if (!ignored.empty()) {
    say(std::to_string(ignored.size()) + " local " + kind + "(s) that are duplicated but in ignore list:");
    for (const Record& r : ignored) out << INDENT1 << r << "\n";
    out.output(false);
    say("");
  }
}

// Asks until one of the four answers; end of input answers "No".
bool confirm(const char* kind, const std::string& name) {
  std::string answer;
  for (;;) {
    if (strcasecmp(answer.c_str(), "N") == 0 || strcasecmp(answer.c_str(), "NO") == 0)
      return false;
    if (strcasecmp(answer.c_str(), "Y") == 0 || strcasecmp(answer.c_str(), "YES") == 0)
      return true;
    say(std::string(INDENT1) + "Delete local " + kind + " " + name + " ? (Yes/No) ");
    if (!(std::cin >> answer)) return false;
  }
}

template <class Record, class Db, class Delete>
void deleteAll(const std::list<Record>& toRemove, const Options& options, Db& db, const char* kind,
               const char* title, int32_t& deleted, int32_t& errors, Delete del) {
  say(title);
  for (const Record& r : toRemove) {
    std::string line = std::string("Delete ") + kind + " " + r.name;
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line.c_str());
    if (options.verbose) std::cerr << line << std::endl;
    say(text(r));
    bool prompt = options.runMode == RUN_INTERACTIVE ||
                  (options.runMode == RUN_COMMIT && r.conflicted());
    if (prompt && !confirm(kind, r.name)) {
      say(std::string(INDENT1) + "Local " + kind + " " + r.name + " is not deleted");
      continue;
    }
    if (del(db, r.name) != 0) {
      ++errors;
      complain(std::string("Fail in deleting local ") + kind + " " + r.name);
      complain("");
    } else {
      ++deleted;
      say(std::string(INDENT1) + "Local " + kind + " " + r.name + " is deleted");
    }
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DuplicatedUser& u) {
  out << u.name << ":uid(" << u.uid << "):gid(" << u.gid << "):ADuid(" << u.ADuid << "):ADgid("
      << u.ADgid << ")";
  if (u.conflicted()) out << " Conflicted with AD";
  return out;
}

std::ostream& operator<<(std::ostream& out, const DuplicatedGroup& g) {
  out << g.name << ":gid(" << g.gid << "):ADgid(" << g.ADgid << ")";
  if (g.conflicted()) out << " Conflicted with AD";
  return out;
}

std::ostream& operator<<(std::ostream& out, Options& o) {
  int mode = o.runMode >= 0 && o.runMode <= 3 ? o.runMode : 0;
  return out << "Input Options:\n--------------------\nrun mode: " << RUN_MODE_DESC[mode] << "\n\n";
}

std::ostream& operator<<(std::ostream& out, CommandReport& r) {
  return out << "Command summary\n"
             << "Users:\n"
             << INDENT1 << r.usersToRemove << " duplicated local user(s) to be removed\n"
             << INDENT1 << r.usersIgnored << " duplicated local user(s) in ignore list\n"
             << INDENT1 << r.usersDeleted << " duplicated local user(s) deleted\n"
             << INDENT1 << r.userErrors << " error(s) found when removing a local user\n"
             << "Groups:\n"
             << INDENT1 << r.groupsToRemove << " duplicated local group(s) to be removed\n"
             << INDENT1 << r.groupsIgnored << " duplicated local group(s) in ignore list\n"
             << INDENT1 << r.groupsDeleted << " duplicated local group(s) deleted\n"
             << INDENT1 << r.groupErrors << " error(s) found when removing a local group"
             << std::endl;
}

namespace {

// Asks the daemon for every entry's name: `lookup` gives the directory
// account (NotFoundException when there is none), `record` builds the
// duplicate record and says whether it is to be left alone.
template <class Entry, class Record, class Lookup, class Build>
int checkDuplicates(const std::list<Entry*>& entries, std::list<Record>& toRemove,
                    std::list<Record>& ignored, Lookup lookup, Build record) {
  try {
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    for (Entry* e : entries) {
      decltype(lookup(session, *e)) found;
      try {
        found = lookup(session, *e);
      } catch (const torvic::NotFoundException&) {
        continue;
      } catch (const std::exception& ex) {
        complain(std::string("Error: ") + ex.what());
        return 6;
      }
      Record d;
      if (record(*e, *found, d))
        ignored.push_back(d);
      else
        toRemove.push_back(d);
    }
  } catch (const torvic::IOException& ex) {
    complain(std::string("Error: ") + ex.what());
    return 13;
  }
  return 0;
}

}  // namespace

int CheckDuplicatedLocalUsers(torvic::PasswdDB& db, std::list<DuplicatedUser>& toRemove,
                              std::list<DuplicatedUser>& ignored) {
  return checkDuplicates(
      db.getUserList(), toRemove, ignored,
      [](torvic::LocalRpcSession& s, const torvic::DBPasswd& e) {
        return s.getUser(e.getUsername(), torvic::UNIX_ONLY);
      },
      [](const torvic::DBPasswd& e, const torvic::User& user, DuplicatedUser& d) {
        d.name = e.getUsername();
        d.uid = e.getUid();
        d.gid = e.getGid();
        d.ADuid = static_cast<int32_t>(user.id());
        d.ADgid = static_cast<int32_t>(user.primaryGID());
        return isSuperUser(d.uid) || ignoreUser(d.name.c_str());
      });
}

int CheckDuplicatedLocalGroups(torvic::GroupDB& db, std::list<DuplicatedGroup>& toRemove,
                               std::list<DuplicatedGroup>& ignored) {
  return checkDuplicates(
      db.getGroupList(), toRemove, ignored,
      [](torvic::LocalRpcSession& s, const torvic::DBGroup& e) {
        return s.getGroup(e.getGroupname(), torvic::UNIX_ONLY | torvic::GROUP_MEMBERSHIP);
      },
      [](const torvic::DBGroup& e, const torvic::Group& group, DuplicatedGroup& d) {
        d.name = e.getGroupname();
        d.gid = e.getGid();
        d.ADgid = static_cast<int32_t>(group.id());
        return isSuperUser(d.gid) || ignoreGroup(d.name.c_str());
      });
}

void ShowDuplicatedLocalUsers(const std::list<DuplicatedUser>& toRemove,
                              const std::list<DuplicatedUser>& ignored) {
  showLists(toRemove, ignored, "user", "users");
}

void ShowDuplicatedLocalGroups(const std::list<DuplicatedGroup>& toRemove,
                               const std::list<DuplicatedGroup>& ignored) {
  showLists(toRemove, ignored, "group", "groups");
}

void DelDuplicatedUsers(const std::list<DuplicatedUser>& toRemove, const Options& options,
                        torvic::PasswdDB& db, CommandReport& report) {
  deleteAll(toRemove, options, db, "user", "Remove duplicated local users", report.usersDeleted,
            report.userErrors,
            [](torvic::PasswdDB& d, const std::string& name) { return d.delUser(name); });
}

void DelDuplicatedGroups(const std::list<DuplicatedGroup>& toRemove, const Options& options,
                         torvic::GroupDB& db, CommandReport& report) {
  deleteAll(toRemove, options, db, "group", "Remove duplicated local groups",
            report.groupsDeleted, report.groupErrors,
            [](torvic::GroupDB& d, const std::string& name) { return d.delGroup(name); });
}

}  // namespace acctprune
