// The change log on a private /etc/ostrel: records written around each
// change, loaded back, a log of another domain refused, a record a crash
// left unterminated, and the report.
#include "tools/directory/idrepair/file_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/isolated.h"

namespace {

using idrepair::FileID;
using idrepair::FileLogger;

const char kLog[] = "/etc/ostrel/idrepair.log";

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

harness::Isolated Host(const std::string& domain = "example.test") {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").tmpfs("/tmp");
  iso.file("/var/ostrel/kset.domain", domain + "\n", 0600);
  return iso;
}

FileID Record(const std::string& path, uint64_t ino, int32_t uid, int32_t gid) {
  FileID f(64769, ino, path);
  f.SetIDs(uid, gid);
  return f;
}

TEST(FileLogger, WritesAndLoadsARun) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    {
      FileLogger log(kLog);
      EXPECT_FALSE(log.Load(true));
      EXPECT_FALSE(log.domainRefused());
      ASSERT_TRUE(log.Open(false));
      log.PrepareNew(Record("/t/a:b", 10, 1001, 1001), false);
      log.CompleteAddition(10001, 10000);
      log.PrepareNew(Record("/t/link", 11, 10002, 1001), true);
      log.CompleteAddition(50002, 10000);
      log.PrepareNew(Record("/t/failed", 12, 1001, 1001), false);
      log.UnsuccessfulAddition();
      log.WriteLink(Record("/t/hard", 10, 0, 0));
      log.PasswdUpdate("alice", 1001, 1001, 10001, 10000);
      log.GroupUpdate("unixusers", 1001, 10000);
      EXPECT_EQ(log.GetChangeCount(), 3u);
      log.Close();
    }
    std::string text = Slurp(kLog);
    std::istringstream lines(text);
    std::string l;
    std::getline(lines, l);
    EXPECT_EQ(l, "domain:example.test");
    std::getline(lines, l);
    EXPECT_EQ(l[0], '!');
    EXPECT_EQ(text.substr(text.find('\n', text.find('!')) + 1),
              "/t/a%3Ab:64769:10:1001:1001:10001:10000\n"
              ">/t/link:64769:11:10002:1001:50002:10000\n"
              "/t/failed:64769:12:1001:1001\n"
              "+/t/hard:64769:10\n"
              "=alice:1001:1001:10001:10000\n"
              "@unixusers:1001:10000\n");
    FileLogger again(kLog);
    ASSERT_TRUE(again.Load(true));
    EXPECT_TRUE(again.HaveChanged(FileID(64769, 10)));
    EXPECT_TRUE(again.HavePathname(FileID(64769, 10, "/t/a:b")));
    EXPECT_TRUE(again.HavePathname(FileID(64769, 10, "/t/hard")));
    EXPECT_FALSE(again.HavePathname(FileID(64769, 10, "/t/other")));
    EXPECT_TRUE(again.HaveChanged(FileID(64769, 11)));
    EXPECT_FALSE(again.HaveChanged(FileID(64769, 12)));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(again.Report("-"));
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), "idrepair report - domain example.test\n");
    EXPECT_NE(report.find("Orig UID    New UID     Orig GID    New GID     File\n"
                          "----------  ----------  ----------  ----------  ----------\n"
                          "1001        10001       1001        10000       /t/a:b\n"
                          "10002       50002       1001        10000       /t/link\n"
                          "1001        10001       1001        10000       /t/hard\n"
                          "Passwd Update(alice) uid/gid (1001,1001) changed to (10001,10000)\n"
                          "Group Update(unixusers) gid (1001) changed to (10000)\n"),
              std::string::npos)
        << report;
    EXPECT_FALSE(again.Report(kLog));  // never over the log itself
    EXPECT_EQ(Slurp(kLog), text);
  }));
}

TEST(FileLogger, LogOfAnotherDomainIsRefused) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host("other.test").run([] {
    std::ofstream(kLog) << "domain:example.test\n!t\n/a:1:2:3:4:5:6\n";
    FileLogger log(kLog);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(log.Load(true));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.domainRefused());
    EXPECT_EQ(err,
              "Error: previous log was from domain example.test, current domain is other.test\n"
              "  use --restart option to ignore previous log\n");
    FileLogger report(kLog);
    EXPECT_TRUE(report.Load(false));  // a report or undo does not check
    EXPECT_FALSE(report.domainRefused());
    std::ofstream(kLog) << "not a header\n";
    FileLogger bad(kLog);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bad.Load(false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: invalid private log file format - ignoring\n");
    EXPECT_FALSE(bad.domainRefused());
  }));
}

TEST(FileLogger, AppendEndsAnUnterminatedRecord) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    // A crash between the two halves of a record, and a partial record of
    // a file that still has its old ids (not carried out).
    ASSERT_TRUE(std::ofstream("/tmp/f") << "x");
    ASSERT_EQ(chown("/tmp/f", 1001, 1001), 0);
    struct stat st;
    ASSERT_EQ(stat("/tmp/f", &st), 0);
    std::string partial = "/tmp/f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
                          ":1001:1001:\n";
    std::ofstream(kLog) << "domain:example.test\n!t\n" << partial << "/tmp/g:1:2:3:4";
    FileLogger log(kLog);
    ASSERT_TRUE(log.Load(true));
    EXPECT_FALSE(log.HaveChanged(FileID(st.st_dev, st.st_ino)));
    ASSERT_TRUE(log.Open(true));
    log.GroupUpdate("g", 1, 2);
    log.Close();
    std::string text = Slurp(kLog);
    EXPECT_NE(text.find("/tmp/g:1:2:3:4\n!"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 7), "@g:1:2\n");
    // Carried out: the file lost its old ids.
    ASSERT_EQ(chown("/tmp/f", 10001, 10000), 0);
    FileLogger later(kLog);
    ASSERT_TRUE(later.Load(true));
    EXPECT_TRUE(later.HaveChanged(FileID(st.st_dev, st.st_ino)));
  }));
}

}  // namespace
