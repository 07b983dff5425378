// The daemon's side of the SYSVOL fetch helper, against a stand-in helper
// that speaks the same protocol: the helper's arguments and exact
// environment, one helper per server and cache, refused files, a helper that
// breaks off.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/libulmo/smb2/gp_fetch.h"
#include "platform/libulmo/smb2/gp_fetch_protocol.h"
#include "tests/harness/tempdir.h"
#include "ulmo/torvic_exception.h"

namespace {

const std::string kFake = std::string(OSTREL_SOURCE_DIR) + "/tests/platform/libulmo/fake_gpfetch.py";

class GpFetchTest : public ::testing::Test {
 protected:
  // What the helper wrote for (share, path), through a temporary file.
  std::string Get(torvic::SysvolSession& session, const std::string& path,
                  const std::string& share = "sysvol") {
    std::string file = dir_.path() + "/out";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    try {
      session.getFile(share, path, fd);
    } catch (...) {
      close(fd);
      throw;
    }
    close(fd);
    return harness::ReadFile(file);
  }

  harness::TempDir dir_;
  torvic::SmbParams params_{"FILE:/tmp/krb5cc_gp", "dc1.example.test", "example.test"};
};

TEST_F(GpFetchTest, HelperGetsServerDomainAndOnlyTheCredentialVariables) {
  ASSERT_EQ("EXAMPLE.TEST", params_.domain);
  const char* saved = getenv("KRB5_CONFIG");
  const std::string keep = saved ? saved : "";
  setenv("KRB5_CONFIG", "/tmp/gp-krb5.conf", 1);
  setenv("GP_FETCH_LEAK", "x", 1);
  torvic::SysvolSession session(params_, kFake);
  const std::string env = Get(session, "env");
  unsetenv("GP_FETCH_LEAK");
  if (saved) setenv("KRB5_CONFIG", keep.c_str(), 1);
  else unsetenv("KRB5_CONFIG");
  // python adds nothing of its own to os.environ but LC_CTYPE in some locales.
  std::string lines;
  for (size_t at = 0; at < env.size();) {
    size_t nl = env.find('\n', at);
    std::string line = env.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (line.compare(0, 9, "LC_CTYPE=") != 0) lines += line + "\n";
    at = nl == std::string::npos ? env.size() : nl + 1;
  }
  EXPECT_EQ("dc1.example.test\nEXAMPLE.TEST\nKRB5CCNAME=FILE:/tmp/krb5cc_gp\n"
            "KRB5_CONFIG=/tmp/gp-krb5.conf\n",
            lines);
}

TEST_F(GpFetchTest, RefusedFileKeepsTheSession) {
  torvic::SysvolSession session(params_, kFake);
  EXPECT_EQ("sysvol:a\\b", Get(session, "a\\b"));
  const pid_t pid = session.helperPid();
  ASSERT_GT(pid, 0);
  try {
    Get(session, "missing");
    FAIL() << "no exception";
  } catch (const torvic::SMBException& e) {
    EXPECT_EQ(static_cast<int>(torvic::NT_STATUS_OBJECT_NAME_NOT_FOUND), e.rc());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("NT_STATUS_OBJECT_NAME_NOT_FOUND"))
        << e.what();
  }
  EXPECT_EQ("share2:c", Get(session, "c", "share2"));
  EXPECT_EQ(pid, session.helperPid());
}

TEST_F(GpFetchTest, LargeFileArrivesWhole) {
  torvic::SysvolSession session(params_, kFake);
  const std::string data = Get(session, "big");
  ASSERT_EQ(200000u, data.size());
  for (size_t i = 0; i < data.size(); i += 9973) {
    EXPECT_EQ(static_cast<char>(i % 251), data[i]) << i;
  }
}

TEST_F(GpFetchTest, BrokenOffHelperFailsTheFileAndTheNextStartsAnew) {
  torvic::SysvolSession session(params_, kFake);
  EXPECT_EQ("sysvol:one", Get(session, "one"));
  const pid_t first = session.helperPid();
  try {
    Get(session, "die");
    FAIL() << "no exception";
  } catch (const torvic::SMBException& e) {
    EXPECT_EQ(static_cast<int>(torvic::NT_STATUS_UNSUCCESSFUL), e.rc());
  }
  EXPECT_EQ(0, session.helperPid());
  EXPECT_EQ("sysvol:two", Get(session, "two"));
  EXPECT_NE(first, session.helperPid());
}

TEST_F(GpFetchTest, FailuresBeforeAnyAnswer) {
  struct Case {
    const char* what;
    std::string helper;
    std::string share;
    std::string path;
    uint32_t status;
  } cases[] = {
      {"no helper", dir_.path() + "/none", "sysvol", "p", torvic::NT_STATUS_UNSUCCESSFUL},
      {"empty path", kFake, "sysvol", "", torvic::NT_STATUS_OBJECT_NAME_INVALID},
      {"path too long", kFake, "sysvol", std::string(torvic::kMaxFetchName + 1, 'p'),
       torvic::NT_STATUS_OBJECT_NAME_INVALID},
  };
  for (const Case& c : cases) {
    torvic::SysvolSession session(params_, c.helper);
    try {
      Get(session, c.path, c.share);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const torvic::SMBException& e) {
      EXPECT_EQ(static_cast<int>(c.status), e.rc()) << c.what;
    }
  }
}

TEST_F(GpFetchTest, UnwritableFileIsAnIoError) {
  torvic::SysvolSession session(params_, kFake);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  close(fds[1]);
  EXPECT_THROW(session.getFile("sysvol", "one", fds[0]), torvic::IOException);
  close(fds[0]);
  // The helper was dropped with the unread rest of its answer.
  EXPECT_EQ(0, session.helperPid());
  EXPECT_EQ("sysvol:two", Get(session, "two"));
}

TEST_F(GpFetchTest, OneSessionPerServerAndCache) {
  torvic::SysvolFetcher fetcher(kFake);
  const std::string file = dir_.path() + "/f";
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  fetcher.smbGetFile(params_, "sysvol", "a", fd);
  fetcher.smbGetFile(params_, "sysvol", "b", fd);
  EXPECT_EQ(1u, fetcher.sessions());
  fetcher.smbGetFile(torvic::SmbParams("FILE:/tmp/other", "dc1.example.test", "x"), "s", "c", fd);
  fetcher.smbGetFile(torvic::SmbParams("FILE:/tmp/krb5cc_gp", "dc2.example.test", "x"), "s", "d",
                     fd);
  EXPECT_EQ(3u, fetcher.sessions());
  close(fd);
  EXPECT_EQ("sysvol:asysvol:bs:cs:d", harness::ReadFile(file));
}

}  // namespace
