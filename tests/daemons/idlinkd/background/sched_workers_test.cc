// The four worker threads for real: they start, serve their queues, run
// their first steps, and end when the shutdown deletes their queues.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemons/idlinkd/background/background.h"
#include "daemons/idlinkd/background/machine_password.h"
#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "harness/isolated.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "ulmo/ad_names.h"

namespace {

using schedtest::CountLines;

TEST(SchedWorkers, WorkersRunTheirStepsAndEndWithTheirQueues) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        schedtest::LogConf("bgmain.interval: 1\nheartbeat.interval: 1\n"
                                           "krb5.password.change.days: 0\n"
                                           "gp.machine.disabled: false\n"));
  EXPECT_TRUE(iso.run([] {
    torvic::Props(false, true);  // this file's settings, not an earlier case's
    schedtest::FakeServices fake;
    fake.computer = torvic::ADObject("CN=TESTHOST");
    fake.computer[torvic::AD_PWCHG_LAST] = Int64(0LL);
    torvic::BackgroundWork work;
    work.agent = fake.agent();
    work.privilegeEvents = true;
    torvic::StartBackgroundThreads(work);
    // bg-MAIN's first cycle comes after 5 seconds of queue service.
    for (int i = 0; i < 100 && fake.agings.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(fake.agings.load(), 1);
    auto t0 = std::chrono::steady_clock::now();
    torvic::StopBackgroundThreads(work);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_FALSE(work.bgMain.isRunning());
    EXPECT_FALSE(work.bgSecond.isRunning());
    EXPECT_FALSE(work.gpWorker.isRunning());
    EXPECT_FALSE(work.hlxWorker.isRunning());
    EXPECT_EQ(nullptr, torvic::TimeQueue::getTimeQueue(torvic::MAIN_RUN_QUEUE, false, 0));
    std::vector<std::string> log = schedtest::LogLines();
    EXPECT_EQ(4, CountLines(log, "thread started"));  // one line per worker
    EXPECT_EQ(2, CountLines(log, "thread started: 30 seconds sleep"));  // bg-SECOND, gpworker
    EXPECT_EQ(1, CountLines(log, "gpworker thread started: 30 seconds sleep"));
    EXPECT_EQ(1, CountLines(log, "hlxworker thread started: 120 seconds sleep"));
    EXPECT_EQ(1, CountLines(log, "Initialize group policies with boot mode."));
    EXPECT_GE(CountLines(log, "WATCH HostName="), 1);
    EXPECT_EQ(1, CountLines(log, "Start trusted domain discovery"));
    EXPECT_EQ(1, CountLines(log, "MFA is not enabled, no need to refresh cloud connector."));
    EXPECT_GE(CountLines(log, "thread 5 seconds sleep"), 1);  // 1 second is below the least
    for (const char* tag : {"bg-MAIN", "bg-SECOND", "gpWorker", "hlxWorker"})
      EXPECT_EQ(1, CountLines(log, std::string(tag) +
                                       " caught QueueInterrupted exception. Terminating."))
          << tag;
    EXPECT_EQ(0, CountLines(log, "ERROR"));
    torvic::GroupPolicyProcessor::DeleteGPP();
  }));
}

}  // namespace
