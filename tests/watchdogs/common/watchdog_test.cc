// The common check loop (auditing build): attempt limits, retries, a hung
// check run in a child that is killed, late answers, clock steps, markers.
#include "watchdogs/common/watchdog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "harness/tempdir.h"
#include "watchdogs/common/watchdog_entry.h"
#include "watchdogs/common/watched_process.h"

namespace {

struct Ended {
  bool planned;
  bool stopped;
};

// Answers from a script of outcomes: 'y' running, 'n' not running, 'h' a
// check child that hangs until it is killed.
class ScriptedWatchdog : public Watchdog {
 public:
  ScriptedWatchdog(long timeout, long bound, unsigned int retries, std::string answers)
      : Watchdog(timeout, 0, bound, retries), answers_(std::move(answers)) {}
  ~ScriptedWatchdog() override { cleanupThread(); }
  void restart(bool planned) override { throw Ended{planned, false}; }
  void stop() override { throw Ended{false, true}; }
  bool checkRunning() override {
    char a = next_ < answers_.size() ? answers_[next_] : 'y';
    ++next_;
    if (a != 'h') return a == 'y';
    std::string got;
    bool ran = runInCheckChild(
        [this] {
          hungChild_.store(getpid());  // not seen: the child's own memory
          pause();
          return std::string("y");
        },
        &got);
    return ran && got == "y";
  }
  size_t asked() const { return next_; }

