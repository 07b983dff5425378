// shareget's downloads and uploads against a stand-in SMB client that
// serves one remote file from memory and can misbehave: reads that stop
// early, a zero read size, failing queries. A download either replaces the
// local file whole or leaves it and its directory as they were.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "tools/directory/shareget/shareget.h"

namespace {

using torvic::FileInfo;
using torvic::SmbFH;

// 2021-01-01 00:00:00 UTC and 2020-06-01 00:00:00 UTC as file times.
constexpr uint64_t kModify = (1609459200ULL + 11644473600ULL) * 10000000ULL;
constexpr uint64_t kAccess = (1590969600ULL + 11644473600ULL) * 10000000ULL;

class FakeClient : public torvic::SMBClient {
 public:
  std::string data;            // the remote file
  uint64_t size = 0;           // the size the server reports
  uint32_t maxRead = 7;        // the read size
  uint64_t stopAt = UINT64_MAX;  // reads at or after this offset bring nothing
  // Generated content instead of `data`.
  bool crsThenOk = false;
  bool failQuery = false;
  std::vector<uint64_t> offsets;
  std::string written;
  int writes = 0, pathQueries = 0, closes = 0;

  void reset() {
    data.clear();
    size = 0;
    maxRead = 7;
    stopAt = UINT64_MAX;
    crsThenOk = false;
    failQuery = false;
    offsets.clear();
    written.clear();
    dispositions.clear();
    writes = pathQueries = closes = 0;
  }
  void setData(const std::string& d) {
    data = d;
    size = d.size();
  }

  std::vector<uint32_t> dispositions;
  std::shared_ptr<SmbFH> ntCreateAndX(const std::string& path, uint32_t, uint32_t, uint32_t,
                                      uint64_t, uint32_t, uint32_t, uint32_t disposition, uint32_t,
                                      uint32_t) override {
    dispositions.push_back(disposition);
    return std::make_shared<SmbFH>(std::weak_ptr<torvic::SmbcSession>(), nullptr, path);
  }
  uint32_t read(const std::shared_ptr<SmbFH>&, std::string& buf, uint64_t offset,
                uint32_t length) override {
    offsets.push_back(offset);
    buf.clear();
    if (offset >= stopAt || offset >= size) return 0;
    uint64_t n = std::min<uint64_t>(length, size - offset);
    if (crsThenOk) {
      // Carriage returns, then "ok" as the last two bytes.
      buf.assign(n, '\r');
      for (uint64_t i = 0; i < n; ++i) {
        if (offset + i + 2 >= size) buf[i] = offset + i + 2 == size ? 'o' : 'k';
      }
    } else {
      buf = offset < data.size() ? data.substr(offset, n) : std::string();
      n = buf.size();
    }
    return static_cast<uint32_t>(n);
  }
  uint32_t write(const std::shared_ptr<SmbFH>&, const std::string& d, uint64_t offset) override {
    EXPECT_EQ(offset, written.size());
    written += d;
    ++writes;
    return static_cast<uint32_t>(d.size());
  }
  void closeFile(const std::shared_ptr<SmbFH>&) override { ++closes; }
  void queryFileInfo(const std::shared_ptr<SmbFH>&, FileInfo& info) override {
    if (failQuery) TORVIC_THROW(torvic::SMBException, 0xC0000001, "%s", "query refused");
    info.setFileSize(size);
  }
  void queryPathInfo(const std::string&, FileInfo& info) override {
    ++pathQueries;
    info.setTimes(0, kAccess, kModify, 0);
  }
  uint32_t getMaxReadSize() const override { return maxRead; }
};

void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  if (d) closedir(d);
  return names;
}

class ShareTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    initGlobals("shareget");
    local_ = dir_.path() + "/local.txt";
  }
  harness::TempDir dir_;
  std::string local_;
  FakeClient client_;
};

