#include "ravlo/audit_trail_proxy_libloader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/lib/ravlo/host_server.h"
#include "tests/lib/ravlo/ravlo_fixture.h"
#include "harness/tempdir.h"

namespace {

using ravlotest::Slurp;

const char kLibPath[] = "/usr/share/ostrel/lib/libtrailproxy.so";

void Install(const std::string& lib) {
  ASSERT_NO_THROW(harness::CopyFile(lib, kLibPath));
}

std::string Stub(const char* variant) {
  return std::string(TRAILPROXY_STUB_DIR) + "/tp_" + variant + ".so";
}

harness::Isolated TrailHost() {
  harness::Isolated iso = ravlotest::Host();
  iso.file("/etc/ostrel/server.passwd", "");
  iso.file("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  return iso;
}

TEST(AuditTrail, VersionCompare) {
  ravlo::TrailproxyLibLoader::TrailproxyLibVersion a, b;
  a.major = 1, a.minor = 2, a.patch = 3;
  b.major = 1, b.minor = 2, b.patch = 3;
  EXPECT_EQ(a.compare(b), 0);
  b.minor = 3;
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  b.major = 0;
  EXPECT_EQ(a.compare(b), 1);
}

// The event reaches the audit daemon as message 1212 with every field.
TEST(AuditTrail, EventReachesDaemon) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = TrailHost();
  EXPECT_TRUE(iso.run([] {
    ravlotest::HostServer server("/var/pellum/audit", "/etc/ostrel/server.passwd",
                                 "/var/pellum/record");
    // Missing library: dropped; installed later: picked up by the next event.
    ravlo::SendAuditTrailEvent2("Session", 1, "alice", nullptr, ravlo::AT_PARAM_END);
    EXPECT_FALSE(ravlo::GetTrailproxyLibLoader()->isAvailable());
    Install(TRAILPROXY_LIB);
    ravlo::SendAuditTrailEvent2("Session", 19001, "alice", "00112233-4455-6677-8899-aabbccddeeff",
                                ravlo::AT_PARAM_UTF8STRING, "/bin/bash",
                                ravlo::AT_PARAM_UTF8STRING, "", ravlo::AT_PARAM_UTF8STRING,
                                static_cast<const char*>(nullptr), ravlo::AT_PARAM_END);
    EXPECT_TRUE(ravlo::GetTrailproxyLibLoader()->isAvailable());
    ravlo::SendAuditTrailEvent2("Control", 7, "", nullptr, ravlo::AT_PARAM_END);
    pid_t child = fork();
    if (child == 0) {
      if (setresuid(54321, 54321, 54321) != 0) _exit(2);
      ravlo::SendAuditTrailEvent2("Control", 8, nullptr, nullptr, ravlo::AT_PARAM_END);
      _exit(0);
    }
    int st;
    waitpid(child, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);

    auto events = server.of(1212);
    ASSERT_EQ(events.size(), 3u);
    const rapidjson::Value& e = (*events[0])["event"];
    EXPECT_STREQ(e["product"].GetString(), "Quorvane Kelvaron");
    EXPECT_STREQ(e["category"].GetString(), "Session");
    EXPECT_EQ(e["event_id"].GetInt(), 19001);
    EXPECT_STREQ(e["user"].GetString(), "alice");
    EXPECT_STREQ(e["session"].GetString(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_TRUE(e["detail"].IsNull());
    EXPECT_TRUE(e["sid_length"].IsNull());
    EXPECT_EQ(e["pid"].GetInt64(), getpid());
    EXPECT_GT(e["seconds"].GetInt64(), 1700000000);
    const rapidjson::Value& p = e["params"];
    ASSERT_EQ(p.Size(), 3u);
    EXPECT_EQ(p[0]["type"].GetInt(), 8);
    EXPECT_EQ(p[0]["length"].GetInt(), 10);
    EXPECT_STREQ(p[0]["value"].GetString(), "/bin/bash");
    EXPECT_EQ(p[1]["length"].GetInt(), 1);
    EXPECT_EQ(p[2]["length"].GetInt(), 0);
    EXPECT_TRUE(p[2]["value"].IsNull());
    EXPECT_STREQ((*events[1])["event"]["user"].GetString(), "root");  // empty: the caller's account
    EXPECT_STREQ((*events[2])["event"]["user"].GetString(), "uid 54321");
    EXPECT_EQ((*events[2])["peer_uid"].GetInt(), 54321);
  }));
}

TEST(AuditTrail, LibrariesThatAreRefused) {
  ISOLATED_OR_SKIP();
  for (const char* variant : {"check_leaves_cell", "check_fails", "no_post"}) {
    harness::Isolated iso = TrailHost();
    std::string lib = Stub(variant);
    EXPECT_TRUE(iso.run([lib] {
      setenv("TRAILPROXY_STUB_LOG", "/var/pellum/calls", 1);
      Install(lib);
      ravlo::SendAuditTrailEvent2("Session", 1, "alice", nullptr, ravlo::AT_PARAM_END);
      EXPECT_FALSE(ravlo::GetTrailproxyLibLoader()->isAvailable());
      EXPECT_EQ(Slurp("/var/pellum/calls"), "");
    })) << variant;
  }
}

TEST(AuditTrail, ContextAroundEveryPosting) {
  ISOLATED_OR_SKIP();
  const struct {
    const char* variant;
    const char* calls;
  } cases[] = {{"good", "init\npost\nfree\ninit\npost\nfree\n"},
               {"post_fails", "init\npost\nfree\ninit\npost\nfree\n"},
               {"init_fails", "init\ninit\n"}};
  for (const auto& c : cases) {
    harness::Isolated iso = TrailHost();
    std::string lib = Stub(c.variant), calls = c.calls;
    EXPECT_TRUE(iso.run([lib, calls] {
      setenv("TRAILPROXY_STUB_LOG", "/var/pellum/calls", 1);
      Install(lib);
      ravlo::SendAuditTrailEvent2("Session", 1, "alice", nullptr, ravlo::AT_PARAM_END);
      ravlo::SendAuditTrailEvent2("Session", 2, "alice", nullptr, ravlo::AT_PARAM_END);
      EXPECT_TRUE(ravlo::GetTrailproxyLibLoader()->isAvailable());
      EXPECT_EQ(Slurp("/var/pellum/calls"), calls);
    })) << c.variant;
  }
}

// A reload drops the process-wide loader while another thread still uses
// its own: that thread's loader and library stay until it lets go.
TEST(AuditTrail, ReloadLeavesTheLoaderOfAThreadInUseAlone) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = TrailHost();
  std::string lib = Stub("good");
  EXPECT_TRUE(iso.run([lib] {
    setenv("TRAILPROXY_STUB_LOG", "/var/pellum/calls", 1);
    Install(lib);
    std::shared_ptr<ravlo::TrailproxyLibLoader> held = ravlo::GetTrailproxyLibLoader();
    ASSERT_TRUE(held->isAvailable());
    std::shared_ptr<ravlo::TrailproxyLibLoader> fresh;
    std::thread reloader([&fresh] {
      ravlo::GetTrailproxyLibLoader()->clearDynamicLoader();
      fresh = ravlo::GetTrailproxyLibLoader();
    });
    reloader.join();
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(held.get(), fresh.get());
    EXPECT_TRUE(fresh->isAvailable());
    // The held loader still works through its library.
    EXPECT_TRUE(held->isAvailable());
    ravlo::TrailproxyLibLoader::TrailproxyLibVersion v;
    EXPECT_TRUE(held->getVersion(v));
    _ATContext* c = nullptr;
    EXPECT_EQ(0, held->initATContext(&c));
    EXPECT_EQ(0, held->freeATContext(&c));
    held.reset();
    // The next event goes through the fresh loader.
    ravlo::SendAuditTrailEvent2("Session", 1, "alice", nullptr, ravlo::AT_PARAM_END);
    EXPECT_EQ(Slurp("/var/pellum/calls"), "init\nfree\ninit\npost\nfree\n");
  }));
}

}  // namespace
