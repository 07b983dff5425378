// The auditor without a collector: posting into the real spool files, the
// disk quota on a small tmpfs, continuation files, spool control, the
// tables of audited sessions and the masked agent state. Each case runs in
// a private mount namespace with "/var/pellum" on a tmpfs.
#include "daemons/auditsvcd/auditor.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/auditsvcd/auditor_records.h"
#include "daemons/auditsvcd/resource_monitors.h"
#include "harness/isolated.h"
#include "ravlo/collector_records.h"
#include "ravlo/dbq_composite.h"

namespace {

using namespace auditortest;

// Every record of a composite queue directory, oldest first; taken out, so
// only after the auditor has stopped.
std::vector<std::string> Records(const std::string& dir) {
  zolt::DBQComposite q(512);
  std::vector<std::string> out;
  if (!q.open(dir, zolt::DBQReadWrite, 0600, false, "test")) return out;
  zolt::ByteArray data;
  unsigned int length = 0;
  for (int i = q.count(); i > 0; --i) {
    q.dequeue(data, length);
    out.emplace_back(reinterpret_cast<const char*>(data.get()), length);
  }
  return out;
}

// Runs `body` isolated with an auditor over fresh spools; `conf` is the
// configuration file, `tmpfsOptions` those of "/var/pellum".
void WithAuditor(const std::function<void(Varmont::Auditor&)>& body, const std::string& conf = "",
                 const std::string& tmpfsOptions = "size=64m") {
  harness::Isolated iso;
  iso.systemDirs();
  iso.tmpfs("/var/pellum", tmpfsOptions);
  iso.file("/etc/pellum/pellum.conf", conf, 0644);
  EXPECT_TRUE(iso.run([&] {
    Varmont::Auditor auditor;
    auditor.init(kSessions, kCommon, kTrail);
    body(auditor);
    auditor.stop();
  }));
}

TEST(Auditor, PostsLandInTheirSpoolsUnchanged) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    zolt::Guid s = G("00112233445566778899aabbccddeeff");
    std::string common = Data(zolt::Guid(), 1, "common");
    std::vector<std::string> session = {Start(s, 2), Data(s, 3, "ls\n"), End(s, 4)};
    a.postSessionData(zolt::Guid(), common);
    for (const std::string& r : session) a.postSessionData(s, r);
    a.postAuditTrailData("event bytes");
    // Nothing empty is spooled.
    a.postAuditTrailData("");
    a.postSessionData(zolt::Guid(), "");
    EXPECT_GT(a.getDbSize(), 0u);
    EXPECT_EQ(a.getATDbSize(), 11u);
    a.stop();
    EXPECT_EQ(Records(kCommon), std::vector<std::string>{common});
    EXPECT_EQ(Records(kTrail), std::vector<std::string>{"event bytes"});
    std::string dir = SpoolDir(s);
    // The end leaves the spool in place until the despooler has sent it.
    EXPECT_EQ(Records(dir + ".dbq"), session);
    EXPECT_EQ(access((dir + ".status").c_str(), F_OK), 0);
  });
}

TEST(Auditor, AReopenedSessionFindsItsSpoolAfterItsEnd) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    zolt::Guid s = G("0102030405060708090a0b0c0d0e0f10");
    a.postSessionData(s, Start(s, 1));
    a.postSessionData(s, End(s, 2));
    a.postSessionData(s, Data(s, 3, "late"));
    a.stop();
    std::string dir = SpoolDir(s) + ".dbq";
    EXPECT_EQ(Records(dir), (std::vector<std::string>{Start(s, 1), End(s, 2), Data(s, 3, "late")}));
  });
}

TEST(Auditor, DiskQuotaByPercentageAndByBytes) {
  ISOLATED_OR_SKIP();
  // An almost empty 4 MiB file system: nearly 100 % and about 4 MiB free.
  struct Case {
    const char* minimum;
    bool over;
  } cases[] = {{"100", true}, {"98", false},  {"10", false},   {"8mb", true},
               {"5MB", true}, {"1kb", false}, {"512b", false}, {"100%", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimum);
    WithAuditor([&](Varmont::Auditor& a) { EXPECT_EQ(a.overDiskQuota(), c.over); },
                std::string("spool.diskspace.min=") + c.minimum + "\n", "size=4m");
  }
}