TEST_F(ShareTransfer, DownloadReplacesTheFileWithOwnerOnlyModeAndRemoteTimes) {
  struct Case {
    std::string data;
    uint32_t maxRead;
    bool crlf;
    std::string want;
  } cases[] = {
      {"hello, world\n", 7, false, "hello, world\n"},
      {"one chunk", 64 * 1024, false, "one chunk"},
      {"", 7, false, ""},
      {"", 0, false, ""},
      {"a\r\nb\r\nlone\rcr\r\n", 4, true, "a\nb\nlonecr\n"},
      {"a\r\nb", 3, false, "a\r\nb"},
  };
  for (const Case& c : cases) {
    Spit(local_, "old contents");
    client_.reset();
    client_.setData(c.data);
    client_.maxRead = c.maxRead;
    g.convertCrlf = c.crlf;
    g.remoteFile = "dir\\file";
    g.localFile = local_;
    EXPECT_EQ(getFile(g, client_), 0);
    // Before the file is read, which may move its access time.
    struct stat st;
    ASSERT_EQ(stat(local_.c_str(), &st), 0);
    EXPECT_EQ(harness::ReadFile(local_), c.want) << c.data;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 1609459200);
    EXPECT_EQ(st.st_atime, 1590969600);
    EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"local.txt"}) << c.data;
    EXPECT_EQ(client_.closes, 1);
    EXPECT_EQ(client_.dispositions, std::vector<uint32_t>{torvic::kSmbOpen});
  }
}

TEST_F(ShareTransfer, DownloadThatEndsShortFailsAndLeavesTheLocalFile) {
  struct Case {
    const char* what;
    std::string data;
    uint64_t reported;
    uint32_t maxRead;
    uint64_t stopAt;
  } cases[] = {
      {"zero read while bytes remain", "0123456789", 10, 4, 4},
      {"zero read at the start", "0123456789", 10, 4, 0},
      {"file shorter than its size", "0123456789", 25, 4, UINT64_MAX},
      {"read size zero", "0123456789", 10, 0, UINT64_MAX},
  };
  for (const Case& c : cases) {
    Spit(local_, "precious");
    client_.reset();
    client_.data = c.data;
    client_.size = c.reported;
    client_.maxRead = c.maxRead;
    client_.stopAt = c.stopAt;
    g.remoteFile = "f";
    g.localFile = local_;
    try {
      getFile(g, client_);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const torvic::SMBClientException& e) {
      EXPECT_NE(std::string(e.what()).find("Short read of f"), std::string::npos) << e.what();
      EXPECT_NE(e.rc(), kSmbClientFailureCode);
    }
    EXPECT_EQ(harness::ReadFile(local_), "precious") << c.what;
    EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"local.txt"}) << c.what;
    // The loop ends at the first empty read.
    EXPECT_LE(client_.offsets.size(), 4u) << c.what;
    EXPECT_EQ(client_.closes, 1) << c.what;
  }
}

TEST_F(ShareTransfer, FailureBeforeTheRenameRemovesTheTemporaryFile) {
  Spit(local_, "precious");
  client_.setData("data");
  client_.failQuery = true;
  g.remoteFile = "f";
  g.localFile = local_;
  EXPECT_THROW(getFile(g, client_), torvic::SMBException);
  EXPECT_EQ(harness::ReadFile(local_), "precious");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"local.txt"});
}

TEST_F(ShareTransfer, DownloadIntoAMissingDirectoryOrTooLongANameFails) {
  client_.setData("data");
  g.remoteFile = "f";
  struct Case {
    std::string local;
  } cases[] = {{dir_.path() + "/no/such/dir/x"}, {dir_.path() + "/" + std::string(250, 'n')}};
  for (const Case& c : cases) {
    g.localFile = c.local;
    try {
      getFile(g, client_);
      ADD_FAILURE() << c.local;
    } catch (const torvic::SMBClientException& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create temp file [" + c.local + ".shareget.XXXXXX]!");
    }
  }
  EXPECT_TRUE(Names(dir_.path()).empty());
}

// A file of more than 4 GiB of carriage returns with "ok" at its end: with
// -C nothing but "ok" reaches the disk, and the offsets go past 2^32.
TEST_F(ShareTransfer, OffsetsGoPastFourGiB) {
  constexpr uint64_t kTail = 1ULL << 32;
  client_.size = kTail + 2;
  client_.maxRead = 64u << 20;
  client_.crsThenOk = true;
  g.convertCrlf = true;
  g.remoteFile = "big";
  g.localFile = local_;
  EXPECT_EQ(getFile(g, client_), 0);
  EXPECT_EQ(harness::ReadFile(local_), "ok");
  ASSERT_FALSE(client_.offsets.empty());
  EXPECT_EQ(client_.offsets.back(), kTail);
}

