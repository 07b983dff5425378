// The server object: argument and domain checks, the master name, the
// secure nets built from the settings, and the start-up scan of the cache
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/ypbridged/ADNisServer.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "harness/tempdir.h"
#include "tests/daemons/ypbridged/nis_host.h"

namespace {

const char* const D = "ypdom.example.test";

typedef nishost::LogLines Lines;

class ADNisServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(oldCwd_, sizeof oldCwd_));
    mkdir(dir_.sub("nis").c_str(), 0700);
    ASSERT_EQ(0, chdir(dir_.sub("nis").c_str()));
    Settings("");
  }
  void TearDown() override {
    nis::SetConfig(nullptr);
    EXPECT_EQ(0, chdir(oldCwd_));
  }
  void Settings(const std::string& text) {
    std::string path = dir_.write("ostrel.conf", text);
    nis::SetConfig(std::make_shared<torvic::Properties>(path));
  }
  harness::TempDir dir_;
  char oldCwd_[4096];
};

TEST_F(ADNisServerTest, ChecksArgumentsAndDomain) {
  nis::ADNisServer server(D, false);
  EXPECT_TRUE(server.isDomainSupported(D));
  EXPECT_FALSE(server.isDomainSupported("YPDOM.example.test"));
  try {
    server.match(nullptr, nullptr, "k");
    ADD_FAILURE();
  } catch (nis::ZeroPointerError& e) {
    EXPECT_STREQ("domain argument is zero", e.what());
  }
  EXPECT_THROW(server.getFirst(D, nullptr), nis::ZeroPointerError);
  try {
    server.getOrder("YPDOM.example.test", "passwd.byname");
    ADD_FAILURE();
  } catch (nis::WrongDomainError& e) {
    EXPECT_STREQ("YPDOM.example.test", e.what());
  }
  try {
    server.getMaster(D, "nosuchmap");
    ADD_FAILURE();
  } catch (nis::UnknownMapError& e) {
    EXPECT_STREQ("nosuchmap", e.what());
  }
  EXPECT_THROW(server.getMapList("other"), nis::WrongDomainError);
  EXPECT_TRUE(server.allCacheFileLoaded());
}

TEST_F(ADNisServerTest, SecureNetsFromTheSettings) {
  Lines lines;
  Settings("nisd.securenets: 10.0.0.0/8 192.168.10.0/255.255.255.0 10.0.0.0 10.231.0.0/255.255.255.0\n");
  nis::ADNisServer server(D, false);
  EXPECT_EQ(1, lines.count("invalid securenet format 10.0.0.0/8: malformed mask"));
  EXPECT_EQ(1, lines.count("invalid securenet format 10.0.0.0: Expected '/' in '10.0.0.0'"));
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", true},      {"127.200.1.1", true},   {"192.168.10.77", true},
      {"192.168.11.1", false},  {"10.1.1.1", false},     {"10.231.0.2", true},
      {"203.0.113.1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.allowed, server.allowedSubnet(Subnet::MakeAddr(c.address))) << c.address;

  // A reconfiguration replaces the list whole.
  Settings("");
  server.reconfigure();
  EXPECT_FALSE(server.allowedSubnet(Subnet::MakeAddr("10.231.0.2")));
  EXPECT_TRUE(server.allowedSubnet(Subnet::MakeAddr("127.0.0.1")));
}

// A "file:" list is read from a root-owned file that others cannot write
// (group write is allowed); a world-writable one or one of another owner is
// skipped and its nets are not allowed.
TEST_F(ADNisServerTest, SecureNetsFromAListFileOnlyWhenItIsSafe) {
  struct Case {
    int mode;
    uid_t owner;
    bool read;
  };
  const Case cases[] = {{0644, 0, true}, {0664, 0, true}, {0666, 0, false}, {0644, 65534, false}};
  for (const Case& c : cases) {
    std::string list = dir_.write("nets", "192.168.20.0/255.255.255.0\n", c.mode);
    ASSERT_EQ(0, chmod(list.c_str(), c.mode));
    ASSERT_EQ(0, chown(list.c_str(), c.owner, 0));
    Settings("nisd.securenets: file:" + list + "\n");
    nis::ADNisServer server(D, false);
    EXPECT_EQ(c.read, server.allowedSubnet(Subnet::MakeAddr("192.168.20.9")))
        << std::oct << c.mode << " uid " << std::dec << c.owner;
    EXPECT_TRUE(server.allowedSubnet(Subnet::MakeAddr("127.0.0.1")));
  }
}

TEST_F(ADNisServerTest, StartUpScanRemovesWhatIsNotItsOwn) {
  Lines lines;
  std::ofstream("stray.txt") << "x";
  ASSERT_EQ(0, mkdir("subdir", 0700));
  ASSERT_EQ(0, mkfifo("pipe", 0600));
  std::ofstream("broken.map") << "not a cache";
  nis::ADNisServer server(D, false);
  EXPECT_NE(0, access("stray.txt", F_OK));
  EXPECT_EQ(1, lines.count("Deleting unknown file 'stray.txt'."));
  EXPECT_EQ(0, access("subdir", F_OK));
  EXPECT_EQ(1, lines.count("Unexpected directory 'subdir'. Ignoring."));
  EXPECT_NE(0, access("pipe", F_OK));
  EXPECT_EQ(1, lines.count("Deleting unexpected non-file entry 'pipe'."));
  EXPECT_NE(0, access("broken.map", F_OK));
  EXPECT_FALSE(server.allCacheFileLoaded());
}

}  // namespace
