// The scriptable dump (-f): one fact a line, "principal:GROUP:label:value",
// nothing escaped, each line flushed; records of a group separated by
// "NEXT" lines.
#include <stdio.h>

#include "platform/libmirx/sys_rights.h"
#include "platform/libmirx/util.h"
#include "tools/directory/rolestat/report_text.h"
#include "tools/directory/rolestat/reports.h"

namespace {

const std::string kSep = ":";
const char kNext[] = "NEXT";
const char kNextValue[] = "========";

void Line(const std::string& key, const std::string& label, const std::string& value) {
  printf("%s%s%s%s%s\n", key.c_str(), kSep.c_str(), label.c_str(), kSep.c_str(), value.c_str());
  fflush(stdout);
}

// Lines the rules library made ready.
void Lines(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

std::string TimeText(uint64_t value, const char* none) {
  if (value == 0) return none;
  time_t t = static_cast<time_t>(value);
  return torvic::strtime(&t);
}

bool LocalType(const std::string& code) { return code == "#" || code == "%" || code == "x"; }

void CommandRecord(RulesPtr& rules, std::string& key, brulo::Command* command,
                   const std::string& runAs) {
  std::string sep = kSep;
  Lines(command->OutPutString(key, sep, rules->getVersion()));
  const brulo::CommandProperties& props = command->props();
  Line(key, "Avail", command->isRestricted() ? "No" : "Yes");
  Line(key, "Expression Type", props.commandForm() != 0 ? "Regular" : "Glob");
  Line(key, "Run As", runAs);
}

}  // namespace

void OutputRolesFormat(RulesPtr& rules, std::vector<brulo::RolePtr>& roles, std::string& key,
                       bool local, std::string computerRole) {
  Line(key, "Local User", local ? "Yes" : "No");
  const unsigned int merged = MergedSysRights(roles);
  bool anyVisible = false;
  int count = 0;
  for (brulo::RolePtr& role : roles) {
    if (count++ > 0) Line(key, kNext, kNextValue);
    Line(key, "Role Name", role->strippedname());
    Line(key, "Description", role->description());
    Line(key, "Avail", role->isRestricted() ? "No" : "Yes");
    if (!local) {
      const std::string env = role->strippedrsh();
      Line(key, "Restricted Env", env.empty() ? "None" : env);
    }
    for (brulo::RoleAssignmentPtr& assignment : role->getAssignment()) {
      brulo::ApplicationDataPtr data = assignment->getApplicationData();
      const brulo::TimeBox box = data ? data->getTimeBox() : brulo::TimeBox();
      const std::string start = TimeText(box.effectiveStart(), "Immediate");
      const std::string end = TimeText(box.effectiveEnd(), "Never");
      if (!start.empty()) Line(key, "Effective", start);
      if (!end.empty()) Line(key, "Expires", end);
    }
    brulo::ApplicationDataPtr data = role->getApplicationData();
    Line(key, "Available Hours", data ? data->getTimeBox().descDaysHours() : std::string());
    if (role->isVisible()) anyVisible = true;
  }
  if (count > 0 && rules->getVersion() > 1) {
    if (!local) {
      static const struct {
        unsigned int bit;
        const char* name;
      } kBits[] = {{0x1, "Password login"},
                   {0x2, "Non password login"},
                   {0x4, "Ignore user disabled"},
                   {0x8, "Allow normal shell"}};
      std::string value;
      for (const auto& b : kBits) {
        if (!(merged & b.bit)) continue;
        if (!value.empty()) value += ",";
        value += b.name;
      }
      if (anyVisible) value += value.empty() ? "Visible" : ",Visible";
      Line(key, "Effective rights", value);
    }
    Line(key, "Quorvane MFA Service Authentication",
         (merged & 0x200) ? "required" : "not required");
    Line(key, "Audit level",
         brulo::AuditLevelToString(brulo::GetAuditLevelFromSysRights(merged)));
    Line(key, "Always permit login", brulo::IsAlwaysPermitLogin(merged) ? "true" : "false");
  }
  if (!computerRole.empty()) Line(key, "Computer Role", computerRole);
}

void OutputBruloFormat(RulesPtr& rules, std::vector<brulo::RolePtr>& roles,
                       std::vector<brulo::RightPtr>& rights, bool local, bool sandboxed,
                       bool commands, bool pam, bool roleRecords, bool computerRoles) {
  const std::string user = rules->user();
  const int version = rules->getVersion();
  if (roleRecords) {
    std::string key = user + kSep + "ROLE";
    OutputRolesFormat(rules, roles, key, local, std::string());
  }
  if (pam && !local) {
    std::string key = user + kSep + "PAM";
    std::string sep = kSep;
    int count = 0;
    for (brulo::RightPtr& right : rights) {
      if (right->type() != 2) continue;
      if (count++ > 0) Line(key, kNext, kNextValue);
      Lines(right->OutPutString(key, sep));
      Line(key, "Avail", right->isRestricted() ? "No" : "Yes");
    }
  }
  if (commands) {
    std::string key = user + kSep + "CMD";
    if (!local) Line(key, "Restricted Environment", sandboxed ? "Yes" : "No");
    if (!sandboxed || version == 1) {
      int count = 0;
      for (brulo::RightPtr& right : rights) {
        brulo::Command* command = brulo::Command::FromRightPtr(right);
        if (command == nullptr || !right->usableByRolerun()) continue;
        if (count++ > 0) Line(key, kNext, kNextValue);
        CommandRecord(rules, key, command, command->props().doRunAsList());
      }
    }
    if (sandboxed || version == 1) {
      int count = 0;
      for (auto& group : GroupRoleshellCommands(rules, rights)) {
        for (brulo::Command* command : group.second) {
          if (count++ > 0) Line(key, kNext, kNextValue);
          const std::string runAs = command->props().shRunAsList();
          CommandRecord(rules, key, command, runAs == "$" ? "self" : runAs);
        }
      }
    }
  }
  if (computerRoles) {
    ForEachComputerRoleType(rules, [&rules](const std::string& code,
                                            std::vector<brulo::RoleAssignmentPtr>& list) {
      for (brulo::RoleAssignmentPtr& assignment : list) {
        std::string key = assignment->principle() + kSep + "ROLE";
        std::vector<brulo::RolePtr> one;
        brulo::RolePtr role = assignment->getRole();
        if (role) one.push_back(role);
        OutputRolesFormat(rules, one, key, LocalType(code), assignment->getComputerRole());
      }
    });
  }
}
