// dirscript's role, right and role assignment commands against the test
// domain controller: roles with command and PAM rights, their fields,
// classic restricted environments, assignments of every kind of trustee and
// the query over them, each write read back with Samba's ldbsearch. Each
// case works in an OU of its own, tree-deleted afterwards.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/dc/editor_dc_case.h"

namespace {

class DirscriptRolesDc : public editortest::DirscriptDcTest {
 protected:
  // The lines of `text` in byte order (the directory's order of objects is
  // not the order they were made in).
  static std::string Sorted(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0, nl;
    while ((nl = text.find('\n', at)) != std::string::npos) {
      lines.push_back(text.substr(at, nl + 1 - at));
      at = nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
  }

  static constexpr const char* kTry =
      "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok:$m } }\n";
};

TEST_F(DirscriptRolesDc, RoleWithACommandAssignedToAUser) {
  InCase([&](const std::string& ou) {
    const std::string zone = "CN=t1," + ou;
    auto r = Script(
        "bind example.test\n"
        "create_zone tree {" + zone + "} std\n"
        "select_zone {" + zone + "}\n"
        "new_pj_command ls\n"
        "set_pjc_field cmd /bin/ls\n"
        "set_pjc_field umask 022\n"
        "set_pjc_field description {list files}\n"
        "save_pj_command\n"
        "puts [get_pjc_field umask]/[get_pjc_field path]/[get_pjc_field name]\n"
        "new_role ops\n"
        "set_role_field description {operators}\n"
        "add_command_to_role { ls }\n"
        "save_role\n"
        "new_role_assignment alice@example.test\n"
        "set_role_assignment_field role ops\n"
        "save_role_assignment\n"
        "puts [get_role_assignments]\n"
        "list_role_rights\n"
        "puts [get_role_commands]\n"
        "puts [lsearch -inline [get_roles] ops]\n"
        "show role\n"
        "show assignment\n"
        // A fresh editor state reads the same back from the directory.
        "select_zone -nc {" + zone + "}\n"
        "select_role ops\n"
        "puts [get_role_field description]\n"
        "puts [get_role_commands]\n"
        "select_role_assignment alice@example.test/ops\n"
        "puts [get_role_assignment_field role]/[get_role_assignment_field ptype]\n"
        "select_pj_command ls/T1\n"
        "puts [get_pjc_field cmd]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "22/USERPATH/ls\n"
              "alice@example.test/ops/t1\n"
              "ls/t1 : /bin/ls form(0) umask(22) path(USERPATH) flags(16) : list files\n"
              "ls/t1\nops\n"
              "Current role:\n\tops\n"
              "Current assignment:\n\talice@example.test: ops/t1\n"
              "operators\nls/t1\nops/t1/u\n/bin/ls\n")
        << r.err;
    // The stored objects: the role grants the command, the assignment names
    // alice and the role.
    const std::string store = "CN=Authorization," + zone;
    std::vector<std::string> ops = Ldb(store, "(cn=role-ops)", "msDS-OperationsForAzTask");
    ASSERT_EQ(ops.size(), 1u) << ::testing::PrintToString(ops);
    EXPECT_EQ(ops[0].find("CN=pc-ls,"), 0u) << ops[0];
    std::vector<std::string> members = Ldb(store, "(cn=CRA_*)", "msDS-MembersForAzRole");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].find("CN=alice,"), 0u) << members[0];
    std::vector<std::string> roles = Ldb(store, "(cn=CRA_*)", "msDS-TasksForAzRole");
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(roles[0].find("CN=role-ops,"), 0u) << roles[0];
  });
}

