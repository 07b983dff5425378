// rolestat's reports of one user: the whole report in its fixed order, the
// role, PAM-right, computer-role and command-right tables, the scriptable
// dump (-f) and the command test (-t). Every exception of the rules library
// or of the daemon passes to the caller; lines printed stay printed.
#ifndef OSTREL_TOOLS_DIRECTORY_ROLESTAT_REPORTS_H
#define OSTREL_TOOLS_DIRECTORY_ROLESTAT_REPORTS_H

#include <functional>
#include <string>
#include <vector>

#include "authz/brulo/brulo_interface.h"

typedef brulo::BruloInterfacePtr RulesPtr;

void OutputBruloInfo(RulesPtr& rules, bool local, bool commands, bool pam, bool roles,
                     bool format, bool computerRoles);
void OutputRoles(RulesPtr& rules, std::vector<brulo::RolePtr>& roles, bool local);
// One pass; sets gShowPjssh when it skipped "pjssh-" rights.
void OutputPamApps(RulesPtr& rules, std::vector<brulo::RightPtr>& rights);
void OutputComputerRoles(RulesPtr& rules, std::vector<brulo::RoleAssignmentPtr>& assignments,
                         bool groupPrincipal);

void OutputPrivCommands(RulesPtr& rules, std::vector<brulo::RightPtr>& rights);
void OutputRoleshellCommands(RulesPtr& rules, std::vector<brulo::RightPtr>& rights);

void OutputBruloFormat(RulesPtr& rules, std::vector<brulo::RolePtr>& roles,
                       std::vector<brulo::RightPtr>& rights, bool local, bool sandboxed,
                       bool commands, bool pam, bool roleRecords, bool computerRoles);
void OutputRolesFormat(RulesPtr& rules, std::vector<brulo::RolePtr>& roles, std::string& key,
                       bool local, std::string computerRole);

// The restricted-shell commands of the user grouped by restricted
// environment (ascending names), each group by ascending priority; a right
// filed under its first role, and one without a role left out.
typedef std::vector<std::pair<std::string, std::vector<brulo::Command*>>> RshGroups;
RshGroups GroupRoleshellCommands(RulesPtr& rules, std::vector<brulo::RightPtr>& rights);

// The user's assignments through computer roles, principal type by principal
// type in the order of getPtypes; `each` gets the type code and the list.
void ForEachComputerRoleType(
    RulesPtr& rules,
    const std::function<void(const std::string&, std::vector<brulo::RoleAssignmentPtr>&)>& each);

// 7 for a command without a leading "/", else 0.
int TestCommand(const std::string& command, const std::vector<std::string>& names);

#endif
