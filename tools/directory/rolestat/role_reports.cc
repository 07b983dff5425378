// The whole report of one user and its role, PAM-right and computer-role
// tables.
#include <stdio.h>

#include "platform/libmirx/sys_rights.h"
#include "platform/libmirx/util.h"
#include "tools/directory/rolestat/report_text.h"
#include "tools/directory/rolestat/reports.h"

namespace {

const unsigned int kPasswordLogin = 0x1;
const unsigned int kNonPasswordLogin = 0x2;
const unsigned int kIgnoreDisabled = 0x4;
const unsigned int kNormalShell = 0x8;
const unsigned int kMfaRequired = 0x200;

// Unlinks the loaded rights, roles and assignments however the report ends.
struct LoadedRules {
  std::vector<brulo::RightPtr> rights;
  std::vector<brulo::RolePtr> roles;
  std::vector<brulo::RoleAssignmentPtr> assignments;
  ~LoadedRules() {
    brulo::Right::ReleaseAssociations(rights);
    brulo::Role::ReleaseAssociations(roles);
    brulo::RoleAssignment::ReleaseAssociations(assignments);
  }
};

brulo::TimeBox TimeBoxOf(const brulo::ApplicationDataPtr& data) {
  return data ? data->getTimeBox() : brulo::TimeBox();
}

std::string StartText(const brulo::TimeBox& box) {
  time_t t = static_cast<time_t>(box.effectiveStart());
  return t == 0 ? "Immediate" : torvic::strtime(&t);
}

std::string EndText(const brulo::TimeBox& box) {
  time_t t = static_cast<time_t>(box.effectiveEnd());
  return t == 0 ? "Never" : torvic::strtime(&t);
}

void AppendLine(std::string& cell, const std::string& line) {
  if (!cell.empty()) cell += "\n";
  cell += line;
}

}  // namespace

void OutputBruloInfo(RulesPtr& rules, bool local, bool commands, bool pam, bool roles,
                     bool format, bool computerRoles) {
  LoadedRules loaded;
  rules->getAll(loaded.rights, loaded.roles, loaded.assignments);
  const bool sandboxed = local ? false : rules->isSandboxed(true, true);
  if (format) {
    OutputBruloFormat(rules, loaded.roles, loaded.rights, local, sandboxed, commands, pam, roles,
                      computerRoles);
    return;
  }

  const bool enabled = brulo::BruloInterface::Enabled();
  const int version = rules->getVersion();
  if (!enabled)
    printf("Zone Status: %s\n", "Pallidor is disabled");
  else if (version == 1)
    printf("Zone Status: %s\n", "Pallidor is enabled");
  if (version == 1 && brulo::BruloInterface::MfaEnabled())
    printf("Zone Status: %s\n", "Quorvane MFA Service is enabled.");

  if (!computerRoles) {
    printf("User: %s\n", rules->user().c_str());
    if (!local) {
      if (AvailRoleCount(loaded.roles) != 0) {
        printf("Forced into restricted environment: %s\n", sandboxed ? "Yes" : "No");
        if (version > 1) puts("Quorvane MFA Service authentication: Supported");
      } else if (!enabled || version == 1) {
        puts("No role is currently available.");
      } else {
        puts("No role is currently available. User cannot login now.");
      }
    }
    putchar('\n');
  }
  if (roles) {
    OutputRoles(rules, loaded.roles, local);
    puts("\n");
  }
  if (pam && !local) {
    OutputPamApps(rules, loaded.rights);
    if (gShowPjssh) {
      puts("\n");
      OutputPamApps(rules, loaded.rights);
    }
    puts("\n");
  }
  if (commands) {
    OutputPrivCommands(rules, loaded.rights);
    puts("\n");
    if (!local) {
      OutputRoleshellCommands(rules, loaded.rights);
      puts("\n");
    }
  }
  if (computerRoles) {
    ForEachComputerRoleType(rules, [&rules](const std::string& code,
                                            std::vector<brulo::RoleAssignmentPtr>& list) {
      if (!list.empty()) OutputComputerRoles(rules, list, code == "g" || code == "%");
    });
  }
}

void ForEachComputerRoleType(
    RulesPtr& rules,
    const std::function<void(const std::string&, std::vector<brulo::RoleAssignmentPtr>&)>& each) {
  std::vector<std::string> codes, names;
  brulo::BruloInterface::getPtypes(codes, names);
  for (const std::string& code : codes) {
    std::vector<brulo::RoleAssignmentPtr> list;
    rules->getComputerRoles(list, code);
    each(code, list);
  }
}

