// The ignore lists of local users, groups, uids and gids, read from their
// list files inside a private namespace.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/ignore_list.h"
#include "zolt/log_output.h"

namespace {

using torvic::IsIgnoredUnixId;
using torvic::IsIgnoredUnixName;
using torvic::UpdateIgnoreList;

const char* const kLog = "/var/ostrel/ignore.log";

std::string Conf(const std::string& extra = "") {
  return std::string("log: DEBUG\nlogger.file.flush.frequency: 0\nlogger.destination: ") + kLog +
         "\n" + extra;
}

std::string LogText() {
  zolt::TheFileLogging().flushAtExit();
  std::ifstream f(kLog);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Write(const char* path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

TEST(IgnoreList, EntriesOfTheFourFiles) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file(torvic::OSTREL_CONF_PATH, Conf())
      .file("/etc/ostrel/user.ignore",
            "# system accounts\nroot daemon,bin\n  sys \nroot\n!x\nops:no_audit\n:x\n")
      .file("/etc/ostrel/group.ignore", "wheel\n\"adm\"\n")
      .file("/etc/ostrel/uid.ignore",
            "0\n100-199\n1000 - 1099\n-2\n7-3\nabc\n12abc\n4294967296\n5,5\n300:no_audit\n")
      .file("/etc/ostrel/gid.ignore", "50 60-61\n");
  EXPECT_TRUE(iso.run([] {
    UpdateIgnoreList(true);
    struct NameCase {
      const char* name;
      DSObjectType type;
      bool ignored;
    } names[] = {
        {"root", DSObjectType_User, true},     {"daemon", DSObjectType_User, true},
        {"bin", DSObjectType_User, true},      {"sys", DSObjectType_User, true},
        {"Root", DSObjectType_User, false},    {"roo", DSObjectType_User, false},
        {"x", DSObjectType_User, false},       {"!x", DSObjectType_User, false},
        {"wheel", DSObjectType_User, false},   {"wheel", DSObjectType_Group, true},
        {"adm", DSObjectType_Group, true},     {"root", DSObjectType_Group, false},
        {"root", DSObjectType_Computer, false}, {"ops", DSObjectType_User, true},
        {"ops:no_audit", DSObjectType_User, false},
    };
    for (const NameCase& c : names)
      EXPECT_EQ(c.ignored, IsIgnoredUnixName(c.name, c.type)) << c.name << " " << c.type;
    struct IdCase {
      uint32_t id;
      DSObjectType type;
      bool ignored;
    } ids[] = {
        {0, DSObjectType_User, true},          {100, DSObjectType_User, true},
        {199, DSObjectType_User, true},        {200, DSObjectType_User, false},
        {1000, DSObjectType_User, true},       {1099, DSObjectType_User, true},
        {1100, DSObjectType_User, false},      {4294967294u, DSObjectType_User, true},
        {5, DSObjectType_User, true},          {4, DSObjectType_User, false},
        {12, DSObjectType_User, false},        {50, DSObjectType_User, false},
        {50, DSObjectType_Group, true},        {61, DSObjectType_Group, true},
        {62, DSObjectType_Group, false},       {0, DSObjectType_Group, false},
        {0, DSObjectType_Shadow, false},       {300, DSObjectType_User, true},
    };
    for (const IdCase& c : ids)
      EXPECT_EQ(c.ignored, IsIgnoredUnixId(c.id, c.type)) << c.id << " " << c.type;
    std::string log = LogText();
    for (const char* bad : {"7-3", "abc", "12abc", "4294967296"})
      EXPECT_NE(std::string::npos, log.find(std::string("Skipping invalid range/value ") + bad))
          << bad;
    EXPECT_NE(std::string::npos, log.find("Ignore lists: 5 users, 2 groups, 6 uid and 2 gid"))
        << log;
  }));
}

TEST(IgnoreList, MissingRefusedAndInlineLists) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file(torvic::OSTREL_CONF_PATH,
            Conf("nss.user.ignore: file:/etc/ostrel/none.lst\n"
                 "nss.group.ignore: file:/etc/ostrel/open.lst\n"
                 "nss.uid.ignore: 10, 20-21\n"))
      .file("/etc/ostrel/user.ignore", "fallback\n")
      .file("/etc/ostrel/open.lst", "mallory\n");
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(0, chmod("/etc/ostrel/open.lst", 0666));
    // Reads once on first use.
    EXPECT_TRUE(IsIgnoredUnixName("fallback", DSObjectType_User));  // the default file
    EXPECT_FALSE(IsIgnoredUnixName("mallory", DSObjectType_Group));  // world-writable
    EXPECT_TRUE(IsIgnoredUnixId(21, DSObjectType_User));
    EXPECT_FALSE(IsIgnoredUnixId(22, DSObjectType_User));
    EXPECT_FALSE(IsIgnoredUnixId(0, DSObjectType_Group));  // no gid.ignore
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("Ignore list nss.group.ignore: file:/etc/ostrel/open.lst "
                                          "refused or unreadable"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("Ignore list nss.gid.ignore: file:/etc/ostrel/gid.ignore does not exist"))
        << log;
    // Without any file at all: empty lists.
    unlink("/etc/ostrel/user.ignore");
    UpdateIgnoreList(true);
    EXPECT_FALSE(IsIgnoredUnixName("fallback", DSObjectType_User));
  }));
}