 private:
  std::string answers_;
  std::atomic<size_t> next_{0};
  std::atomic<pid_t> hungChild_{0};
};

TEST(WatchdogLimits, DoubleAndStayWithinTheBound) {
  struct Row {
    long timeout, bound;
    std::vector<long> limits;
  };
  const std::vector<Row> rows = {
      {30, 300, {30, 60, 120, 240, 300}},
      {30, 50, {30, 50, 50}},
      {30, 0, {30, 60, 120, 240, 480}},
      {1L << 62, 0, {1L << 62, 1}},  // the shift runs past the sign: 1
  };
  for (const Row& r : rows) {
    ScriptedWatchdog w(r.timeout, r.bound, 0, "");
    for (unsigned int n = 0; n < r.limits.size(); ++n)
      EXPECT_EQ(r.limits[n], w.attemptLimit(n)) << r.timeout << "/" << r.bound << " n=" << n;
  }
}

TEST(WatchdogCheck, RetriesUntilAnAnswerOrTheLastAttempt) {
  struct Row {
    std::string answers;
    unsigned int retries;
    bool found;
    size_t asked;
  };
  const std::vector<Row> rows = {
      {"y", 2, true, 1}, {"ny", 2, true, 2}, {"nnn", 2, false, 3}, {"n", 0, false, 1},
  };
  for (const Row& r : rows) {
    ScriptedWatchdog w(1, 0, r.retries, r.answers);
    w.setupThread();
    EXPECT_EQ(r.found, w.checkDaemon()) << r.answers;
    EXPECT_EQ(r.asked, w.asked()) << r.answers;
    // After the last failed attempt the thread and the state are gone.
    EXPECT_EQ(r.found, w.getState() != nullptr) << r.answers;
  }
}

// A restart that returns (none of this system's does) leads to the next
// cycle with a fresh thread and state.
TEST(WatchdogLoop, RestartThatReturnsStartsTheNextCycle) {
  class Returning : public ScriptedWatchdog {
   public:
    Returning() : ScriptedWatchdog(1, 0, 0, "nn") {}
    void restart(bool planned) override {
      EXPECT_FALSE(planned);
      if (++restarts == 2) throw Ended{planned, false};
    }
    int restarts = 0;
  };
  Returning w;
  EXPECT_THROW(w.run(), Ended);
  EXPECT_EQ(2, w.restarts);
  EXPECT_EQ(2u, w.asked());
}

// A check that hangs is cut off at its limit; its child is killed and reaped
// when the thread is replaced, and the next attempt gets its own answer.
TEST(WatchdogCheck, HungCheckChildIsKilledAndTheRetryAnswers) {
  ScriptedWatchdog w(1, 0, 1, "hy");
  w.setupThread();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.checkDaemon());
  double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(spent, 0.95);
  EXPECT_LT(spent, 3.0);
  EXPECT_EQ(2u, w.asked());
  // No child is left behind, not even a zombie.
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

// One probe answers every check of its thread; a new thread gets a new one,
// and the old one is gone.
TEST(WatchdogCheck, ProbeServesItsThreadAndGoesWithIt) {
  class PidWatchdog : public ScriptedWatchdog {
   public:
    PidWatchdog() : ScriptedWatchdog(2, 0, 0, "") {}
    bool checkRunning() override {
      std::string got;
      bool ran = runInCheckChild([] { return std::to_string(getpid()); }, &got);
      pids.push_back(ran ? atoi(got.c_str()) : 0);
      return ran;
    }
    std::vector<pid_t> pids;
  };
  PidWatchdog w;
  w.setupThread();
  ASSERT_TRUE(w.check(2));
  ASSERT_TRUE(w.check(2));
  w.resetThread();
  ASSERT_TRUE(w.check(2));
  ASSERT_EQ(3u, w.pids.size());
  EXPECT_GT(w.pids[0], 0);
  EXPECT_NE(getpid(), w.pids[0]);
  EXPECT_EQ(w.pids[0], w.pids[1]);
  EXPECT_NE(w.pids[0], w.pids[2]);
  // Killed and reaped with its thread: no longer a child of this process.
  EXPECT_EQ(-1, waitpid(w.pids[0], nullptr, WNOHANG));
  w.cleanupThread();
  EXPECT_EQ(-1, waitpid(w.pids[2], nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST(WatchdogState, LateAnswerNeverAnswersANewerRequest) {
  WatchdogState s;
  std::atomic<bool> quit{false};
  unsigned long first = 0;
  s.setReadyToCheck();
  ASSERT_TRUE(s.waitReadyToCheck(quit, &first));
  s.setReadyToCheck();  // a newer request before the first was answered
  s.setDoneChecking(false, first);
  EXPECT_FALSE(s.waitDoneChecking(1));
  unsigned long second = 0;
  ASSERT_TRUE(s.waitReadyToCheck(quit, &second));
  s.setDoneChecking(true, second);
  EXPECT_TRUE(s.waitDoneChecking(1));
  EXPECT_TRUE(s.isDaemonRunning());
}

// A limit of one second started late in a wall-clock second still lasts a
// second (counted in whole seconds of the wall clock it could end at once).
TEST(WatchdogState, LimitLastsInFullWhenStartedLateInASecond) {
  struct timespec now;
  do {
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec < 900000000L) usleep((900000000L - now.tv_nsec) / 1000 + 1000);
  } while (now.tv_nsec < 900000000L);
  WatchdogState s;
  s.setReadyToCheck();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.waitDoneChecking(1));
  double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(spent, 0.99);
  EXPECT_LT(spent, 1.5);
}

TEST(WatchdogMarkers, OnlyARootFileOfMode0600Counts) {
  harness::TempDir dir;
  std::string stop = dir.path() + "/stop", restart = dir.path() + "/restart";
  flag_file_stop_auditsvcd = stop.c_str();
  flag_file_restart_auditsvcd = restart.c_str();
  auto make = [](const std::string& p, mode_t mode, uid_t uid) {
    FILE* f = fopen(p.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, chmod(p.c_str(), mode));
    ASSERT_EQ(0, chown(p.c_str(), uid, 0));
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Row {
    const char* name;
    std::function<void()> setup;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"missing", [] {}, false},
      {"0600 root", [&] { make(stop, 0600, 0); }, true},
      {"0644", [&] { make(stop, 0644, 0); }, false},
      {"owner 1000", [&] { make(stop, 0600, 1000); }, false},
      {"directory", [&] { mkdir(stop.c_str(), 0600); }, false},
      {"link to 0644", [&] { make(dir.path() + "/t", 0644, 0); symlink((dir.path() + "/t").c_str(), stop.c_str()); }, false},
  };
  for (const Row& r : rows) {
    r.setup();
    EXPECT_EQ(r.valid, IsPlannedStop()) << r.name;
    struct stat st;
    EXPECT_EQ(!r.valid && std::string(r.name) != "missing", lstat(stop.c_str(), &st) == 0) << r.name;
    EXPECT_FALSE(IsPlannedRestart()) << r.name;
    unlink(stop.c_str());
    rmdir(stop.c_str());
  }
  flag_file_stop_auditsvcd = FLAG_FILE_STOP_AUDITSVCD;
  flag_file_restart_auditsvcd = FLAG_FILE_RESTART_AUDITSVCD;
}

TEST(WatchdogEntry, PidArgumentAndSettingsAreReadSafely) {
  const std::vector<std::pair<const char*, int>> pids = {
      {"abc", 0}, {"0", 0}, {"-1", 0}, {"12x", 12}, {"4711", 4711}, {nullptr, 0}};
  for (const auto& p : pids) EXPECT_EQ(p.second, ParseDaemonPid(p.first)) << (p.first ? p.first : "null");
  EXPECT_EQ(30, ClampSeconds(-1, 30));
  EXPECT_EQ(0, ClampSeconds(0, 30));
  EXPECT_EQ(MAX_SETTING_SECONDS, ClampSeconds(1L << 60, 30));
}

int gFailures = 0;
void CountFailure(char* const*) { ++gFailures; }

TEST(WatchdogEntry, RestartCommandIsRetriedThreeTimesThenGivenUp) {
  harness::TempDir dir;
  std::string script = dir.path() + "/script", mark = dir.path() + "/ran";
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fprintf(f, "#!/bin/sh\necho \"$*\" > %s\n", mark.c_str());
  fclose(f);
  struct Row {
    mode_t mode;
    bool started;
    int failures;
  };
  for (const Row& r : {Row{0755, true, 0}, Row{0644, false, SCRIPT_RETRIES + 1}}) {
    chmod(script.c_str(), r.mode);
    gFailures = 0;
    char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>("restart"), nullptr};
    EXPECT_EQ(r.started, StartRestartCommand(argv, "the daemon", 0, nullptr, CountFailure));
    EXPECT_EQ(r.failures, gFailures);
    // A started one runs with its arguments (waited for before the mode
    // changes under it).
    if (r.started) {
      int status = 0;
      ASSERT_GT(waitpid(-1, &status, 0), 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(0, access(mark.c_str(), F_OK));
    }
  }
}

TEST(WatchedProcessTest, ARecycledPidIsNotTheWatchedProcess) {
  for (bool pidfd : {true, false}) {
    pid_t child = fork();
    if (child == 0) {
      pause();
      _exit(0);
    }
    WatchedProcess p(child);
    if (!pidfd) p.dropPidfdForTest();
    EXPECT_TRUE(p.alive()) << pidfd;
    EXPECT_FALSE(p.waitGone(0)) << pidfd;
    kill(child, SIGKILL);
    // Gone even while still a zombie: kill(pid, 0) would succeed here.
    EXPECT_TRUE(p.waitGone(3)) << pidfd;
    EXPECT_EQ(-1, p.signal(SIGTERM)) << pidfd;
    EXPECT_EQ(ESRCH, errno) << pidfd;
    waitpid(child, nullptr, 0);
  }
  WatchedProcess none(0);
  EXPECT_FALSE(none.alive());
}

}  // namespace
