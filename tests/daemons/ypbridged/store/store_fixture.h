// Shared pieces of the store's tests: a data directory as the working
// directory, a log watcher and small concrete maps.
#ifndef OSTREL_TESTS_DAEMONS_YPBRIDGED_STORE_STORE_FIXTURE_H
#define OSTREL_TESTS_DAEMONS_YPBRIDGED_STORE_STORE_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/ypbridged/store/ADNisMap.h"
#include "daemons/ypbridged/store/IntrinsicADNisMap.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "harness/tempdir.h"

namespace nistest {

// Runs each case in a fresh data directory as the working directory.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_ = buf;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    nis::SetLogSink(nullptr);
    nis::SetConfig(nullptr);
    nis::ADNisMap::resetDefaultUpdateInterval();
    ASSERT_EQ(chdir(old_.c_str()), 0);
  }
  // The names in the data directory, sorted; the record store's side
  // files (its write-ahead log while open) left out.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.path().c_str());
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      auto ends = [&](const char* s) {
        const size_t k = strlen(s);
        return n.size() > k && n.compare(n.size() - k, k, s) == 0;
      };
      if (n == "." || n == ".." || ends("-wal") || ends("-shm") || ends("-journal")) continue;
      out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Settings for the case, as lines of the configuration file.
  void configure(const std::string& text) {
    const std::string path = conf_.write("ostrel.conf", text, 0600);
    nis::SetConfig(std::make_shared<torvic::Properties>(path));
  }

  harness::TempDir dir_;
  harness::TempDir conf_;
  std::string old_;
};

// Collects the lines the store logs.
class LogWatch {
 public:
  LogWatch() {
    nis::SetLogSink([this](int level, const std::string& line) {
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(std::to_string(level) + " " + line);
    });
  }
  ~LogWatch() { nis::SetLogSink(nullptr); }
  // How many lines contain `text`.
  int count(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::string all() {
    std::lock_guard<std::mutex> g(m_);
    std::string s;
    for (auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// A directory-backed map whose loads the test does itself.
class TestMap : public nis::ADNisMap {
 public:
  explicit TestMap(std::shared_ptr<nis::NisCache>& cache) : ADNisMap(cache) {}
  void initialize(Int64) override {}
  void update(Int64) override {}
  void rebuild(Int64) override {}
};

// Microseconds after which a child is killed: at once, then doubling from
// half a millisecond to about half a second; the last child (-1) is left to
// finish.
inline std::vector<int> KillDelays() {
  std::vector<int> d;
  d.push_back(0);
  for (int us = 500; us < 600000; us *= 2) d.push_back(us);
  d.push_back(-1);
  return d;
}

// Kills the child after `delay` (see KillDelays) and reaps it.
inline void KillAfter(pid_t pid, int delay) {
  if (delay >= 0) {
    usleep(static_cast<useconds_t>(delay));
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

struct Account {
  std::string name, id, line;
};

// An intrinsic map loaded from a list of accounts.
class TestIntrinsicMap : public nis::IntrinsicADNisMap {
 public:
  explicit TestIntrinsicMap(std::shared_ptr<nis::NisCache>& cache) : IntrinsicADNisMap(cache) {}
  void initialize(Int64) override {}
  void update(Int64) override {}
  void rebuild(Int64) override {}
  void load(const std::vector<Account>& accounts) {
    auto horde = std::make_shared<DataHorde>(getDomain(), getName(), getServer(),
                                             getZoneHierarchy(), getTargetZone());
    for (const auto& a : accounts) horde->add(a.name, a.id, a.line);
    dataHordeComplete(horde);
  }
};

}  // namespace nistest

#endif