TEST(IgnoreList, ReloadRereadsChangedFilesAndOnDemandAll) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file(torvic::OSTREL_CONF_PATH, Conf())
      .file("/etc/ostrel/user.ignore", "alice\n")
      .file("/etc/ostrel/gid.ignore", "100\n");
  EXPECT_TRUE(iso.run([] {
    UpdateIgnoreList(true);
    EXPECT_TRUE(IsIgnoredUnixName("alice", DSObjectType_User));
    EXPECT_TRUE(IsIgnoredUnixId(100, DSObjectType_Group));

    // A changed file is read by the next update.
    Write("/etc/ostrel/user.ignore", "bob\ncarol\n");
    UpdateIgnoreList(false);
    EXPECT_FALSE(IsIgnoredUnixName("alice", DSObjectType_User));
    EXPECT_TRUE(IsIgnoredUnixName("carol", DSObjectType_User));

    // A file rewritten in place with its old size and time looks unchanged:
    // only a full reload reads it.
    struct stat st;
    ASSERT_EQ(0, stat("/etc/ostrel/gid.ignore", &st));
    Write("/etc/ostrel/gid.ignore", "200\n");
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, "/etc/ostrel/gid.ignore", times, 0));
    UpdateIgnoreList(false);
    EXPECT_TRUE(IsIgnoredUnixId(100, DSObjectType_Group));
    UpdateIgnoreList(true);
    EXPECT_FALSE(IsIgnoredUnixId(100, DSObjectType_Group));
    EXPECT_TRUE(IsIgnoredUnixId(200, DSObjectType_Group));

    // A new setting text applies without a full reload; a file that appears
    // is read as well.
    torvic::Props().setProperty(torvic::PN::NSS_USER_IGNORE, "dave");
    Write("/etc/ostrel/group.ignore", "staff\n");
    UpdateIgnoreList(false);
    EXPECT_TRUE(IsIgnoredUnixName("dave", DSObjectType_User));
    EXPECT_FALSE(IsIgnoredUnixName("bob", DSObjectType_User));
    EXPECT_TRUE(IsIgnoredUnixName("staff", DSObjectType_Group));
    // A removed file empties its list.
    unlink("/etc/ostrel/group.ignore");
    UpdateIgnoreList(false);
    EXPECT_FALSE(IsIgnoredUnixName("staff", DSObjectType_Group));
  }));
}

}  // namespace
