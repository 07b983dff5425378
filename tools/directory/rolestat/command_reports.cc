// The command-right reports: the rights usable through rolerun in one
// table, and the restricted-shell rights per restricted environment.
#include <stdio.h>

#include <map>

#include "tools/directory/rolestat/report_text.h"
#include "tools/directory/rolestat/reports.h"

namespace {

std::string UmaskText(uint32_t mask) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%4.4o", mask);
  return buffer;
}

std::string ShellRunAs(const brulo::CommandProperties& props) {
  const std::string runAs = props.shRunAsList();
  return runAs == "$" ? "self" : runAs;
}

// The columns both reports share, and the rows they fill from a command.
struct CommandColumns {
  ReportColumn name{"Name", 16, 15, 15};
  ReportColumn description{"Description", 21, 20, 20};
  ReportColumn form{"Expression Type", 16, 15, 15};
  ReportColumn avail{"Avail", 5, 5, 5};
  ReportColumn command{"Command", 21, 20, 20};
  ReportColumn path{"Path", 10, 9, 9};
  ReportColumn runAs{"Run As", 21, 20, 20};
  ReportColumn auth{"Auth", 13, 12, 12};
  ReportColumn exec{"Exec", 5, 4, 4};
  ReportColumn traverse{"Traverse", 9, 8, 8};
  ReportColumn sources{"Source Roles", 21, 20, 20};
  // The additional table.
  ReportColumn groups{"Groups", 6, 5, 5};
  ReportColumn umask{"Umask", 6, 5, 5};
  ReportColumn env{"Env", 7, 6, 6};
  ReportColumn keep{"Keep Env Vars", 21, 20, 20};
  ReportColumn remove{"Remove Env Vars", 21, 20, 20};
  ReportColumn add{"Add", 4, 4, 4};
  ReportColumn addVars{"Add Env Vars", 21, 20, 20};
  ReportColumn seRole{"SELinux role", 21, 20, 20};
  ReportColumn seType{"SELinux type", 21, 20, 20};
  ReportColumn digest{"digest", 17, 16, 16};

  void fillMain(brulo::Command* right, const brulo::CommandProperties& props,
                const std::string& runAsText) {
    name.set(right->strippedname());
    description.set(right->description());
    form.set(props.commandForm() != 0 ? "Regular" : "Glob");
    avail.set(right->isRestricted() ? "No" : "Yes");
    command.set(props.command());
    path.set(MapSearchPath(props.searchPath()));
    runAs.set(runAsText);
    const std::string method = props.getAuthMethod(false);
    auth.set(method.empty() ? "No" : method);
    exec.set(props.noExec() ? "No" : "Yes");
    traverse.set(props.noTraverse() ? "No" : "Yes");
    sources.set(RolesToList(right, ","));
  }

  void fillAdditional(brulo::Command* right, const brulo::CommandProperties& props) {
    name.set(right->strippedname());
    groups.set(props.preserveGroups() ? "Yes" : "No");
    umask.set(UmaskText(props.umask()));
    env.set(props.checkEnv() ? "reset" : "remove");
    keep.set(ResetEnvToList(props, ","));
    remove.set(RemoveEnvToList(props, ","));
    add.set(props.addToEnv() ? "Yes" : "No");
    addVars.set(AddEnvToList(props, ","));
    seRole.set(props.getSERole());
    seType.set(props.getSEType());
    digest.set(props.getCmdDigest());
  }
};

std::string DiagText(RulesPtr& rules, brulo::Command* command) {
  return command->toString(0, rules->getVersion());
}

}  // namespace