void OutputRoles(RulesPtr& rules, std::vector<brulo::RolePtr>& roles, bool local) {
  ReportColumn name("Role Name", 16, 15, 15), description("Description", 21, 20, 20),
      avail("Avail", 5, 5, 5), rsh("Restricted Env", 15, 14, 14),
      effective("Effective", 21, 20, 20), expires("Expires", 21, 20, 20),
      hours("Available Hours", 50, 49, 49), visible("Visible", 8, 7, 7);
  ReportTable table;
  if (!gVerbose)
    table = {&name, &avail, &rsh};
  else if (!gVerboseAll)
    table = {&name, &avail, &rsh, &effective, &expires, &hours};
  else
    table = {&name, &description, &avail, &rsh, &effective, &expires, &hours, &visible};
  PrintHeading(table);
  PrintSeparator(table);

  const unsigned int merged = MergedSysRights(roles);
  bool anyVisible = false;
  for (brulo::RolePtr& role : roles) {
    const brulo::TimeBox roleBox = TimeBoxOf(role->getApplicationData());
    std::string availCell, startCell, endCell;
    for (brulo::RoleAssignmentPtr& assignment : role->getAssignment()) {
      const brulo::TimeBox box = TimeBoxOf(assignment->getApplicationData());
      AppendLine(availCell, assignment->isRestricted() ? "No" : "Yes");
      AppendLine(startCell, StartText(box));
      AppendLine(endCell, EndText(box));
    }
    name.set(role->strippedname());
    description.set(role->description());
    avail.set(gVerbose ? availCell : (role->isRestricted() ? "No" : "Yes"));
    const std::string env = role->strippedrsh();
    rsh.set(env.empty() ? "None" : env);
    effective.set(startCell);
    expires.set(endCell);
    hours.set(roleBox.descDaysHours());
    visible.set(role->isVisible() ? "Yes" : "No");
    if (role->isVisible()) anyVisible = true;
    PrintRows(table);
  }
  if (roles.empty()) {
    printf("  (%s has no roles assigned)\n", rules->user().c_str());
    return;
  }
  if (!local) {
    puts("\n    Effective rights:");
    if (merged & kPasswordLogin) puts("\tPassword login");
    if (merged & kNonPasswordLogin) puts("\tNon password login");
    if (merged & kIgnoreDisabled) puts("\tIgnore user disabled");
    if (merged & kNormalShell) puts("\tAllow normal shell");
    if (anyVisible) puts("\tVisible");
  }
  if (rules->getVersion() > 1) {
    puts("\n    Quorvane MFA Service required for login:");
    puts((merged & kMfaRequired) ? "\tRequired" : "\tNot Required");
  }
  puts("\n    Audit level:");
  printf("\t%s\n", brulo::AuditLevelToString(brulo::GetAuditLevelFromSysRights(merged)));
  puts("\n    Always permit login:");
  puts(brulo::IsAlwaysPermitLogin(merged) ? "\ttrue" : "\tfalse");
}

void OutputPamApps(RulesPtr& rules, std::vector<brulo::RightPtr>& rights) {
  const char* first = gShowPjssh ? "SSH Rights" : "PAM Application";
  ReportColumn application(first, 16, 15, 15), description("Description", 21, 20, 20),
      avail("Avail", 5, 5, 5), sources("Source Roles", 21, 20, 20);
  ReportTable table;
  if (gVerbose && gVerboseAll)
    table = {&application, &description, &avail, &sources};
  else
    table = {&application, &avail, &sources};
  PrintHeading(table);
  PrintSeparator(table);

  bool skippedSsh = false;
  int printed = 0;
  for (brulo::RightPtr& right : rights) {
    if (right->type() != 2) continue;
    brulo::Pam* pam = brulo::Pam::FromRightPtr(right);
    if (pam == nullptr) continue;
    Diag("PAM App Object: \n%s", pam->toString(0).c_str());
    application.set(pam->application());
    avail.set(pam->isRestricted() ? "No" : "Yes");
    sources.set(RolesToList(right, ","));
    description.set(pam->description());
    const bool ssh = !application.lines.empty() &&
                     torvic::startsWith(application.lines[0], "pjssh-", true, true);
    if (ssh && !gShowPjssh) {
      skippedSsh = true;
      continue;
    }
    if (!ssh && gShowPjssh) continue;
    PrintRows(table);
    ++printed;
  }
  gShowPjssh = skippedSsh;
  if (printed == 0 && rules->getVersion() == 1)
    printf("  (%s can use any pam application)\n", rules->user().c_str());
}

void OutputComputerRoles(RulesPtr& /*rules*/, std::vector<brulo::RoleAssignmentPtr>& assignments,
                         bool groupPrincipal) {
  for (brulo::RoleAssignmentPtr& assignment : assignments) {
    printf(groupPrincipal ? "Group: %s\n" : "User: %s\n", assignment->principle().c_str());
    brulo::RolePtr role = assignment->getRole();
    ReportColumn name("Role Name", 16, 15, 15), avail("Avail", 6, 6, 6),
        computerRole("Computer Role", 21, 20, 20);
    ReportTable one = {&name, &avail, &computerRole};
    PrintHeading(one);
    PrintSeparator(one);
    name.set(role ? role->strippedname() : std::string());
    avail.set(role && !role->isRestricted() ? "Yes" : "No");
    computerRole.set(assignment->getComputerRole());
    PrintRows(one);
    putchar('\n');

    ReportColumn audit("AuditLevel", 16, 15, 15), always("IsAlwaysPermitLogin", 21, 20, 20),
        sources("Source Roles", 16, 15, 15);
    ReportTable two = {&audit, &always, &sources};
    PrintHeading(two);
    PrintSeparator(two);
    const unsigned int rights = role ? role->getSysRights() : 0;
    audit.set(brulo::AuditLevelToString(brulo::GetAuditLevelFromSysRights(rights)));
    always.set(brulo::IsAlwaysPermitLogin(rights) ? "true" : "false");
    sources.set(role ? role->strippedname() : std::string());
    PrintRows(two);
    puts("\n");
  }
}