TEST_F(ShareTransfer, GetNewAndGetModTransferOnlyWhenTheLocalCopyDiffers) {
  client_.setData("remote");
  g.remoteFile = "f";
  g.localFile = local_;
  struct Case {
    const char* what;
    bool exists;
    time_t localMtime;
    int wantNew, wantMod;
  } cases[] = {
      {"missing", false, 0, 157, 157},
      {"same time", true, 1609459200, 0, 0},
      {"older", true, 1609459100, 157, 157},
      {"newer", true, 1609459300, 0, 157},
  };
  for (const Case& c : cases) {
    for (bool mod : {false, true}) {
      unlink(local_.c_str());
      if (c.exists) {
        Spit(local_, "local");
        struct utimbuf ut{c.localMtime, c.localMtime};
        utime(local_.c_str(), &ut);
      }
      const int rc = mod ? getMod(g, client_) : getNew(g, client_);
      EXPECT_EQ(rc, mod ? c.wantMod : c.wantNew) << c.what << (mod ? " getmod" : " getnew");
      EXPECT_EQ(harness::ReadFile(local_), rc == 157 ? "remote" : "local") << c.what;
    }
  }
}

TEST_F(ShareTransfer, UploadSendsTheFileAndConvertsLineEnds) {
  struct Case {
    std::string data;
    bool crlf;
    std::string want;
    int writes;
  } cases[] = {
      {"plain\ntext", false, "plain\ntext", 1},
      {"a\nb\r\nc", true, "a\r\nb\r\r\nc", 1},
      {"\n", true, "\r\n", 1},
      {"", false, "", 0},
      {std::string(40000, 'x'), false, std::string(40000, 'x'), 3},
  };
  for (const Case& c : cases) {
    Spit(local_, c.data);
    client_.reset();
    g.convertCrlf = c.crlf;
    g.remoteFile = "up";
    g.localFile = local_;
    EXPECT_EQ(putFile(g, client_), 0);
    EXPECT_EQ(client_.written, c.want);
    EXPECT_EQ(client_.writes, c.writes);
    EXPECT_EQ(client_.closes, 1);
    EXPECT_EQ(client_.dispositions, std::vector<uint32_t>{torvic::kSmbOverwriteIf});
  }
}

TEST_F(ShareTransfer, UploadRefusesMissingFilesAndDirectories) {
  g.remoteFile = "up";
  struct Case {
    std::string local;
    std::string text;
  } cases[] = {
      {dir_.path() + "/absent", "Local file " + dir_.path() + "/absent does not exist!"},
      {dir_.path(), "Local file " + dir_.path() + " is a directory, it should be a file!"},
  };
  for (const Case& c : cases) {
    g.localFile = c.local;
    try {
      putFile(g, client_);
      ADD_FAILURE() << c.local;
    } catch (const torvic::SMBClientException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
      EXPECT_EQ(static_cast<uint32_t>(e.rc()), kStatusNotFound);
    }
  }
  EXPECT_EQ(client_.writes, 0);
}

TEST_F(ShareTransfer, PutNewComparesTimesAndNeedsTheLocalFile) {
  g.remoteFile = "up";
  g.localFile = dir_.path() + "/absent";
  EXPECT_EQ(putNew(g, client_), 156);
  EXPECT_EQ(client_.pathQueries, 0);
  g.localFile = local_;
  Spit(local_, "new");
  struct utimbuf old{1609459200, 1609459200};
  utime(local_.c_str(), &old);
  EXPECT_EQ(putNew(g, client_), 0);
  EXPECT_EQ(client_.writes, 0);
  struct utimbuf later{1609459201, 1609459201};
  utime(local_.c_str(), &later);
  EXPECT_EQ(putNew(g, client_), 157);
  EXPECT_EQ(client_.written, "new");
}

TEST_F(ShareTransfer, MissingNamesPrintTheUsage) {
  struct Case {
    std::function<int(Globals&, torvic::SMBClient&)> action;
    int want;
  } cases[] = {{getFile, 7}, {getNew, 7}, {getMod, 7}, {putFile, 0}, {putNew, 7}};
  for (const Case& c : cases) {
    g.remoteFile = "";
    g.localFile = local_;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.action(g, client_), c.want);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Usage: shareget <action>"),
              std::string::npos);
  }
  EXPECT_TRUE(client_.offsets.empty());
}

}  // namespace
