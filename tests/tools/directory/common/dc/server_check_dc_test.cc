// The check of a named domain controller against the test DC: what it
// answers to the netlogon ping decides; an address or no name at all is
// settled without asking the network. Answers the test DC never gives (not
// a global catalog, not writable) come from a stand-in controller's netlogon
// answer on a network of the test's own.
#include "tools/directory/common/ulmoutils/server_check.h"

#include <fcntl.h>
#include <string.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/spawn.h"
#include "platform/libulmo/domain_info.h"
#include "tests/tools/directory/common/std_capture.h"

namespace {

using namespace torvic;

class ServerCheckDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }
  void InNamespace(const std::function<void()>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.tmpfs("/tmp");
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      body();
    }));
  }
  harness::TestDc dc_;
};

TEST_F(ServerCheckDc, CodesByWhatTheServerAnswers) {
  InNamespace([&] {
    const std::string dc = dc_.host();
    struct Case {
      std::string server;
      bool gc, writable, refuse;
      std::string domain;
      int code;
    } cases[] = {
        {"", true, true, true, "other.test", SERVER_OK},  // no server named
        {dc, true, true, true, "EXAMPLE.Test", SERVER_OK},
        {dc, false, false, false, "", SERVER_OK},
        {dc, true, true, true, "other.test", SERVER_OTHER_DOMAIN},
        {"10.1.2.3", false, false, true, "", SERVER_IS_ADDRESS},
        {"127.0.0.1", false, false, true, "", SERVER_IS_ADDRESS},
        {"nosuch.example.test", false, false, true, "", SERVER_UNREACHABLE},
        {"not a name!", false, false, true, "", SERVER_UNREACHABLE},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.code, VerifyServer(c.server, c.gc, c.writable, c.refuse, c.domain))
          << c.server << " " << c.domain;
    }
  });
}

TEST_F(ServerCheckDc, RefusalsAreExplainedOnStandardError) {
  InNamespace([&] {
    struct Case {
      std::string server, domain;
      bool ok;
      std::string err;
    } cases[] = {
        {dc_.host(), "example.test", true, ""},
        {"10.1.2.3", "", false,
         "Server '10.1.2.3' appears to be an IP address\nServer must be a fully qualified DNS name\n"
         "For example, dc1.example.com\n"},
        {dc_.host(), "other.test", false,
         "Server '" + dc_.host() + "' does not host AD domain 'other.test\nPlease select a server that does\n"},
        {"nosuch.example.test", "", false, "Server 'nosuch.example.test' is not reachable\n"},
    };
    for (const Case& c : cases) {
      bool ok = false;
      std::string err = dircli_test::Stderr(
          [&] { ok = ValidateServer(LoggerPtr(), c.server, false, false, true, c.domain); });
      EXPECT_EQ(c.ok, ok) << c.server;
      EXPECT_EQ(c.err, err) << c.server;
    }
  });
}

// A stand-in controller answering netlogon pings on 127.0.0.1:389 of the
// caller's network with `flags`; its pid, 0 when it did not start.
pid_t StartStandIn(unsigned flags) {
  int out[2];
  if (pipe(out) != 0) return 0;
  std::string flagText = std::to_string(flags);
  std::vector<const char*> argv{"/usr/bin/python3", OSTREL_SOURCE_DIR "/tests/servers/cldap_stub.py",
                                "--listen", "127.0.0.1", "--flags", flagText.c_str(),
                                "--domain", "example.test", "--host", "fakedc.example.test", nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    harness::ExecOrReport(argv[0], const_cast<char* const*>(argv.data()));
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line != "ready") {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  return pid;
}

// A network of the test's own with loopback up, the stand-in's name in the
// hosts file.
void OnOwnNetwork(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.tmpfs("/tmp");
  iso.file("/etc/hosts", "127.0.0.1\tfakedc.example.test fakedc\n");
  EXPECT_TRUE(iso.run([&] {
    ASSERT_EQ(0, unshare(CLONE_NEWNET));
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ASSERT_EQ(0, ioctl(fd, SIOCGIFFLAGS, &ifr));
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ASSERT_EQ(0, ioctl(fd, SIOCSIFFLAGS, &ifr));
    close(fd);
    body();
  }));
}

TEST(ServerCheckStandIn, AGlobalCatalogOrWritableServerIsRequiredWhereAsked) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for namespaces";
  const unsigned base = DS_LDAP_FLAG | DS_DS_FLAG | DS_KDC_FLAG;
  struct Case {
    unsigned flags;
    bool gc, writable;
    int code;
    std::string err;
  } cases[] = {
      {base, true, false, SERVER_NOT_GC, "Server 'fakedc.example.test' must be a global catalog server\n"},
      {base, false, true, SERVER_NOT_WRITABLE, "Server 'fakedc.example.test' is not a writable server\n"},
      {base, false, false, SERVER_OK, ""},
      {base | DS_GC_FLAG, true, true, SERVER_NOT_WRITABLE,
       "Server 'fakedc.example.test' is not a writable server\n"},
      {base | DS_GC_FLAG | DS_WRITABLE_FLAG, true, true, SERVER_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    OnOwnNetwork([&] {
      pid_t standIn = StartStandIn(c.flags);
      ASSERT_GT(standIn, 0);
      EXPECT_EQ(c.code, VerifyServer("fakedc.example.test", c.gc, c.writable, true, "example.test"));
      bool ok = false;
      std::string err = dircli_test::Stderr([&] {
        ok = ValidateServer(LoggerPtr(), "fakedc.example.test", c.gc, c.writable, true, "example.test");
      });
      EXPECT_EQ(c.code == SERVER_OK, ok);
      EXPECT_EQ(c.err, err);
      kill(standIn, SIGKILL);
      waitpid(standIn, nullptr, 0);
    });
  }
}

}  // namespace