TEST(Auditor, AFullDiskDropsAuditTrailEventsOnceWarned) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    a.setState(ravlo::AgentState::SPOOL_DISK_FULL, "");
    a.postAuditTrailData("dropped");
    a.setState(ravlo::AgentState::RUNNING, "");
    a.postAuditTrailData("kept");
    a.stop();
    EXPECT_EQ(Records(kTrail), std::vector<std::string>{"kept"});
  });
}

// The disk check moves a running agent into the disk-full state and out of
// it again as soon as it finds space, without waiting for a collector check.
TEST(Auditor, TheDiskFullStateEndsAtTheNextCheckThatFindsSpace) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    uint64_t freeBytes = 0;
    ResourceReadings r;
    r.freeSpace = [&freeBytes](const char*) { return freeBytes; };
    r.totalSpace = [](const char*) { return uint64_t(100) << 20; };
    SetResourceReadings(r);
    Varmont::AuditorServices* before = gAuditor;
    gAuditor = &a;
    struct Step {
      int freePct;
      int before, after;
    } steps[] = {
        {5, ravlo::AgentState::RUNNING, ravlo::AgentState::SPOOL_DISK_FULL},
        {5, ravlo::AgentState::SPOOL_DISK_FULL, ravlo::AgentState::SPOOL_DISK_FULL},
        {50, ravlo::AgentState::SPOOL_DISK_FULL, ravlo::AgentState::RUNNING},
        // A state other than running or disk-full is the collector's to change.
        {5, ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR, ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR},
        {50, ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR, ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.freePct);
      a.setState(s.before, "");
      freeBytes = (uint64_t(100) << 20) * static_cast<uint64_t>(s.freePct) / 100 + (1u << 16);
      checkDiskSpace();
      EXPECT_EQ(a.getState(), s.after);
    }
    gAuditor = before;
    SetResourceReadings(ResourceReadings::System());
  });
}

TEST(Auditor, ContinuationFilesAreNamedInRegistryOrderAndReplacedWhole) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    zolt::Guid s = G("00112233445566778899aabbccddeeff");
    EXPECT_EQ(a.continueMessageFilePath(s), "/var/pellum/session/33221100554477668899aabbccddeeff");
    ravlo::QVMRequestMessage read;
    EXPECT_FALSE(a.getContinueMessage(s, read));
    ravlo::QVMRequestMessage first(Start(s, 5)), second(Start(s, 6));
    first.setType(ravlo::ContinueTermSession);
    second.setType(ravlo::ContinueTermSession);
    a.saveContinueMessage(s, first);
    a.saveContinueMessage(s, second);
    std::string path = a.continueMessageFilePath(s);
    EXPECT_EQ(ReadAll(path), second.serialize());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    int entries = 0;
    DIR* d = opendir("/var/pellum/session");
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++entries;
    closedir(d);
    EXPECT_EQ(entries, 1);
    ASSERT_TRUE(a.getContinueMessage(s, read));
    EXPECT_EQ(read.getType(), ravlo::ContinueTermSession);
    EXPECT_EQ(read.getSequenceNumber(), 6u);
    a.deleteContinueMessage(s);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    a.deleteContinueMessage(s);  // a missing file is only logged
  });
}

TEST(Auditor, DamagedContinuationFilesAreRefused) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    zolt::Guid s = G("00112233445566778899aabbccddeeff");
    ravlo::QVMRequestMessage good(Start(s, 5));
    good.setType(ravlo::ContinueTermSession);
    std::string bytes = good.serialize();
    ravlo::QVMRequestMessage other(Start(G("ffeeddccbbaa99887766554433221100"), 5));
    other.setType(ravlo::ContinueTermSession);
    for (const std::string& content :
         {std::string(), bytes.substr(0, 12), bytes.substr(0, 30),
          bytes.substr(0, bytes.size() - 3), other.serialize(), Start(s, 5)}) {
      SCOPED_TRACE(content.size());
      std::ofstream(a.continueMessageFilePath(s), std::ios::binary) << content;
      ravlo::QVMRequestMessage read;
      EXPECT_THROW(a.getContinueMessage(s, read), std::exception);
    }
  });
}

