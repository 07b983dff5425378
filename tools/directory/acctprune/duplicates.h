// The local users and groups whose names the directory also holds: found by
// asking idlinkd on its legacy socket for each local name, listed, and in the
// removal modes deleted through the local account databases (userdel,
// groupdel), with a prompt where the run mode asks for one.
#ifndef OSTREL_TOOLS_DIRECTORY_ACCTPRUNE_DUPLICATES_H
#define OSTREL_TOOLS_DIRECTORY_ACCTPRUNE_DUPLICATES_H

#include <stdint.h>

#include <iosfwd>
#include <list>
#include <string>

#include "tools/directory/common/localaccounts/passwd_db.h"

namespace acctprune {

enum RunMode : int { RUN_DEFAULT = 0, RUN_INTERACTIVE = 1, RUN_COMMIT = 2, RUN_FORCE = 3 };
extern const char* const RUN_MODE_DESC[4];
extern const char INDENT1[];

struct Options {
  int runMode = RUN_DEFAULT;
  bool version = false;
  bool verbose = false;
  bool help = false;
};

struct CommandReport {
  int32_t usersToRemove = 0, usersIgnored = 0, usersDeleted = 0, userErrors = 0;
  int32_t groupsToRemove = 0, groupsIgnored = 0, groupsDeleted = 0, groupErrors = 0;
};

struct DuplicatedUser {
  std::string name;
  int32_t uid = 0, gid = 0, ADuid = 0, ADgid = 0;
  bool conflicted() const { return uid != ADuid || gid != ADgid; }
};

struct DuplicatedGroup {
  std::string name;
  int32_t gid = 0, ADgid = 0;
  bool conflicted() const { return gid != ADgid; }
};

std::ostream& operator<<(std::ostream& out, const DuplicatedUser& u);
std::ostream& operator<<(std::ostream& out, const DuplicatedGroup& g);
std::ostream& operator<<(std::ostream& out, Options& o);
std::ostream& operator<<(std::ostream& out, CommandReport& r);

// 0, 6 when a lookup failed, 13 when the daemon could not be asked at all.
int CheckDuplicatedLocalUsers(torvic::PasswdDB& db, std::list<DuplicatedUser>& toRemove,
                              std::list<DuplicatedUser>& ignored);
int CheckDuplicatedLocalGroups(torvic::GroupDB& db, std::list<DuplicatedGroup>& toRemove,
                               std::list<DuplicatedGroup>& ignored);
void ShowDuplicatedLocalUsers(const std::list<DuplicatedUser>& toRemove,
                              const std::list<DuplicatedUser>& ignored);
void ShowDuplicatedLocalGroups(const std::list<DuplicatedGroup>& toRemove,
                               const std::list<DuplicatedGroup>& ignored);
void DelDuplicatedUsers(const std::list<DuplicatedUser>& toRemove, const Options& options,
                        torvic::PasswdDB& db, CommandReport& report);
void DelDuplicatedGroups(const std::list<DuplicatedGroup>& toRemove, const Options& options,
                         torvic::GroupDB& db, CommandReport& report);

}  // namespace acctprune

#endif