TEST_F(DirscriptRolesDc, RoleFields) {
  InCase([&](const std::string& ou) {
    const std::string hex42 = "0123456789abcdefABCDEF0123456789abcdef0000";
    auto r = Script(TreeZone(ou) + kTry +
                    "new_role r1\n"
                    "try set_role_field timebox " + hex42.substr(0, 41) + "\n"
                    "try set_role_field timebox " + hex42 + "0\n"
                    "try set_role_field timebox " + hex42.substr(0, 41) + "g\n"
                    "try set_role_field timebox " + hex42 + "\n"
                    "puts [get_role_field timebox]\n"
                    "try set_role_field Description x\n"
                    "try set_role_field description {the role}\n"
                    "puts [get_role_field DESCRIPTION]\n"
                    "try set_role_field sysrights 48\n"
                    "try set_role_field auditLevel AuditRequired\n"
                    "puts [get_role_field sysrights]\n"
                    "try set_role_field auditLevel AuditIfPossible\n"
                    "puts [get_role_field sysrights]/[get_role_field auditlevel]\n"
                    "try set_role_field auditLevel auditrequired\n"
                    "try set_role_field AlwaysPermitLogin yes\n"
                    "puts [get_role_field sysrights]/[get_role_field alwayspermitlogin]\n"
                    "try set_role_field AlwaysPermitLogin maybe\n"
                    "puts [get_role_field sysrights]\n"
                    "try set_role_field ALLOWLOCALUSER true\n"
                    "try set_role_field Visible no\n"
                    "try set_role_field customattr c1\n"
                    "try set_role_field dn x\n"
                    "try get_role_field bogus\n"
                    "save_role\n"
                    "try set_role_field allowlocaluser false\n"
                    // Read back as stored.
                    "select_zone -nc {CN=z," + ou + "}\n"
                    "select_role r1\n"
                    "foreach f {timebox sysrights description allowLocalUser visible customattr} {\n"
                    "  puts $f=[get_role_field $f]\n"
                    "}\n"
                    "puts [string match CN=role-r1,* [get_role_field dn]]\n"
                    "puts [expr {[get_role_field createTime] ne {}}]\n"
                    "catch {select_role nosuch} m; puts [string match {*No such object*} $m]\n"
                    "delete_role\n"
                    "try get_role_field description\n"
                    "catch {select_role r1} m; puts [string match {*No such object*} $m]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string timeboxMsg = "Timebox must be exactly 42 hex characters (21 bytes)\n";
    EXPECT_EQ(r.out,
              timeboxMsg + timeboxMsg + timeboxMsg + "ok:\n" +
                  "0123456789ABCDEFABCDEF0123456789ABCDEF0000\n"
                  "Unknown field name\nok:\nthe role\n"
                  "ok:\nok:\n32\n"
                  "ok:\n0/audit_if_possible\n"
                  "Unknown audit level\n"
                  "ok:\n64/true\n"
                  "Invalid value for field \"AlwaysPermitLogin\". Please use 1/y/yes/true to enable, and 0/n/no/false to disable. Case is insensitive.\n64\n"
                  "ok:\nok:\nok:\n"
                  "Unknown field name\nUnknown field name\n"
                  "allowLocalUser can only be set during role creation\n"
                  "timebox=0123456789ABCDEFABCDEF0123456789ABCDEF0000\n"
                  "sysrights=64\ndescription=the role\nallowLocalUser=true\nvisible=false\ncustomattr=c1\n"
                  "1\n1\n"
                  "1\n"
                  "Must set current role\n"
                  "1\n")
        << r.err;
  });
}

TEST_F(DirscriptRolesDc, CommandFieldsAndTheirChecks) {
  InCase([&](const std::string& ou) {
    auto r = Script(TreeZone(ou) + kTry +
                    "new_pj_command c1\n"
                    "foreach {f v} {umask 022 umask 08 umask 9 umask {} form 1 form regex pri -5 pri 3x flags 7 "
                    "path USERPATH path * path /usr/bin path usr/bin path userpath path {} keep A,B keep A=1 "
                    "rolerun_runas root roleshell_runas $ serole r setype t digest d bogus x name n} {\n"
                    "  try set_pjc_field $f $v\n"
                    "}\n"
                    "foreach f {umask form pri flags path keep rolerun_runas roleshell_runas selinux_role "
                    "selinux_type digest} {\n"
                    "  puts $f=[get_pjc_field $f]\n"
                    "}\n"
                    "set_pjc_field cmd /bin/true\n"
                    "save_pj_command\n"
                    "puts path=[get_pjc_field path]\n"
                    "select_zone -nc {CN=z," + ou + "}\n"
                    "select_pj_command c1\n"
                    "foreach f {umask form pri flags path rolerun_runas roleshell_runas digest} {\n"
                    "  puts $f=[get_pjc_field $f]\n"
                    "}\n"
                    "list_pj_commands\n"
                    "try select_pj_command nosuch\n"
                    // A PAM right is no command right.
                    "new_pam_app web\n"
                    "set_pam_field application httpd*\n"
                    "set_pam_field description {web login}\n"
                    "save_pam_app\n"
                    "select_pam_app web\n"
                    "puts [get_pam_field application]/[get_pam_field name]\n"
                    "try get_pam_field bogus\n"
                    "select_pam_app httpd*\n"
                    "puts [get_pam_field name]\n"
                    "try select_pam_app httpd*/otherzone\n"
                    "try select_pam_app nosuch\n"
                    "show pamright\n"
                    "delete_pj_command\n"
                    "try get_pjc_field cmd\n"
                    "try select_pj_command c1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "ok:\n"
              // Octal only: 08 and 9 are no octal numbers.
              "Invalid value for field \"umask\": must be an octal number\n"
              "Invalid value for field \"umask\": must be an octal number\n"
              "Invalid value for field \"umask\": must be an octal number\n"
              "ok:\n"
              "Invalid value for field \"form\": must be a decimal number of at most 32 bits\n"
              "ok:\n"
              "Invalid value for field \"pri\": must be a decimal number of at most 32 bits\n"
              "ok:\n"
              "ok:\nok:\nok:\ninvalid path\ninvalid path\nok:\n"
              "ok:\nThe environment string cannot contains character [=]\n"
              "ok:\nok:\nok:\nok:\nok:\n"
              "invalid field name\ninvalid field name\n"
              "umask=22\nform=1\npri=-5\nflags=7\npath=\nkeep=A,B\nrolerun_runas=root\nroleshell_runas=$\n"
              "selinux_role=r\nselinux_type=t\ndigest=d\n"
              "path=USERPATH\n"
              "umask=22\nform=1\npri=-5\nflags=7\npath=USERPATH\nrolerun_runas=root\nroleshell_runas=$\ndigest=d\n"
              "c1/z : /bin/true form(1) rolerun_runas(root) roleshell_runas($) pri(-5) umask(22) keep(A,B) "
              "path(USERPATH) flags(7) selinux_role(r) selinux_type(t) digest(d) : \n"
              "right not found\n"
              "httpd*/web\n"
              "Unknown field\n"
              "web\n"
              "zone name does not match with current zone\n"
              "Pam app not found\n"
              "Current pam app:\n\tweb/z : httpd* : web login\n"
              "Must set current pj command\n"
              "right not found\n")
        << r.err;
  });
}

TEST_F(DirscriptRolesDc, ClassicZoneRolesWithARestrictedEnvironment) {
  InCase([&](const std::string& ou) {
    const std::string classic = "CN=c," + ou;
    auto r = Script(TreeZone(ou) + kTry +
                    // In a tree zone there are no restricted environments.
                    "new_role t\n"
                    "try new_rs_env web\n"
                    "try set_rs_env_for_role web\n"
                    "try get_role_rs_env\n"
                    "try clear_rs_env_from_role\n"
                    "create_zone classic4 {" + classic + "} std\n"
                    "select_zone {" + classic + "}\n"
                    "manage_pj -on\n"
                    "try new_role x\n"
                    "new_rs_env web\n"
                    "set_rse_field description {web shell}\n"
                    "save_rs_env\n"
                    "new_rs_command ls\n"
                    "set_rsc_field cmd /bin/ls\n"
                    "try set_rsc_field rolerun_runas root\n"
                    "try get_rsc_field digest\n"
                    "save_rs_command\n"
                    "puts [get_rsc_field roleshell_runas]/[get_rsc_field path]\n"
                    "puts [get_rse_cmds]\n"
                    "new_role r\n"
                    "puts [get_role_rs_env]\n"
                    "set_rs_env_for_role web\n"
                    "save_role\n"
                    "select_zone -nc {" + classic + "}\n"
                    "select_role r\n"
                    "puts [get_role_rs_env]\n"
                    "puts [get_role_rs_commands]\n"
                    "try get_role_field customattr\n"
                    "puts [get_role_field visible]/[get_role_field allowlocaluser]\n"
                    "try set_role_field sysrights 1\n"
                    "try set_role_field visible no\n"
                    "new_pj_command p\n"
                    "try get_pjc_field roleshell_runas\n"
                    "puts [get_pjc_field selinux_role]\n"
                    "try select_rs_command ls\n"
                    "select_rs_command web-ls\n"
                    "show rscommand\n"
                    "select_rs_env web\n"
                    "show rse\n"
                    "puts [get_rse_field description]\n"
                    "puts [get_rs_envs]\n"
                    "clear_rs_env_from_role\n"
                    "save_role\n"
                    "select_zone -nc {" + classic + "}\n"
                    "select_role r\n"
                    "puts \\[[get_role_rs_env]\\]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string cname = "c";
    EXPECT_EQ(r.out,
              "Wrong zone type\nWrong zone type\nWrong zone type\n"
              "Restricted command/environment is supported only in classic zones.\n"
              "ok:\n"
              "invalid field name for restricted command\ninvalid field name for restricted command\n"
              "$/USERPATH\n"
              // A restricted command is named after its environment.
              "web-ls/c\n"
              "\n"
              "web\nweb-ls/c\n"
              "invalid field name for role in classic zone\n"
              "true/false\n"
              "Operation not supported in classic zone.\n"
              "Classic zone does not support setting visible.\n"
              "invalid field name for PJ command in classic zone \n"
              "\n"
              "right not found\n"
              "Current rs command:\n\tweb-ls/c : /bin/ls form(0) roleshell_runas($) umask(77) path(USERPATH) flags(0) : \n"
              "Current rs environment:\n\tweb\n"
              "web shell\nweb\n"
              "[]\n")
        << r.err;
  });
}

TEST_F(DirscriptRolesDc, AssignmentsOfEveryKindAndTheQuery) {
  InCase([&](const std::string& ou) {
    const std::string zone = "CN=z," + ou;
    const std::string gone = "gone" + std::to_string(getpid());
    ASSERT_EQ(Samba({"user", "create", gone, "Gone-Pw.1234", "--userou=" + ou.substr(0, ou.find(','))}).status, 0);
    auto r = Script(TreeZone(ou) + kTry +
                    "new_role ops\n"
                    "save_role\n"
                    "new_role loc\n"
                    "set_role_field allowLocalUser yes\n"
                    "save_role\n"
                    "new_role hid\n"
                    "set_role_field visible no\n"
                    "save_role\n"
                    "proc assign {who role} {\n"
                    "  new_role_assignment $who\n"
                    "  set_role_assignment_field role $role\n"
                    "  save_role_assignment\n"
                    "}\n"
                    "assign alice@example.test ops\n"
                    "assign bob@example.test hid\n"
                    "assign unixusers@example.test ops\n"
                    "assign {All AD Users} ops\n"
                    "assign {all unix users} loc\n"
                    "assign #1001@localhost loc\n"
                    "assign %staff@localhost loc\n"
                    "assign " + gone + "@example.test ops\n"
                    // A local trustee needs a role that allows local accounts.
                    "new_role_assignment #1002@localhost\n"
                    "try set_role_assignment_field role ops\n"
                    "try save_role_assignment\n"
                    "try new_role_assignment #10x@localhost\n"
                    "try new_role_assignment nosuch@example.test\n"
                    "puts [lsort [get_role_assignments]]\n"
                    "puts [lsort [get_role_assignments -user]]\n"
                    "puts [lsort [get_role_assignments -group]]\n"
                    "puts [lsort [get_role_assignments -upn -user]]\n"
                    "puts [lsort [get_role_assignments -visible]]\n"
                    "try get_role_assignments ops\n"
                    "try get_role_assignments -bogus\n"
                    "puts [llength [get_role_assignments -invalid]]\n"
                    "exec /usr/bin/samba-tool user delete " + gone +
                    " -H ldap://[get_bind_info example.test server] --use-kerberos=required\n"
                    "puts [string match !CRA_* [get_role_assignments -invalid]]\n"
                    "puts [llength [get_role_assignments]]\n"
                    // Selecting by each text form.
                    "select_role_assignment {ALL AD USERS/ops}\n"
                    "puts [get_role_assignment_field assignee]/[get_role_assignment_field ptype]\n"
                    "select_role_assignment #1001@localhost/loc/Z\n"
                    "puts [get_role_assignment_field assignee]\n"
                    "set cn [lindex [split [get_role_assignment_field dn] ,=] 1]\n"
                    "select_role_assignment alice@example.test/ops\n"
                    "puts [get_role_assignment_field ptype]\n"
                    "select_role_assignment !$cn\n"
                    "puts [get_role_assignment_field assignee]\n"
                    "try select_role_assignment alice@example.test/loc\n"
                    "try select_role_assignment alice@example.test/ops/other\n"
                    "try select_role_assignment alice/ops\n"
                    "try select_role_assignment alice@example.test\n"
                    "select_role_assignment unixusers@example.test/ops\n"
                    "puts [get_role_assignment_field ptype]\n"
                    "puts ---\n"
                    "list_role_assignments -group\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("---\n") + 4),
              "Role is not allowed to be assigned to local user/group\n"
              "must set user role\n"
              "Error:invalid uid number in local upn: #10x@localhost\n"
              "Principal not found: nosuch@example.test\n"
              // Tcl quotes a list element that starts with "#".
              "{#1001@localhost/loc/z} %staff@localhost/loc/z alice@example.test/ops/z {all ad users/ops/z} "
              "{all unix users/loc/z} bob@example.test/hid/z " + gone + "@example.test/ops/z unixusers@example.test/ops/z\n"
              "{#1001@localhost/loc/z} alice@example.test/ops/z bob@example.test/hid/z " + gone + "@example.test/ops/z\n"
              "%staff@localhost/loc/z {all ad users/ops/z} {all unix users/loc/z} unixusers@example.test/ops/z\n"
              "{#1001@localhost/loc/z} alice@example.test/ops/z bob@example.test/hid/z " + gone + "@example.test/ops/z\n"
              // The hidden role's assignment is left out.
              "{#1001@localhost/loc/z} %staff@localhost/loc/z alice@example.test/ops/z {all ad users/ops/z} "
              "{all unix users/loc/z} " + gone + "@example.test/ops/z unixusers@example.test/ops/z\n"
              // A word after the switches: the command's usage.
              "wrong # args: should be [-upn] [-visible] [-user|-group|-invalid]\n"
              "wrong # args: should be [-upn] [-visible] [-user|-group|-invalid]\n"
              "0\n"
              "1\n7\n"
              "all ad users/a\n#1001@localhost\nu\n#1001@localhost\n"
              "User role not found\nrole not found\nBad assignment format\nNo role specified\n"
              "g\n---\n")
        << r.err;
    EXPECT_EQ(Sorted(r.out.substr(r.out.find("---\n") + 4)),
              "%staff@localhost: loc/z\nall ad users: ops/z\nall unix users: loc/z\nunixusers@example.test: ops/z\n");
  });
}

TEST_F(DirscriptRolesDc, AssignmentFieldsAndQuerySwitches) {
  InCase([&](const std::string& ou) {
    setenv("TZ", "UTC", 1);  // the bounds as the script prints them
    const std::string classic = "CN=c," + ou;
    auto r = Script(TreeZone(ou) + kTry +
                    "new_role ops\n"
                    "save_role\n"
                    "try set_role_assignment_field from 1\n"
                    "new_role_assignment alice@example.test\n"
                    "set_role_assignment_field role ops/Z\n"
                    "foreach {f v} {from - from 1700000000 to 4102444800 to 12x from abc customattr c1 "
                    "description d1 dn x ptype u bogus 1} {\n"
                    "  try set_role_assignment_field $f $v\n"
                    "}\n"
                    "try delete_role_assignment\n"
                    "save_role_assignment\n"
                    "save_role_assignment\n"
                    // Saved twice, stored once.
                    "puts [llength [get_role_assignments]]\n"
                    "select_zone -nc {CN=z," + ou + "}\n"
                    "select_role_assignment alice@example.test/ops\n"
                    "foreach f {role from to customattr description ptype} {\n"
                    "  puts $f=[get_role_assignment_field $f]\n"
                    "}\n"
                    "puts [string match CN=CRA_* [get_role_assignment_field dn]]\n"
                    "try get_role_assignment_field bogus\n"
                    "set_role_assignment_field to -\n"
                    "save_role_assignment\n"
                    "show assignment\n"
                    "delete_role_assignment\n"
                    "try get_role_assignment_field role\n"
                    "puts \\[[get_role_assignments]\\]\n"
                    "create_zone classic4 {" + classic + "} std\n"
                    "select_zone {" + classic + "}\n"
                    "try get_role_assignments -visible\n"
                    "manage_pj -on\n"
                    "new_role cr\n"
                    "save_role\n"
                    "new_role_assignment alice@example.test\n"
                    "try set_role_assignment_field customattr x\n"
                    "try get_role_assignment_field customattr\n"
                    "try new_role_assignment {all ad users}\n"
                    "set_role_assignment_field role cr\n"
                    "try save_role_assignment\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Must set current user role\n"
              "ok:\nok:\nok:\n"
              "Invalid value for field \"to\": must be a decimal number of at most 64 bits\n"
              "Invalid value for field \"from\": must be a decimal number of at most 64 bits\n"
              "ok:\nok:\nunknown field dn\nunknown field ptype\nunknown field bogus\n"
              "User role is not selected\n"
              "1\n"
              "role=ops/z\nfrom=1700000000\nto=4102444800\ncustomattr=c1\ndescription=d1\nptype=u\n"
              "1\nunknown field bogus\n"
              "Current assignment:\n\talice@example.test: ops/z from:Tue Nov 14 22:13:20 2023\n"
              "Must set current user role\n"
              "[]\n"
              "[-visible] option is supported Only in hierarchical zone.\n"
              "invalid field name for role assignment in classic zone\n"
              "invalid field name for role assignment in classic zone\n"
              "ok:\n"
              "Role in classic zone can only be assigned to aduser/adgroup.\n")
        << r.err;
    // Deleted: no assignment object is left.
    EXPECT_EQ(Ldb("CN=Authorization,CN=z," + ou, "(cn=CRA_*)", "cn").size(), 0u);
  });
}

TEST_F(DirscriptRolesDc, ComputerRoleAssignsItsParentsRoles) {
  InCase([&](const std::string& ou) {
    const std::string tree = "CN=z," + ou;
    auto r = Script(std::string("bind example.test\n") + kTry +
                    // Without a zone, the current role is checked first.
                    "try delete_role\n"
                    "try list_roles\n" +
                    TreeZone(ou) +
                    "new_role ops\n"
                    "save_role\n"
                    "create_computer_role {" + tree + "/web} unixusers@example.test\n"
                    "select_zone {" + tree + "/web}\n"
                    "foreach cmd {list_roles get_roles {new_role x} {select_role ops} list_pj_commands "
                    "{new_pj_command c} list_pam_apps list_rs_envs {select_rs_command c}} {\n"
                    "  try {*}$cmd\n"
                    "}\n"
                    "foreach cmd {save_role {add_command_to_role ls} get_role_apps list_role_rights "
                    "{set_role_field description x}} {\n"
                    "  try {*}$cmd\n"
                    "}\n"
                    "new_role_assignment alice@example.test\n"
                    "try set_role_assignment_field role ops\n"
                    "set_role_assignment_field role ops/Z\n"
                    "set_role_assignment_field customattr rack7\n"
                    "save_role_assignment\n"
                    "puts [get_role_assignments -visible]\n"
                    "select_zone -nc {" + tree + "/web}\n"
                    "select_role_assignment alice@example.test/ops/z\n"
                    "puts [get_role_assignment_field customattr]\n"
                    // The tree zone's own assignments are its own.
                    "select_zone {" + tree + "}\n"
                    "puts \\[[get_role_assignments]\\]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Must set current role\nMust set current zone\n"
              "Wrong zone type\nWrong zone type\nWrong zone type\nWrong zone type\nWrong zone type\n"
              "Wrong zone type\nWrong zone type\nWrong zone type\nWrong zone type\n"
              "Must set current role\nMust set current role\nMust set current role\nMust set current role\n"
              "Must set current role\n"
              // A computer role keeps no roles: a plain name finds none.
              "role not found\n"
              "alice@example.test/ops/z\n"
              "rack7\n"
              "[]\n")
        << r.err;
    std::vector<std::string> members =
        Ldb("CN=Authorization," + tree, "(cn=CRA_*)", "msDS-MembersForAzRole");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].find("CN=alice,"), 0u) << members[0];
  });
}