TEST(Auditor, ResumeSpoolNamesOnlyWhatExists) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    zolt::Guid s = G("00112233445566778899aabbccddeeff");
    a.postSessionData(s, Start(s, 1));
    auto sessions = a.getSessionQueueCollectionPtr();
    sessions->getSessionQueue(s)->pause();
    struct Case {
      std::string name;
      int result;
    } cases[] = {{"xyz", 501},
                 {"", 501},
                 {"NULL", 501},
                 {"0011223344556677", 501},
                 {"ffffffff-ffff-ffff-ffff-ffffffffffff", 502},
                 {"all", 0},
                 {"common", 0},
                 {"at", 0},
                 {s.toSwappedMSString(), 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(a.resumeSpool(c.name), c.result);
    }
    EXPECT_FALSE(sessions->getSessionQueue(s)->isPaused());
    // Nothing was created for the names that were refused.
    int spools = 0;
    for (auto it = sessions->begin(); it != sessions->end(); ++it) ++spools;
    EXPECT_EQ(spools, 1);
    auto list = a.getSpoolInfoList();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->front()->getSpoolName(), "Common Spool");
    EXPECT_FALSE(list->front()->isPaused());
    EXPECT_EQ(list->back()->getSpoolName(), "Audit Trail Spool");
  });
}

TEST(Auditor, SessionTablesKeepTheFirstSessionOfAKey) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    EXPECT_TRUE(a.addTTY("/dev/pts/3", "s1"));
    EXPECT_FALSE(a.addTTY("/dev/pts/3", "s2"));
    EXPECT_EQ(a.getSessionIDFromTTY("/dev/pts/3"), "s1");
    EXPECT_TRUE(a.isTTYAuditing("/dev/pts/3"));
    a.removeTTY("/dev/pts/3");
    EXPECT_FALSE(a.isTTYAuditing("/dev/pts/3"));
    EXPECT_TRUE(a.addPSID(7, "s1"));
    EXPECT_FALSE(a.addPSID(7, "s2"));
    EXPECT_EQ(a.getSessionIDFromPSID(7), "s1");
    EXPECT_EQ(a.getSessionIDFromPSID(8), "");
    a.removePSID(7);
    a.removePSID(7);
    EXPECT_FALSE(a.isPSIDAuditing(7));
    EXPECT_TRUE(a.addSwrapPID(9, "s3"));
    EXPECT_TRUE(a.isSwrapAuditing(9));
    EXPECT_EQ(a.getSessionIDFromSwrapPID(9), "s3");
    a.removeSwrapPID(9);
    EXPECT_FALSE(a.isSwrapAuditing(9));
    EXPECT_TRUE(a.removeUtmpEntity("unknown"));
    EXPECT_FALSE(a.addUtmpEntity("k", "/dev/x", "/dev/pts/9"));
    EXPECT_TRUE(a.removeUtmpEntity("k"));
  });
}

TEST(Auditor, TheToolsSeeALostCollectorOnlyAtTheToleratedMiss) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    Varmont::CurrentInfo info;
    // Before the first connection the masked state follows at once.
    a.setState(ravlo::AgentState::DETERMINING_INSTALLATION, "looking");
    a.getCurrentInfo(info);
    EXPECT_EQ(info.state, ravlo::AgentState::DETERMINING_INSTALLATION);
    EXPECT_EQ(info.detail, "looking");
    EXPECT_EQ(a.getHeartbeatFailureCount(), -1);
    a.setState(ravlo::AgentState::RUNNING, "");
    EXPECT_EQ(a.getHeartbeatFailureCount(), 0);
    a.backoff("lost", 10);
    EXPECT_EQ(a.getState(), ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR);
    for (int missed = 1; missed <= 4; ++missed) {
      SCOPED_TRACE(missed);
      a.updateAgentStatus();
      EXPECT_EQ(a.getHeartbeatFailureCount(), missed);
      a.getCurrentInfo(info);
      EXPECT_EQ(info.state, missed < 4 ? ravlo::AgentState::RUNNING
                                       : ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR);
    }
  });
}

TEST(Auditor, NoRecordIsTakenForSentWithoutAConnection) {
  ISOLATED_OR_SKIP();
  WithAuditor([](Varmont::Auditor& a) {
    a.stop();
    ravlo::QVMRequestMessage m(Data(zolt::Guid(), 1, "x"));
    EXPECT_THROW(a.sendMessageCheckReply(m, false), QVMException);
    a.stop();  // a second stop does nothing
    EXPECT_EQ(a.getState(), ravlo::AgentState::STOPPED);
  });
}

}  // namespace
