// groupsync as a set-user-ID root copy run by alice (her line in the
// namespace's passwd file) against the daemon program on the test DC: the
// listings, groups added and refused (zone and local membership, unknown
// names and ids), commands run and exec'd, the saved defaults, and more
// groups than the system allows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

const char kCopy[] = "/opt/groupsync/groupsync";
const char kHome[] = "/opt/gshome";
constexpr int kAlice = 10001;

// alice's active groups as `id -G` prints them.
std::vector<std::string> Ids(const std::string& out) {
  std::istringstream in(out);
  std::vector<std::string> ids;
  std::string id;
  while (in >> id) ids.push_back(id);
  return ids;
}

bool Has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

class GroupsyncDc : public DaemonFixture {};

TEST_F(GroupsyncDc, ChoosesAmongTheUsersGroups) {
  const std::string passwd = ReadAll("/etc/passwd") + "alice:x:10001:10000:Alice:" + kHome +
                             ":/bin/sh\n";
  const std::string group = ReadAll("/etc/group") +
                            "unixusers:x:10000:\nadmins:x:10200:\nstalegroup:x:10300:\n"
                            "locals:x:47400:bob,alice\nothers:x:47401:bob\n";
  InDaemonNamespace(ZoneConf(dc_), [&] {
    ASSERT_TRUE(std::filesystem::copy_file(GROUPSYNC, kCopy));
    ASSERT_EQ(chmod(kCopy, 04755), 0);
    ASSERT_EQ(chmod("/opt/groupsync", 0755), 0);
    ASSERT_EQ(chown(kHome, kAlice, 10000), 0);
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    const std::vector<gid_t> none;
    Start();

    Result r = RunProgram(kCopy, {"-a"}, "", kAlice, "", &none);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Required: unixusers\nOptional: admins\n") << r.err;
    r = RunProgram(kCopy, {"-a", "-n", "-o"}, "", kAlice, "", &none);
    EXPECT_EQ(r.out, "10200\n") << r.err;
    // A bare run lists the current groups; nothing is active beyond the
    // required ones.
    r = RunProgram(kCopy, {}, "", kAlice, "", &none);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Required: unixusers\nOptional: \n");

    struct Case {
      std::vector<std::string> args;
      std::vector<std::string> active, inactive;
      std::string err;
    } cases[] = {
        {{"10200"}, {"10000", "10200"}, {}, ""},
        {{"admins"}, {"10000", "10200"}, {}, ""},
        {{"stalegroup"}, {"10000"}, {"10300"},
         "alice is not a member of zone group stalegroup, skipping\n"},
        {{"locals", "others"}, {"10000", "47400"}, {"47401"},
         "alice is not a member of local group others, skipping\n"},
        {{"47999"}, {"10000"}, {"47999"}, "Can't find group id 47999, skipping\n"},
        {{"nosuchgroup", "10200"}, {"10200"}, {}, "Ignoring unknown group-name: nosuchgroup\n"},
        // A name that gives no group is no change: no list is set.
        {{"-q", "nosuchgroup"}, {"10001"}, {"10000"}, ""},
    };
    for (const Case& c : cases) {
      std::vector<std::string> args = {"-C", "id -G"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      r = RunProgram(kCopy, args, "", kAlice, "", &none);
      std::string what = c.args.back();
      EXPECT_EQ(r.status, 0) << what << r.err;
      std::vector<std::string> ids = Ids(r.out);
      for (const std::string& id : c.active) EXPECT_TRUE(Has(ids, id)) << what << ": " << r.out;
      for (const std::string& id : c.inactive) EXPECT_FALSE(Has(ids, id)) << what << ": " << r.out;
      bool quiet = c.args[0] == "-q";
      EXPECT_EQ(r.err, c.err + (quiet ? "" : "Execute id -G in a new shell and exit\n")) << what;
    }
    // An active group stays without a question; -R takes it away, but a
    // required one stays.
    const std::vector<gid_t> active = {10200, 10300};
    r = RunProgram(kCopy, {"-q", "-C", "id -G", "-R", "10300", "unixusers"}, "", kAlice, "",
                   &active);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Ids(r.out), (std::vector<std::string>{"10001", "10000", "10200"})) << r.out;
    EXPECT_EQ(r.err, "Warning: required groups can not be removed: unixusers\n");

    // Commands: the greatest length, exit statuses, exec's word split.
    const std::string c256 = "echo " + std::string(251, 'x');
    r = RunProgram(kCopy, {"-C", c256}, "", kAlice, "", &none);
    EXPECT_EQ(r.status, 0) << r.err;
    // Without group operands the current groups are listed first.
    EXPECT_EQ(r.out, "Required: unixusers\nOptional: \n" + std::string(251, 'x') + "\n");
    EXPECT_EQ(r.err, "Execute " + c256 + " in a new shell and exit\n");
    r = RunProgram(kCopy, {"-q", "-C", "exit 3"}, "", kAlice, "", &none);
    EXPECT_EQ(r.status, 3);
    r = RunProgram(kCopy, {"-q", "-E", "/bin/echo a\\ b  c\\\\d\\"}, "", kAlice, "", &none);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a b  c\\d\n");
    r = RunProgram(kCopy, {"-q", "-E", "/no/such\\ program"}, "", kAlice, "", &none);
    EXPECT_EQ(r.status, 255);
    // The command runs as alice, with no way back to root.
    r = RunProgram(kCopy, {"-q", "-C", "cat /proc/self/status"}, "", kAlice, "", &none);
    EXPECT_NE(r.out.find("Uid:\t10001\t10001\t10001\t10001\n"), std::string::npos) << r.out;

    // -c keeps the required groups only and starts alice's shell with them.
    r = RunProgram(kCopy, {"-c"}, "id -G\n", kAlice, "", &active);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Invoking new shell: /bin/sh\n10001 10000\n");
    r = RunProgram(kCopy, {"-c", "-q"}, "id -G\n", kAlice, "", &active);
    EXPECT_EQ(r.out, "10001 10000\n");

    // Saved defaults: written as alice, by name; read back by -i.
    r = RunProgram(kCopy, {"-q", "-s", "-C", "true", "admins"}, "", kAlice, "", &none);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string rc = std::string(kHome) + "/.groupsyncrc";
    EXPECT_EQ(ReadAll(rc), "unixusers\nadmins\n");
    struct stat st = {};
    ASSERT_EQ(stat(rc.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kAlice));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // With -n the directory groups are still saved by name, the rest by number.
    r = RunProgram(kCopy, {"-q", "-n", "-s", "-C", "true", "admins", "locals"}, "", kAlice, "",
                   &none);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(rc), "unixusers\nadmins\n47400\n");
    r = RunProgram(kCopy, {"-q", "-i", "-C", "id -G"}, "", kAlice, "", &none);
    EXPECT_TRUE(Has(Ids(r.out), "10200")) << r.out << r.err;
    // A line without a group is reported when read.
    {
      std::ofstream(rc) << "admins\nGid(47999)\n\n";
    }
    r = RunProgram(kCopy, {"-i", "-C", "id -G"}, "", kAlice, "", &none);
    EXPECT_TRUE(Has(Ids(r.out), "10200")) << r.out;
    EXPECT_NE(r.err.find("Ignoring unknown group-name: Gid(47999)\nIgnoring unknown group-name: \n"),
              std::string::npos)
        << r.err;

    // More groups than the system allows: the required and named ones come
    // first, the last of the current ones are dropped with a warning each.
    const long max = sysconf(_SC_NGROUPS_MAX);
    std::vector<gid_t> many;
    for (long i = 0; i < max; ++i) many.push_back(static_cast<gid_t>(100000 + i));
    r = RunProgram(kCopy, {"-C", "id -G", "10200"}, "", kAlice, "", &many);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
    std::vector<std::string> ids = Ids(r.out);
    EXPECT_EQ(ids.size(), static_cast<size_t>(max) + 1);  // the process gid first
    EXPECT_TRUE(Has(ids, "10000"));
    EXPECT_TRUE(Has(ids, "10200"));
    EXPECT_TRUE(Has(ids, std::to_string(100000 + max - 3)));
    EXPECT_FALSE(Has(ids, std::to_string(100000 + max - 2)));
    EXPECT_FALSE(Has(ids, std::to_string(100000 + max - 1)));
    EXPECT_NE(r.err.find("Warning: too many groups ignoring: Gid(" + std::to_string(100000 + max - 2) +
                         ")\nWarning: too many groups ignoring: Gid(" +
                         std::to_string(100000 + max - 1) + ")\n"),
              std::string::npos)
        << r.err.substr(0, 400);
  }, [&](harness::Isolated& iso) {
    iso.passable(OSTREL_BINARY_DIR)
        .tmpfs("/opt/groupsync")
        .tmpfs(kHome)
        .file("/etc/passwd", passwd)
        .file("/etc/group", group);
  });
}

}  // namespace