TEST_F(DirscriptRolesDc, RightsAddedToAndTakenFromARole) {
  InCase([&](const std::string& ou) {
    const std::string zone = "CN=z," + ou, classic = "CN=c," + ou;
    auto r = Script(TreeZone(ou) + kTry +
                    "new_pam_app web\n"
                    "set_pam_field application httpd*\n"
                    "save_pam_app\n"
                    "new_pj_command ls\n"
                    "set_pjc_field cmd /bin/ls\n"
                    "save_pj_command\n"
                    "new_role r\n"
                    "add_command_to_role ls\n"
                    "puts \\[[get_role_apps]\\]\n"
                    "add_pamapp_to_role web\n"
                    "try add_pamapp_to_role nosuch\n"
                    "try add_command_to_role nosuch\n"
                    "save_role\n"
                    "select_zone -nc {" + zone + "}\n"
                    "select_role r\n"
                    "puts [get_role_apps]\n"
                    "puts [get_role_commands]\n"
                    "puts ---\n"
                    "list_role_rights\n"
                    "puts ---\n"
                    "remove_pamapp_from_role httpd*\n"
                    "remove_command_from_role { ls/z }\n"
                    "save_role\n"
                    "select_zone -nc {" + zone + "}\n"
                    "select_role r\n"
                    "puts \\[[get_role_apps]\\]\\[[get_role_commands]\\]\n"
                    "create_zone classic4 {" + classic + "} std\n"
                    "select_zone {" + classic + "}\n"
                    "manage_pj -on\n"
                    "new_pam_app sshd*\n"
                    "save_pam_app\n"
                    "set name [get_pam_field name]\n"
                    "new_role cr\n"
                    // Listed by its application, found by it too.
                    "puts [expr {[lsearch -exact [get_pam_apps] sshd*] >= 0}]\n"
                    "select_pam_app sshd*\n"
                    "puts [get_pam_field application]\n"
                    "add_pamapp_to_role $name\n"
                    "save_role\n"
                    "select_zone -nc {" + classic + "}\n"
                    "select_role cr\n"
                    // A classic zone lists its PAM rights by name alone.
                    "puts [string equal [get_role_apps] [list $name]]\n"
                    "list_role_rights\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t from = r.out.find("---\n"), to = r.out.find("---\n", from + 4);
    ASSERT_NE(to, std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, from), "[]\nPam app not found\nright not found\nweb/z\nls/z\n");
    // The role's rights in the role's order, which is the directory's.
    EXPECT_EQ(Sorted(r.out.substr(from + 4, to - from - 4)),
              "ls/z : /bin/ls form(0) umask(77) path(USERPATH) flags(16) : \nweb/z : httpd* : \n");
    EXPECT_EQ(r.out.substr(to + 4), "[][]\n1\nsshd*\n1\nsshd* : \n") << r.err;
  });
}

}  // namespace
