// The wrappers' system-event list and the sid and ppid caches: additions,
// replacements, lookups that refresh, removal by wrapper, purges by age on
// the callers' clock, the counters and the dump, and terminated copies.
// Each case runs in its own process (the tables are process-wide).
#include "daemons/auditsvcd/cmd_audit_caches.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness/isolated.h"
#include "tests/daemons/auditsvcd/log_lines.h"

namespace {

const char* const kGuidA = "B839418A-75A5-4A2C-AEC9-6039E6043A59";
const char* const kGuidB = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const int64_t T = 1700000000;
// Above any pid_max: no such process.
const int32_t kNoSuchPid = 2000000000;

void InOwnProcess(const std::function<void()>& body, const std::string& conf = "") {
  harness::Isolated iso;
  iso.systemDirs().file("/etc/pellum/pellum.conf", logtest::Settings() + conf);
  EXPECT_TRUE(iso.run([&] {
    logtest::Reload();
    body();
  }));
}

zolt::LoggerPtr Log() { return zolt::getLogger("qvm.test", false); }

TEST(CmdAuditCaches, TheEventListAddsUpdatesAndRemovesWithItsFile) {
  ISOLATED_OR_SKIP();
  InOwnProcess([] {
    addCmdAuditSesswrap(4242, nullptr);
    ASSERT_EQ(CmdAuditSesswraps.count(4242), 1u);
    EXPECT_STREQ(CmdAuditSesswraps[4242].path, "/var/pellum/session-event/4242");
    EXPECT_EQ(CmdAuditSesswraps[4242].fd, -1);
    EXPECT_EQ(CmdAuditSesswraps[4242].fd2, -1);
    char out[64] = "untouched";
    ASSERT_TRUE(getSesswrapSessionID(4242, out, sizeof out));
    EXPECT_STREQ(out, "");
    // Without an id an existing entry stays; with one its id is replaced.
    addCmdAuditSesswrap(4242, nullptr);
    EXPECT_EQ(logtest::Lines("Add sesswrap 4242 (id:) to system event audit list failed. "
                             "(Already exist)"),
              1);
    addCmdAuditSesswrap(4242, kGuidA);
    addCmdAuditSesswrap(4242, kGuidB);
    ASSERT_TRUE(getSesswrapSessionID(4242, out, sizeof out));
    EXPECT_STREQ(out, kGuidB);
    EXPECT_EQ(cmdAuditCounters[CAC_LIST_SIZE], 1u);
    EXPECT_EQ(cmdAuditCounters[CAC_ADD], 4u);

    // Removal closes the descriptors, removes the event file and every
    // cache entry naming the wrapper, whatever their keys.
    mkdir(SESSION_EVENT_DIR, 0700);
    int fd = open(CmdAuditSesswraps[4242].path, O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    CmdAuditSesswraps[4242].fd = fd;
    addSidAuditSession(Log(), 4242, 4242, kGuidB, false, T);
    addSidAuditSession(Log(), 4242, 7000, kGuidB, false, T);
    addSidAuditSession(Log(), kNoSuchPid, 7001, kGuidA, false, T);
    addPpidAuditSession(Log(), 4242, 9000, kGuidB, true, T);
    removeCmdAuditSesswrap(4242);
    EXPECT_EQ(CmdAuditSesswraps.count(4242), 0u);
    EXPECT_EQ(access("/var/pellum/session-event/4242", F_OK), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(sidAuditSessions.size(), 1u);
    EXPECT_EQ(sidAuditSessions.count(7001), 1u);
    EXPECT_FALSE(isPpidAuditing(9000));
    EXPECT_EQ(cmdAuditCounters[CAC_LIST_SIZE], 0u);
    EXPECT_EQ(cmdAuditCounters[CAC_SID_SIZE], 1u);
    EXPECT_EQ(cmdAuditCounters[CAC_SID_REMOVED], 2u);
    EXPECT_FALSE(getSesswrapSessionID(4242, out, sizeof out));
    // A wrapper without an entry: probed, logged, its cache entries go.
    removeCmdAuditSesswrap(kNoSuchPid);
    EXPECT_TRUE(sidAuditSessions.empty());
    EXPECT_EQ(logtest::Lines("Remove sesswrap 2000000000 to system event audit list.  Process exits "
                             "already."),
              1);
  });
}

TEST(CmdAuditCaches, CopiesIntoCallersBuffersAreTerminated) {
  ISOLATED_OR_SKIP();
  InOwnProcess([] {
    addCmdAuditSesswrap(11, kGuidA);
    addSidAuditSession(Log(), 11, 12, kGuidA, true, T);
    struct Case {
      int len;
      std::string want;
    } cases[] = {{37, kGuidA}, {36, std::string(kGuidA, 35)}, {8, std::string(kGuidA, 7)},
                 {1, ""}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.len);
      char out[64];
      memset(out, 'x', sizeof out);
      ASSERT_TRUE(getSesswrapSessionID(11, out, c.len));
      EXPECT_EQ(std::string(out), c.want);
      memset(out, 'x', sizeof out);
      int32_t pid = 0;
      bool nss = false;
      ASSERT_TRUE(getSidAuditInfo(12, &pid, out, c.len, &nss, T));
      EXPECT_EQ(std::string(out), c.want);
      EXPECT_EQ(pid, 11);
      EXPECT_TRUE(nss);
    }
    // A guid longer than 36 characters is cut in the entry.
    addSidAuditSession(Log(), 11, 13, (std::string(kGuidA) + "EXTRA").c_str(), false, T);
    EXPECT_STREQ(sidAuditSessions[13].guid, kGuidA);
    // An absent key leaves the outputs as they were.
    char out[8] = "same";
    int32_t pid = 77;
    bool nss = true;
    EXPECT_FALSE(getPpidAuditInfo(12, &pid, out, sizeof out, &nss, T));
    EXPECT_STREQ(out, "same");
    EXPECT_EQ(pid, 77);
    EXPECT_TRUE(nss);
  });
}

TEST(CmdAuditCaches, PurgesGoByAgeOnTheCallersClock) {
  ISOLATED_OR_SKIP();
  InOwnProcess([] {
    // The first addition purges at once (nothing there yet); the next
    // purge waits for the 60-second interval.
    addSidAuditSession(Log(), 500, 500, kGuidA, false, T);  // a wrapper session: 600 s
    addSidAuditSession(Log(), 500, 501, kGuidA, false, T);  // another: 300 s
    addSidAuditSession(Log(), 500, 502, kGuidA, false, T);
    EXPECT_EQ(cmdAuditCounters[CAC_SID_PURGES], 1u);
    // A lookup moves 502's timestamp on.
    int32_t pid;
    char guid[37];
    bool nss;
    ASSERT_TRUE(getSidAuditInfo(502, &pid, guid, sizeof guid, &nss, T + 200));
    EXPECT_EQ(sidAuditSessions[502].timestamp, T + 200);
    // At T + 300 the age equals the limit: nothing goes.
    addSidAuditSession(Log(), 600, 600, kGuidB, false, T + 300);
    EXPECT_EQ(sidAuditSessions.size(), 4u);
    addSidAuditSession(Log(), 600, 601, kGuidB, false, T + 330);  // within the interval
    EXPECT_EQ(cmdAuditCounters[CAC_SID_PURGES], 2u);
    addSidAuditSession(Log(), 600, 602, kGuidB, false, T + 360);
    EXPECT_EQ(cmdAuditCounters[CAC_SID_PURGES], 3u);
    EXPECT_EQ(sidAuditSessions.count(501), 0u);
    EXPECT_EQ(sidAuditSessions.count(500), 1u);
    EXPECT_EQ(sidAuditSessions.count(502), 1u);
    addSidAuditSession(Log(), 600, 603, kGuidB, false, T + 601);
    EXPECT_EQ(sidAuditSessions.count(500), 0u);
    EXPECT_EQ(cmdAuditCounters[CAC_SID_PURGED_SESSWRAP], 1u);
    EXPECT_EQ(cmdAuditCounters[CAC_SID_PURGED_OTHER], 2u);  // 501, then 502 (T + 200 + 300)
    EXPECT_EQ(cmdAuditCounters[CAC_SID_SIZE], static_cast<uint32_t>(sidAuditSessions.size()));
    EXPECT_EQ(cmdAuditCounters[CAC_SID_SIZE_MAX], 6u);

    // The ppid cache: 30 s interval and age.
    addPpidAuditSession(Log(), 700, 70, kGuidA, false, T);
    addPpidAuditSession(Log(), 700, 70, kGuidB, false, T + 10);  // a replacement
    addPpidAuditSession(Log(), 700, 71, kGuidA, false, T + 35);
    EXPECT_EQ(ppidAuditSessions.count(70), 1u);
    EXPECT_STREQ(ppidAuditSessions[70].guid, kGuidB);
    addPpidAuditSession(Log(), 700, 72, kGuidA, false, T + 65);  // 70 is 55 s old, 71 30 s
    EXPECT_FALSE(isPpidAuditing(70));
    EXPECT_TRUE(isPpidAuditing(71));
    EXPECT_EQ(cmdAuditCounters[CAC_PPID_REPLACE], 1u);
    EXPECT_EQ(cmdAuditCounters[CAC_PPID_PURGED], 1u);

    dumpCmdCacheCounters(Log());
    EXPECT_EQ(logtest::Lines("<libaudit_instrumentation>  addSidAuditSessions calls: 7 new: 7 "
                             "update: 0 "),
              1);
    EXPECT_EQ(logtest::Lines("<libaudit_instrumentation>  addPpidAuditSessions calls: 4 new: 3 "
                             "update: 1 "),
              1);
    EXPECT_EQ(logtest::Lines("<libaudit_instrumentation>  purgeSidAuditSessions calls: 4  "
                             "sesswrap sessions purged: 1 other sessions purge: 2"),
              1);
    EXPECT_EQ(logtest::Lines("<libaudit_instrumentation>sidAuditSessions size: 4"), 1);
    EXPECT_EQ(logtest::Lines(std::string("<libaudit_instrumentation>ppid: 71 Sesswrap: 700 guid: ") +
                             kGuidA + " isNSSSession: No, timestamp: " + std::to_string(T + 35)),
              1);
  });
}

}  // namespace