void OutputPrivCommands(RulesPtr& rules, std::vector<brulo::RightPtr>& rights) {
  CommandColumns c;
  ReportTable table;
  if (!gVerbose) {
    c.avail.heading = "Available";
    table = {&c.name, &c.avail, &c.command, &c.sources};
  } else if (!gVerboseAll) {
    table = {&c.name, &c.avail, &c.command, &c.path, &c.runAs, &c.auth, &c.exec, &c.traverse,
             &c.sources};
  } else {
    table = {&c.name, &c.description, &c.form, &c.avail, &c.command, &c.path,
             &c.runAs, &c.auth, &c.exec, &c.traverse, &c.sources};
  }
  ReportTable additional = {&c.name, &c.groups, &c.umask, &c.env, &c.keep, &c.remove,
                            &c.add, &c.addVars, &c.seRole, &c.seType, &c.digest};
  puts("Privileged commands:");
  PrintHeading(table);
  PrintSeparator(table);
  int count = 0;
  for (brulo::RightPtr& right : rights) {
    brulo::Command* command = brulo::Command::FromRightPtr(right);
    if (command == nullptr || !right->usableByRolerun()) continue;
    Diag("Privileged Command Object: \n%s", DiagText(rules, command).c_str());
    const brulo::CommandProperties props = command->props();
    c.fillMain(command, props, props.doRunAsList());
    PrintRows(table);
    ++count;
  }
  if (gVerbose && gVerboseAll) {
    puts("\nPrivileged commands (Additional info):");
    PrintHeading(additional);
    PrintSeparator(additional);
    for (brulo::RightPtr& right : rights) {
      brulo::Command* command = brulo::Command::FromRightPtr(right);
      if (command == nullptr || !right->usableByRolerun()) continue;
      Diag("Privileged Command Object (Additional info): \n%s", DiagText(rules, command).c_str());
      const brulo::CommandProperties props = command->props();
      c.fillAdditional(command, props);
      PrintRows(additional);
    }
  }
  if (count == 0) printf("  (%s has no privileged command rights)\n", rules->user().c_str());
}

RshGroups GroupRoleshellCommands(RulesPtr& rules, std::vector<brulo::RightPtr>& rights) {
  std::map<std::string, std::vector<brulo::Command*>> byEnv;
  std::vector<brulo::RolePtr> roles;
  rules->getRoles(roles);
  for (brulo::RolePtr& role : roles) {
    const std::string env = role->strippedrsh();
    if (!env.empty()) byEnv[env];
  }
  for (brulo::RightPtr& right : rights) {
    brulo::Command* command = brulo::Command::FromRightPtr(right);
    if (command == nullptr || !right->usableByRoleshell()) continue;
    std::vector<brulo::RolePtr> owners;
    right->getRoles(owners);
    if (owners.empty()) {
      Diag("Roleshell command %s is in no role; left out", right->strippedname().c_str());
      continue;
    }
    byEnv[owners[0]->strippedrsh()].push_back(command);
  }
  RshGroups groups(byEnv.begin(), byEnv.end());
  for (auto& group : groups) brulo::Command::Sort(group.second);
  return groups;
}

void OutputRoleshellCommands(RulesPtr& rules, std::vector<brulo::RightPtr>& rights) {
  CommandColumns c;
  c.runAs = ReportColumn("Run As", 11, 10, 10);
  c.env = ReportColumn("Env", 7, 6, 6);
  ReportTable table;
  if (!gVerbose)
    table = {&c.name, &c.avail, &c.command, &c.runAs};
  else if (!gVerboseAll)
    table = {&c.name, &c.avail, &c.command, &c.path, &c.runAs, &c.exec, &c.traverse};
  else
    table = {&c.name, &c.description, &c.form, &c.avail, &c.command,
             &c.path, &c.runAs,       &c.exec, &c.traverse};
  ReportTable additional = {&c.name, &c.env, &c.keep, &c.remove, &c.add,
                            &c.addVars, &c.seRole, &c.seType, &c.digest};
  RshGroups groups = GroupRoleshellCommands(rules, rights);
  for (auto& group : groups) {
    int count = 0;
    printf("Commands in restricted environment: %s\n", group.first.c_str());
    PrintHeading(table);
    PrintSeparator(table);
    for (brulo::Command* command : group.second) {
      Diag("Roleshell Command Object: \n%s", DiagText(rules, command).c_str());
      const brulo::CommandProperties props = command->props();
      c.fillMain(command, props, ShellRunAs(props));
      PrintRows(table);
      ++count;
    }
    if (gVerbose && gVerboseAll) {
      printf("\nCommands in restricted environment: %s (Additional info):\n",
             group.first.c_str());
      PrintHeading(additional);
      PrintSeparator(additional);
      for (brulo::Command* command : group.second) {
        Diag("Roleshell Command Object (Additional info): \n%s",
             DiagText(rules, command).c_str());
        const brulo::CommandProperties props = command->props();
        c.fillAdditional(command, props);
        PrintRows(additional);
      }
    }
    if (count == 0) printf("  (no commands have been configured for %s)\n", group.first.c_str());
    putchar('\n');
  }
}
