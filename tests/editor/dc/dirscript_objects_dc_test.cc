// dirscript's object commands against the test domain controller: zones,
// zone users and groups, NIS maps and zone computers made and changed from
// scripts, every write read back with Samba's own ldbsearch; the command
// table as help shows it. Each case works in an OU of its own, tree-deleted
// afterwards.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "editor/dc/editor_dc_case.h"
#include "harness/isolated.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "tools/audit/tool_run.h"

namespace {

class DirscriptObjectsDc : public editortest::DirscriptDcTest {};

TEST_F(DirscriptObjectsDc, ZoneMadeSelectedChangedAndListed) {
  InCase([&](const std::string& ou) {
    std::string zone = "CN=z," + ou;
    auto r = Script(TreeZone(ou) +
                    "set_zone_field defaultshell /bin/bash\n"
                    "set_zone_field nssvar x=1\n"
                    "set_zone_field nssvar y=2\n"
                    "set_zone_field nssvar y=-\n"
                    "save_zone\n"
                    "puts [get_zone_field schema]\n"
                    "puts [gzf type]\n"
                    "puts [get_zone_field defaultshell]\n"
                    "puts [get_zone_nss_vars]\n"
                    "puts [string equal [get_zone_field dn] {" + zone + "}]\n"
                    "puts [expr {[lsearch -exact [get_zones example.test] {" + zone + "}] >= 0}]\n"
                    // Typed in other letters the path finds the same opened zone.
                    "set_zone_field defaulthome /unsaved\n"
                    "select_zone [string toupper {" + zone + "}]\n"
                    "puts [get_zone_field defaulthome]\n"
                    // A fresh read shows the stored value; the table keeps the old one.
                    "select_zone -nc {" + zone + "}\n"
                    "puts [get_zone_field defaulthome]\n"
                    "select_zone {" + zone + "}\n"
                    "puts [get_zone_field defaulthome]\n"
                    // A zone that cannot be opened leaves the selection.
                    "catch {select_zone {CN=none," + ou + "}}\n"
                    "puts [get_zone_field type]\n"
                    "create_zone tree {CN=child," + ou + "} std\n"
                    "select_zone {CN=child," + ou + "}\n"
                    "set_zone_field parent {" + zone + "}\n"
                    "save_zone\n"
                    "select_zone {" + zone + "}\n"
                    "puts [string equal [get_child_zones -tree] [list {CN=child," + ou + "}]]\n"
                    "puts [get_child_zones -crole]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "std\ntree\n/bin/bash\nx=1\n1\n1\n/unsaved\n%{home}/%{user}\n/unsaved\ntree\n1\n\n") << r.err;
    std::vector<std::string> props = Ldb(zone, "(objectClass=*)", "description");
    EXPECT_TRUE(Has(props, "defaultshell:/bin/bash")) << ::testing::PrintToString(props);
    EXPECT_TRUE(Has(props, "%x:1")) << ::testing::PrintToString(props);
    EXPECT_FALSE(Has(props, "%y:2")) << ::testing::PrintToString(props);
  });
}

TEST_F(DirscriptObjectsDc, ZoneFieldRefusals) {
  InCase([&](const std::string& ou) {
    std::string zone = "CN=z," + ou;
    auto r = Script(
        "bind example.test\n"
        "foreach {cmd} {{get_zone_field type} {set_zone_field defaultshell /bin/sh} save_zone {manage_pj on}} {\n"
        "  catch $cmd m; puts $m\n"
        "}\n" +
        TreeZone(ou) +
        "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok:$m } }\n"
        "try set_zone_field bogus x\n"
        "try get_zone_field bogus\n"
        "try set_zone_field dn x\n"
        "try get_zone_field nssvar\n"
        "try set_zone_field customattr x\n"
        "try set_zone_field nssvar novalue\n"
        "try set_zone_field sfudomain x\n"
        "try set_zone_field parent {" + zone + "}\n"
        "try set_zone_field parent [string tolower {" + zone + "}]\n"
        "foreach map {a=0 a=511 a=512 a=-1 a=+1 =1 a= a a=1,b=1 a=1,a=2 a=1,A=2 a=7,b=07 a=1,b=2} {\n"
        "  try set_zone_field sid2iddomainmap $map\n"
        "}\n"
        "try set_zone_field sid2iddomainmap {}\n"
        "try set_zone_field sid2iddomainmap {\"\"}\n"
        "try get_zone_field sid2iddomainmap\n"
        "try is_pj_enabled\n"
        "try manage_pj on\n"
        "try get_zone_field\n"
        "try get_zone_field a b\n"
        "try create_zone tree\n"
        "try create_zone bogus {" + zone + "} xyz\n"
        "try create_zone tree {CN=z2," + ou + "} RFC\n"
        "try delete_zone x\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Must set current zone\nMust set current zone\nMust set current zone\nWrong argument. <-on|-off>\n"
              "unknown field bogus\nunknown field bogus\nunknown field dn\nunknown field nssvar\n"
              "invalid field name for zone\nInvalid var format, must be <var>=<val>\nWrong zone type\n"
              "Invalid parent zone. Please specify a zone other than itself.\n"
              "Invalid parent zone. Please specify a zone other than itself.\n"
              "ok:\nok:\n"
              "Wrong domain id entry: a=512\nWrong domain id entry: a=-1\nWrong domain id entry: a=+1\n"
              "Wrong domain id entry: =1\nWrong domain id entry: a=\nWrong domain id entry: a\n"
              "Duplicate domain id entry: b=1\nDuplicate domain id entry: a=2\n"
              // Names without case and ids as numbers: these give one UNIX id twice.
              "Duplicate domain id entry: A=2\nDuplicate domain id entry: b=07\n"
              "ok:\nok:\nok:\nok:\"\"\n"
              "Wrong zone type\nWrong argument. <-on|-off>\n"
              "wrong # args: should be [-raw] <field>\nwrong # args: should be [-raw] <field>\n"
              "wrong # args: should be  [-ou] [-nonisserversgroup] [-notdelegateanyright] <zone type> <path> "
              "[<std|rfc|sfu>]\n"
              "Unknown zone type\nUnknown schema type\n"
              "wrong # args\n")
        << r.err;
  });
}

TEST_F(DirscriptObjectsDc, SidToUid) {
  InCase([&](const std::string& ou) {
    auto r = Script(
        // (3 << 23) | 1105 and (5 << 23) | (1105 & 0x7fffff)
        "puts [sid_to_uid S-1-5-21-1-2-3-1105]\n"
        "puts [sti S-1-5-21-1-2-5-8389713]\n"
        "catch {sid_to_uid} m; puts $m\n"
        "catch {sid_to_uid a b} m; puts $m\n" +
        TreeZone(ou) +
        "set sid [principal_to_sid alice@example.test]\n"
        "set plain [sid_to_uid $sid]\n"
        "puts [expr {$plain == [sid_to_uid -domainidmap $sid]}]\n"
        "set_zone_field sid2iddomainmap {other.test=9,EXAMPLE.TEST=7}\n"
        "set rid [lindex [split $sid -] end]\n"
        "puts [expr {[sid_to_uid -domainidmap $sid] == ((7 << 23) | $rid)}]\n"
        // A malformed entry of another domain is passed over.
        "[lindex [info commands set_zone_field] 0] sid2iddomainmap {}\n"
        "set_zone_field sid2iddomainmap {other.test=9}\n"
        "puts [expr {[sid_to_uid -domainidmap $sid] == $plain}]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "25166929\n41944145\nwrong # args: should be [-domainidmap] <sid>\n"
              "wrong # args: should be [-domainidmap] <sid>\n1\n1\n1\n")
        << r.err;
  });
}

TEST_F(DirscriptObjectsDc, ZoneUserMadeListedAndReadBack) {
  InCase([&](const std::string& ou) {
    std::string zone = "CN=z," + ou;
    auto r = Script(TreeZone(ou) +
                    "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok } }\n"
                    "try save_zone_user\n"
                    "new_zone_user alice@example.test\n"
                    "set_zone_user_field uname alice\n"
                    "set_zone_user_field uid 30001\n"
                    "set_zone_user_field gid 10000\n"
                    "set_zone_user_field shell /bin/bash\n"
                    "set_zone_user_field home %{home}/alice\n"
                    // Refused values leave the profile as it was.
                    "foreach {f v} {uid 12x uid {} uid -1 uid 4294967296 gid 0x10 shell bash shell /bin:sh "
                    "home {} enabled yes bogus 1} {\n"
                    "  try set_zone_user_field $f $v\n"
                    "}\n"
                    "save_zone_user\n"
                    "list_zone_users\n"
                    "puts [get_zone_users -upn]\n"
                    "select_zone -nc {" + zone + "}\n"
                    "select_zone_user alice@example.test\n"
                    "foreach f {uname uid gid shell home gecos foreign} { puts $f=[get_zone_user_field $f] }\n"
                    "puts [string match *CN=alice,* [get_zone_user_field addn]]\n"
                    "try get_zone_user_field enabled\n"
                    // A change in memory is not what the listing reads.
                    "set_zone_user_field home -\n"
                    "puts [get_zone_user_field home]\n"
                    "list_zone_users\n"
                    "select_zone_user -unix alice\n"
                    "puts [get_zone_user_field uid]\n"
                    "try select_zone_user a b\n"
                    "delete_zone_user\n"
                    "try save_zone_user\n"
                    "puts [llength [get_zone_users]]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Must set current zone user\n"
              "Invalid value for field \"uid\": must be a decimal number of at most 32 bits\n"
              "Invalid value for field \"uid\": must be a decimal number of at most 32 bits\n"
              "Invalid value for field \"uid\": must be a decimal number of at most 32 bits\n"
              "Invalid value for field \"uid\": must be a decimal number of at most 32 bits\n"
              "Invalid value for field \"gid\": must be a decimal number of at most 32 bits\n"
              "value not allowed for this field\nvalue not allowed for this field\n"
              "value not allowed for this field\nFor this type of user set role instead\n"
              "unknown field bogus\n"
              "alice@example.test:alice:30001:10000: - :%{home}/alice:/bin/bash:\n"
              "alice@example.test\n"
              "uname=alice\nuid=30001\ngid=10000\nshell=/bin/bash\nhome=%{home}/alice\ngecos=-\nforeign=\n1\n"
              "For this type of user get role instead\n-\n"
              "alice@example.test:alice:30001:10000: - :%{home}/alice:/bin/bash:\n"
              "30001\n"
              "wrong # args: should be [-unix <unix name> | <user upn>]\n\n"
              "Must set current zone user\n0\n")
        << r.err;
    // The profile as stored before the deletion is gone; the first save
    // wrote the fields the script set.
    EXPECT_TRUE(Ldb(zone, "(keywords=login:alice)", "keywords").empty());
  });
}

TEST_F(DirscriptObjectsDc, ZoneUserStoredFields) {
  InCase([&](const std::string& ou) {
    std::string zone = "CN=z," + ou;
    auto r = Script(TreeZone(ou) +
                    "new_zone_user alice@example.test\n"
                    "set_zone_user_field uname alice\n"
                    "set_zone_user_field uid 30001\n"
                    "set_zone_user_field gid 10000\n"
                    "set_zone_user_field shell /bin/bash\n"
                    "set_zone_user_field home /home/alice\n"
                    "set_zone_user_field gecos {Alice A}\n"
                    "save_zone_user\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> kw = Ldb(zone, "(keywords=login:alice)", "keywords");
    for (const char* want : {"login:alice", "uid:30001", "gid:10000", "shell:/bin/bash", "home:/home/alice",
                             "gecos:Alice A"})
      EXPECT_TRUE(Has(kw, want)) << want << " in " << ::testing::PrintToString(kw);
  });
}

TEST_F(DirscriptObjectsDc, LocalUsersAndGroups) {
  InCase([&](const std::string& ou) {
    std::string zone = "CN=z," + ou;
    auto r = Script(TreeZone(ou) +
                    "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok } }\n"
                    "new_local_user_profile lu1\n"
                    "set_local_user_profile_field uid 40001\n"
                    "set_local_user_profile_field gid 40001\n"
                    "set_local_user_profile_field shell /bin/sh\n"
                    "set_local_user_profile_field home /home/lu1\n"
                    "set_local_user_profile_field gecos Local\n"
                    "set_local_user_profile_field profileflag 2\n"
                    "try set_local_user_profile_field uname other\n"
                    "try set_local_user_profile_field profileflag 4\n"
                    "save_local_user_profile\n"
                    "list_local_users_profile\n"
                    "puts [get_local_users_profile]\n"
                    "select_local_user_profile lu1\n"
                    "puts [get_local_user_profile_field profileflag]/[glupf uname]\n"
                    "new_zone_group unixusers@example.test\n"
                    "set_zone_group_field name unixers\n"
                    "set_zone_group_field gid 20001\n"
                    "set_zone_group_field required YES\n"
                    "try set_zone_group_field gid 2x\n"
                    "try set_zone_group_field bogus 1\n"
                    "save_zone_group\n"
                    "list_zone_groups\n"
                    "puts [get_zone_groups]\n"
                    "select_zone_group -unix unixers\n"
                    "puts [get_zone_group_field gid]/[gzgf required]/[gzgf name]\n"
                    "new_local_group_profile lg1\n"
                    "set_local_group_profile_field gid 40010\n"
                    "set_local_group_profile_field member lu1,lu2\n"
                    "set_local_group_profile_field profileflag 1\n"
                    "save_local_group_profile\n"
                    "list_local_groups_profile\n"
                    "select_local_group_profile lg1\n"
                    "puts [get_local_group_profile_field member]\n"
                    "delete_local_group_profile\n"
                    "puts [get_local_groups_profile]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "unknown field uname\n"
              "Invalid value. Accepted value are 1 (for \"enable\"),2 (for \"disable\"),3 (for \"remove\").\n"
              "lu1:40001:40001:Local:/home/lu1:/bin/sh:2\n"
              "lu1\n2/lu1\n"
              "Invalid value for field \"gid\": must be a decimal number of at most 32 bits\n"
              "Unknown field\n"
              "unixusers@example.test:unixers:20001 required\n"
              "unixusers@example.test\n20001/1/unixers\n"
              "lg1:40010:lu1,lu2:1\nlu1,lu2\n\n")
        << r.err;
    std::vector<std::string> kw = Ldb(zone, "(keywords=login:unixers)", "keywords");
    EXPECT_TRUE(Has(kw, "gid:20001")) << ::testing::PrintToString(kw);
    kw = Ldb(zone, "(keywords=login:lu1)", "keywords");
    EXPECT_TRUE(Has(kw, "uid:40001")) << ::testing::PrintToString(kw);
  });
}

TEST_F(DirscriptObjectsDc, NisMapEntries) {
  InCase([&](const std::string& ou) {
    std::string zone = "CN=z," + ou;
    auto r = Script(TreeZone(ou) +
                    "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok } }\n"
                    "try get_nis_map_field dn\n"
                    "try list_nis_map\n"
                    "new_nis_map auto.home\n"
                    "save_nis_map\n"
                    "try new_nis_map auto.home\n"
                    "add_map_entry k v\n"
                    "add_map_entry_with_comment a:b w {a note}\n"
                    "list_nis_map\n"
                    "list_nis_map_with_comment\n"
                    "puts [get_nis_map_with_comment]\n"
                    "puts [get_nis_maps]\n"
                    "puts [string match CN=auto.home,* [get_nis_map_field dn]]\n"
                    "try get_nis_map_field DN\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Must set current map\nMust set current map\nNisMap already in zone\n"
              "a:b:1: w\nk:1: v\n"
              "a:b:1: w: a note\nk:1: v: \n"
              "{a:b:1 w {a note}} {k:1 v {}}\n"
              "auto.home\n1\nUnknown field\n")
        << r.err;
    // A second entry of k, as another writer leaves it.
    std::string map = "CN=auto.home,CN=NisMaps," + zone;
    std::string ldif = "dn: CN=k_second," + map + "\nchangetype: add\nobjectClass: classStore\n"
                       "description: k\nadminDescription: v2\n";
    std::string log;
    ASSERT_EQ(0, torvictest::RunTool({"ldapmodify", "-Q", "-Y", "GSSAPI", "-H", "ldap://" + dc_.host()}, ldif, &log))
        << log;
    r = Script("bind example.test\nselect_zone {" + zone + "}\nselect_nis_map auto.home\n"
               "puts [lsort [lmap e [get_nis_map] {lindex $e 0}]]\n"
               "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok } }\n"
               "try delete_map_entry k\n"
               "try delete_map_entry k:3\n"
               "delete_map_entry a:b:1\n"
               "delete_map_entry k:2\n"
               "list_nis_map\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "a:b:1 k:1 k:2") << r.out << r.err;
    EXPECT_NE(r.out.find("Bad indexed key format: no index\nkey index out of bound\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.size() - r.out.rfind("k:1: "), std::string("k:1: v\n").size() + (r.out.find("k:1: v2") !=
                                                                                         std::string::npos))
        << r.out;
    // One live entry of k is left in the directory (a removed entry is
    // kept as a spare, its name starting with the byte 1).
    EXPECT_EQ(1u, Ldb(map, "(&(description=k)(!(cn=\\01*)))", "description").size())
        << ::testing::PrintToString(Ldb(map, "(objectClass=*)", "cn"));
    r = Script("bind example.test\nselect_zone {" + zone + "}\nselect_nis_map auto.home\ndelete_nis_map\n"
               "catch {get_nis_map_field dn} m; puts $m\nputs [get_nis_maps]\n");
    EXPECT_EQ(r.out, "Must set current map\n\n") << r.err;
  });
}

TEST_F(DirscriptObjectsDc, ZoneComputer) {
  InCase([&](const std::string& ou) {
    std::string zone = "CN=z," + ou;
    auto r = Script(TreeZone(ou) +
                    "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok } }\n"
                    "try get_zone_computer_field cpus\n"
                    "new_zone_computer testhost\\$@example.test\n"
                    "puts [get_zone_computer_field enabled]\n"
                    "set_zone_computer_field cpus 4\n"
                    "set_zone_computer_field enabled nO\n"
                    "try set_zone_computer_field agentVersion 1\n"
                    "try set_zone_computer_field dnsname x\n"
                    "try set_zone_computer_field enabled maybe\n"
                    "try set_zone_computer_field cpus four\n"
                    "save_zone_computer\n"
                    "list_zone_computers\n"
                    "puts [lindex [getzc] 0]\n"
                    "select_zone_computer testhost\\$@example.test\n"
                    "puts [gzcf cpus]/[gzcf enabled]/[gzcf agentVersion]\n"
                    "set_zone_computer_field cpus -\n"
                    "puts [gzcf cpus]\n"
                    "try delete_zone_computer x\n"
                    "delete_zone_computer\n"
                    "puts [llength [get_zone_computers]]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Must set current computer\n-\nCan not set agentVersion manually\nUnknown field\n"
              "Invalid value for field \"enabled\". Please use 1/y/yes/true to enable, and 0/n/no/false to "
              "disable. Case is insensitive.\n"
              "Invalid value for field \"cpus\": must be a decimal number of at most 32 bits\n"
              "testhost$@example.test: cpus(4) agentVersion(-): testhost.example.test\n"
              "testhost$@example.test\n4/0/-\n-\nwrong # args: should be [-all]\n0\n")
        << r.err;
  });
}

TEST_F(DirscriptObjectsDc, GenericObjectMadeRenamedAndDeleted) {
  InCase([&](const std::string& ou) {
    auto r = Script(
        "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok } }\n"
        // Security descriptors in SDDL need no binding.
        "puts [add_sd_ace {O:DAG:DAD:(A;CI;RPWP;;;AU)} {A;;RP;;;WD}]\n"
        "puts [set_sd_owner {O:DAG:DAD:(A;CI;RPWP;;;AU)} S-1-5-32-544]\n"
        "try get_object_field dn\n"
        "bind example.test\n"
        "new_object {OU=tmp," + ou + "}\n"
        "try rename_object x\n"
        "try delete_object\n"
        "set_object_field objectClass organizationalUnit\n"
        "set_object_field description {a b} c\n"
        "try set_object_field dn x\n"
        "save_object\n"
        "try new_object {OU=tmp," + ou + "}\n"
        "select_object {OU=tmp," + ou + "}\n"
        "puts [lsort [get_object_field description]]\n"
        "puts [expr {[lsearch [get_object_field_names] objectClass] >= 0}]\n"
        "rename_object tmp2\n"
        "puts [string match OU=tmp2,* [get_object_field dn]]\n"
        "puts [llength [get_objects {" + ou + "} (objectClass=organizationalUnit)]]\n"
        // The subtree holds the base as well.
        "puts [llength [get_objects -depth sub {" + ou + "} (objectClass=organizationalUnit)]]\n"
        "try get_objects -depth deep {" + ou + "} (objectClass=*)\n"
        "try get_objects -limit x {" + ou + "} (objectClass=*)\n"
        "try get_objects {" + ou + "}\n"
        "puts [add_object_value [get_object_field dn] description d]\n"
        "puts [remove_object_value [get_object_field dn] description c]\n"
        "delete_object\n"
        "try get_object_field dn\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "O:DAG:DAD:(A;CI;RPWP;;;AU)(A;;RP;;;WD)\nO:BAG:DAD:(A;CI;RPWP;;;AU)\n"
              "Must set current object\n"
              "Please save the new object first.\nObject has not been created\nCannot change dn\n"
              "Object already exists\n"
              "{a b} c\n1\n1\n1\n2\n"
              "invalid depth, must be 'one' or 'sub'\n"
              "wrong # args: should be [-gc] [-depth one|sub] [-limit <limit>] [-f <forest>] <base> <filter>\n"
              "wrong # args: should be [-gc] [-depth one|sub] [-limit <limit>] [-f <forest>] <base> <filter>\n"
              "1\n1\nMust set current object\n")
        << r.err;
    auto dump = Script("bind example.test\nselect_object {" + ou + "}\ndump_object\n");
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out.rfind("ADObject: <GUID=", 0), 0u) << dump.out;
    EXPECT_NE(dump.out.find("\nDeserialized data:\n"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("\nobjectClass:top,organizationalUnit,\n"), std::string::npos) << dump.out;
    auto explained = Script("explain_sd {O:DAG:DAD:(A;CI;RPWP;;;AU)}\n");
    EXPECT_EQ(explained.status, 0) << explained.err;
    EXPECT_GT(explained.out.size(), 10u) << explained.out;
    EXPECT_TRUE(Ldb(ou, "(objectClass=organizationalUnit)", "ou").size() == 1u)
        << ::testing::PrintToString(Ldb(ou, "(objectClass=organizationalUnit)", "ou"));
  });
}

TEST_F(DirscriptObjectsDc, ShowAfterBindAndSelect) {
  InCase([&](const std::string& ou) {
    std::string zone = "CN=z," + ou;
    auto r = Script("show\nputs ---\n" + TreeZone(ou) +
                    "new_zone_user alice@example.test\n"
                    "set_zone_user_field uname alice\n"
                    "new_nis_map auto.home\n"
                    "show\nputs ---\nshow zone\nputs ---\nshow Zone\nshow user extra\nshow nosuch\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Bindings:\n---\n"
              "Bindings:\n\texample.test: " + std::string("dc1.example.test") + "\n"
              "Current zone:\n\t" + zone + "\n"
              "Current nss zone user:\n\talice@example.test:alice: - : - : - : - : - :\n"
              "Current NIS map:\n\tauto.home\n---\n"
              "Current zone:\n\t" + zone + "\n---\n"
              "Current nss zone user:\n\talice@example.test:alice: - : - : - : - : - :\n")
        << r.err;
  });
}

TEST_F(DirscriptObjectsDc, ClassicStoreSwitchAndComputerRole) {
  InCase([&](const std::string& ou) {
    std::string classic = "CN=c," + ou, tree = "CN=z," + ou;
    std::string dist = "dist" + std::to_string(getpid());
    ASSERT_EQ(Samba({"group", "add", dist, "--group-type=Distribution", "--groupou=" + ou.substr(0, ou.find(','))})
                  .status,
              0);
    auto r = Script(TreeZone(ou) +
                    "proc try {args} { if {[catch $args m]} { puts $m } else { puts ok:$m } }\n"
                    "create_zone classic {" + classic + "} std\n"
                    "select_zone {" + classic + "}\n"
                    "puts [get_zone_field type]\n"
                    "try get_zone_field parent\n"
                    "puts [is_pj_enabled]\n"
                    "manage_pj -on\n"
                    "puts [is_pj_enabled]\n"
                    "manage_pj -off\n"
                    "puts [is_pj_enabled]\n"
                    "try get_zone_nss_vars\n"
                    "try create_computer_role {" + tree + "/web} " + dist + "@example.test\n"
                    "create_computer_role {" + tree + "/web} unixusers@example.test\n"
                    "select_zone {" + tree + "/web}\n"
                    "puts [get_zone_field type]/[get_zone_field schema]/[get_zone_field computers]\n"
                    "set_zone_field description {web hosts}\n"
                    "set_zone_field customattr c1\n"
                    "save_zone\n"
                    "try get_zone_field defaultshell\n"
                    "select_zone -nc {" + tree + "/web}\n"
                    "puts [get_zone_field description]/[get_zone_field customattr]\n"
                    "select_zone {" + tree + "}\n"
                    "puts [get_child_zones -crole]\n"
                    "puts [get_child_zones -tree]\n"
                    "select_zone {" + tree + "/web}\n"
                    "delete_zone\n"
                    "select_zone {" + tree + "}\n"
                    "puts [llength [get_child_zones]]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "classic4\nWrong zone type\n0\n1\n0\nWrong zone type\n"
              "Error: " + dist + "@example.test is a distribution group.\n"
              "access/NA/unixusers@example.test\nWrong zone type\nweb hosts/c1\n" +
              tree + "/web\n\n0\n")
        << r.err;
    Samba({"group", "delete", dist});
  });
}

TEST_F(DirscriptObjectsDc, HelpListsTheTableInNameOrder) {
  InCase([&](const std::string&) {
    auto r = Script(
        "help *\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Every entry starts a line with its name, then "(abbreviation)" or a
    // blank; the entries come in byte order of the names.
    const std::string out = "\n" + r.out;
    std::vector<std::string> names = {
        "add_map_entry", "add_map_entry_with_comment", "bind", "create_computer_role", "create_zone",
        "delete_local_group_profile", "delete_map_entry", "delete_zone", "delete_zone_computer", "get_child_zones",
        "get_local_group_profile_field", "get_nis_map", "get_nis_map_field", "get_zone_computers", "get_zone_field",
        "get_zone_user_field", "get_zones", "help", "list_nis_map", "list_zone_users", "manage_pj", "new_zone_user",
        "pop", "push", "select_zone", "select_zone_user", "set_zone_field", "sid_to_id", "sid_to_uid"};
    std::sort(names.begin(), names.end());
    size_t last = 0;
    for (const std::string& name : names) {
      size_t a = out.find("\n" + name + "("), b = out.find("\n" + name + " ");
      size_t at = std::min(a, b);
      ASSERT_NE(at, std::string::npos) << name;
      if (name != names.front()) {
        EXPECT_GT(at, last) << name;
      }
      last = at;
    }
    // No entry for the second abbreviation of get_zone_computers.
    EXPECT_EQ(out.find("getzc"), std::string::npos);
    auto h = Script("h get_zone_computers\nputs ---\nhelp getzc\nputs ---\nhelp gzc\ncatch {help} m; puts $m\n");
    EXPECT_EQ(h.out,
              "get_zone_computers(gzc) \nSimilar to list_zone_computers except that it returns a list of zone "
              "computers.\n\n---\n---\n"
              "get_zone_computers(gzc) \nSimilar to list_zone_computers except that it returns a list of zone "
              "computers.\n\n"
              "wrong # args: should be command_pattern\n")
        << h.err;
  });
}

}  // namespace
