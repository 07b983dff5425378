// Loggers of the directory-client programs writing through the asynchronous
// writer into a rotating log file named by "/etc/ostrel/ostrel.conf".
#include "platform/libmirx/logger.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/isolated.h"
#include "platform/libmirx/props.h"

namespace {

const char* const kLog = "/var/ostrel/idlinkd.log";

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The start of a file log line up to the message's padding.
bool IsLineHead(const std::string& text) {
  static const std::regex head(
      "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4} "
      "[^ .]+ libmirx_tests\\[[0-9]+\\]: INFO  <w[0-7]> daemon\\.ipcserver t[0-7] n[0-9]+$");
  return std::regex_search(text, head);
}

TEST(Logger, AsyncWriterLosesNoLineFromEightThreadsAcrossRotation) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        std::string("log: INFO\nlog.daemon.quiet: ERROR\nlogger.destination: ") +
                            kLog + "\nlogger.file.maxsize: 1\nlogger.file.maxcount: 20\n"
                            "logger.queue.size: 64\n");
  EXPECT_TRUE(iso.run([] {
    torvic::Props();
    torvic::LoggerPtr own = torvic::Logger::GetLogger("daemon.main");
    torvic::Logger::startThread(own);
    constexpr int kThreads = 8, kLines = 3000;
    std::string pad(300, 'p');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([t, &pad] {
        torvic::Logger::SetThreadName(("w" + std::to_string(t)).c_str());
        torvic::LoggerPtr lg = torvic::getLogger("daemon.ipcserver");
        torvic::LoggerPtr quiet = torvic::getLogger("daemon.quiet.sub");
        for (int i = 0; i < kLines; ++i) {
          TORVIC_LOG(lg, torvic::Logger::INFO, "t%d n%d %s", t, i, pad.c_str());
          TORVIC_LOG(quiet, torvic::Logger::WARN, "hidden %d", i);  // below its parent's level
        }
      });
    for (auto& w : writers) w.join();
    torvic::Logger::stopThread(own);
    zolt::TheFileLogging().flushAtExit();

    std::set<std::string> seen;
    int files = 0;
    for (int i = 0; i <= 20; ++i) {
      std::string path = i == 0 ? std::string(kLog) : std::string(kLog) + "." + std::to_string(i);
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      ++files;
      EXPECT_EQ(0600u, st.st_mode & 07777) << path;
      for (const std::string& l : Lines(path)) {
        if (l.find(" daemon.ipcserver ") == std::string::npos) continue;
        size_t pads = l.find(" ppp");
        ASSERT_NE(std::string::npos, pads) << l;
        EXPECT_EQ(std::string::npos, l.find_first_not_of('p', pads + 1)) << l;
        ASSERT_TRUE(IsLineHead(l.substr(0, pads)))
            << l;
        int t = -1, n = -1;
        ASSERT_EQ(2, sscanf(l.c_str() + l.find("daemon.ipcserver ") + 17, "t%d n%d", &t, &n));
        std::string key = std::to_string(t) + "/" + std::to_string(n);
        EXPECT_TRUE(seen.insert(key).second) << "twice: " << key;
        EXPECT_EQ(std::string::npos, l.find("hidden"));
      }
    }
    EXPECT_GE(files, 3);  // about 8 MiB of lines in 1 MiB files
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
  }));
}

TEST(Logger, LogFileIsNotOpenedThroughASymbolicLink) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        std::string("logger.destination: ") + kLog + "\n");
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(0, symlink("/var/ostrel/target", kLog));
    torvic::Props();
    ZOLT_LOGN("daemon.main", torvic::Logger::ERROR, "must not reach the link's target");
    struct stat st;
    EXPECT_NE(0, stat("/var/ostrel/target", &st));
  }));
}

}  // namespace
