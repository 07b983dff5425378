#include "platform/libmirx/daemon_module.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/libmirx/smf.h"

namespace {

TEST(DaemonAuditTrail, EventsCarryTheFixedItemsAndTheText) {
  std::vector<torvic::AuditTrailEvent> posted;
  torvic::SetAuditTrailPoster([&posted](const torvic::AuditTrailEvent& e) {
    posted.push_back(e);
    return -5;  // a failed delivery changes nothing
  });
  torvic::DaemonAuditTrailEvent(torvic::DAEMON_EVENT_START_REFUSED,
                                "idlinkd must be run as root");
  torvic::DaemonAuditTrailEvent(torvic::DAEMON_EVENT_STOPPED, nullptr);
  torvic::SetAuditTrailPoster(nullptr);
  torvic::DaemonAuditTrailEvent(torvic::DAEMON_EVENT_STARTED, nullptr);  // no poster: dropped
  ASSERT_EQ(2u, posted.size());
  const torvic::AuditTrailEvent& e = posted[0];
  EXPECT_EQ("Quorvane Kelvaron", e.product);
  EXPECT_EQ("Hestrane UNIX Agent", e.category);
  EXPECT_EQ(2001, e.eventId);
  EXPECT_EQ(torvic::AuditTrailUserName(getuid()), e.user);
  EXPECT_EQ(getpid(), e.pid);
  ASSERT_EQ(1u, e.params.size());
  EXPECT_EQ(8, e.params[0].type);
  EXPECT_EQ("idlinkd must be run as root", e.params[0].value);
  EXPECT_EQ(2002, posted[1].eventId);
  EXPECT_TRUE(posted[1].params.empty());
}

TEST(DaemonAuditTrail, UserNames) {
  EXPECT_EQ("root", torvic::AuditTrailUserName(0));
  EXPECT_EQ("uid 4711", torvic::AuditTrailUserName(4711));
}

TEST(DaemonModule, Names) {
  EXPECT_STREQ("daemon.main", LOGGER_NAME);
  EXPECT_STREQ("grouppolicy", GP_RUN_QUEUE);
  EXPECT_STREQ("hlx", torvic::HLX_RUN_QUEUE);
  EXPECT_STREQ("svc.startd", SVCSTARTD);
  EXPECT_STREQ("/lib/svc/bin/svc.startd", torvic::SVCSTARTD_PATH);
}

// Runs `body` in a child renamed `name` and returns its exit status.
int InRenamedChild(const char* name, int (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServiceManager, NoRestarterAmongOrdinaryAncestors) {
  EXPECT_EQ(0, torvic::FindSmf(getpid()));
  EXPECT_FALSE(torvic::WasStartedBySolarisSmf());
  EXPECT_EQ(0, torvic::FindSmf(1));
  EXPECT_EQ(0, torvic::FindSmf(-4));
  EXPECT_EQ(0, torvic::FindSmf(999999999));  // no record
}

TEST(ServiceManager, TheRestarterItselfAndItsDescendants) {
  // The restarter asks about itself.
  EXPECT_EQ(1, InRenamedChild("svc.startd", [] {
              return torvic::FindSmf(getpid()) == getpid() && torvic::WasStartedBySolarisSmf()
                         ? 1
                         : 0;
            }));
  // A grandchild finds its renamed grandparent.
  EXPECT_EQ(1, InRenamedChild("svc.startd", [] {
              int smf = getpid();
              pid_t pid = fork();
              if (pid == 0) {
                prctl(PR_SET_NAME, "shell", 0, 0, 0);
                pid_t inner = fork();
                if (inner == 0) _exit(torvic::FindSmf(getpid()) == smf ? 1 : 0);
                int st = 0;
                waitpid(inner, &st, 0);
                _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 0);
              }
              int status = 0;
              waitpid(pid, &status, 0);
              return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            }));
}

}  // namespace
