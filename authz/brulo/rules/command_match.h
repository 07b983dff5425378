// The pieces of command matching (Command::match): the run-as check, group
// entries ("%group") answered by the daemon or the local group database,
// and the same-file test.
#ifndef OSTREL_AUTHZ_BRULO_RULES_COMMAND_MATCH_H
#define OSTREL_AUTHZ_BRULO_RULES_COMMAND_MATCH_H

#include <functional>
#include <string>
#include <vector>

namespace brulo {

typedef std::vector<std::string> StringList;

// The requested run-as ("user" or "user:group") against the plain lists,
// then against the resolved lists with the names resolved.
bool runAsAllowed(const StringList& users, const StringList& resolvedUsers,
                  const StringList& groups, const StringList& resolvedGroups,
                  const std::string& requested, bool self);
// One pass: the user half (self, empty, an equal entry, "*", "ANY", a
// group entry holding the user) and the group half (empty, an equal entry,
// "*", "ANY").
bool runAsListsAllow(const StringList& users, const StringList& groups, const std::string& user,
                     const std::string& group, bool self);
// `entry` is "%group" and the user is in it: the daemon's answer; when the
// daemon knows neither, the local databases'.
bool userInGroupEntry(const std::string& user, const std::string& entry);
// The daemon's answer over one legacy session; `known` tells whether it
// returned the user or the group. Connection failures are thrown.
bool daemonUserInGroup(const std::string& user, const std::string& entry, bool& known);
// Same base name, and the same device and inode.
bool isSameFile(const std::string& a, const std::string& b);

// Replaces daemonUserInGroup (tests); null restores it.
typedef std::function<bool(const std::string& user, const std::string& entry, bool& known)>
    DaemonGroupCheck;
void SetDaemonGroupCheck(DaemonGroupCheck check);

}  // namespace brulo

#endif
