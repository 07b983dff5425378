// Log output: the log file (format, rotation, modes, settings), the writer
// thread, syslog for non-root processes, and the memory log.
#include "zolt/log_output.h"

#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/zolt/core_fixture.h"
#include "harness/tempdir.h"
#include "zolt/log.h"
#include "zolt/properties.h"

namespace {

const char* const kLog = "/var/pellum/pellum.log";

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

long long SizeOf(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string Slurp(const std::string& path) {
  try {
    return harness::ReadFile(path);
  } catch (const std::exception&) {
    return "";
  }
}

bool Matches(const std::string& text, const char* pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return ok;
}

#define LOGAT(NAME, LEVEL, ...) ZOLT_LOGN(NAME, zolt::Logger::LEVEL, __VA_ARGS__)

TEST(LogFile, RotatesWithBackupsAndReloadChangesLevels) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf(std::string("log=DEBUG\nlog.util=WARN\nlogger.destination=") +
                                     kLog + "\nlogger.file.maxsize=1\nlogger.file.maxcount=2\n",
                                 [] {
    zolt::Props();  // as every program does first
    std::string pad(400, 'p');
    long long written = 0;
    int n = 0;
    while (written < 3LL << 20) {
      LOGAT("qvm.test", DEBUG, "line %d %s", n, pad.c_str());
      LOGAT("util.runqueue", INFO, "hidden %d", n);
      LOGAT("util.runqueue", DEBUG, "hidden %d", n);
      LOGAT("util.runqueue", WARN, "shown %d", n);
      written += 490 + 90;  // both lines with their prefixes
      ++n;
    }
    EXPECT_TRUE(Exists(kLog));
    EXPECT_TRUE(Exists(std::string(kLog) + ".1"));
    EXPECT_TRUE(Exists(std::string(kLog) + ".2"));
    EXPECT_FALSE(Exists(std::string(kLog) + ".3"));
    for (const char* suffix : {"", ".1", ".2"}) {
      std::string path = std::string(kLog) + suffix;
      SCOPED_TRACE(path);
      // Rotation is checked every 10 lines: a file ends within those of 1 MiB.
      EXPECT_LE(SizeOf(path), (1LL << 20) + 10 * 1100);
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      std::vector<std::string> lines = Lines(path);
      ASSERT_FALSE(lines.empty());
      for (const std::string& l : lines) {
        ASSERT_TRUE(Matches(l,
                            "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4} "
                            "[^ .]+ zolt_tests\\[[0-9]+\\]: (DEBUG qvm\\.test line [0-9]+ p+|WARN  "
                            "util\\.runqueue shown [0-9]+)$"))
            << l;
      }
    }
    // Edit the file and reload: the new levels count at once.
    std::ofstream("/etc/pellum/pellum.conf")
        << "log=WARN\nlog.util=DEBUG\nlogger.destination=" << kLog
        << "\nlogger.file.maxsize=1\nlogger.file.maxcount=2\nlogger.file.flush.frequency=1\n";
    zolt::Props(false, true);
    EXPECT_TRUE(zolt::getLogger("util.runqueue", false)->isLevelEnabled(zolt::Logger::DEBUG));
    EXPECT_FALSE(zolt::getLogger("qvm.test", false)->isLevelEnabled(zolt::Logger::INFO));
    LOGAT("util.runqueue", DEBUG, "after reload");
    LOGAT("qvm.test", INFO, "suppressed after reload");
    std::string log = Slurp(kLog);
    EXPECT_NE(log.find("DEBUG util.runqueue after reload\n"), std::string::npos);
    EXPECT_EQ(log.find("suppressed after reload"), std::string::npos);
  }));
}

TEST(LogFile, Settings) {
  ISOLATED_OR_SKIP();
  const struct {
    const char* conf;
    long long maxSize;
    int maxCount;
    int frequency;
  } cases[] = {
      {"", 512LL << 20, 5, 10},
      {"logger.file.maxsize=2048\n", 2048LL << 20, 5, 10},
      {"logger.file.maxsize=4096\nlogger.file.maxcount=-3\n", 4096LL << 20, 5, 10},
      {"logger.file.maxsize=0\n", 512LL << 20, 5, 10},
      {"logger.file.maxsize=-7\n", 512LL << 20, 5, 10},
      {"logger.file.maxsize=junk\nlogger.file.maxcount=0\n", 512LL << 20, 0, 10},
      {"logger.file.flush.frequency=1\n", 512LL << 20, 5, 1},
      {"logger.file.flush.frequency=0\n", 512LL << 20, 5, 0},
      {"logger.file.flush.frequency=1000\n", 512LL << 20, 5, 512},
      {"logger.file.flush.frequency=-4\n", 512LL << 20, 5, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    EXPECT_TRUE(coretest::WithConf(std::string("logger.destination=") + kLog + "\n" + c.conf,
                                   [&c] {
      LOGAT("x", WARN, "first");
      zolt::FileLogging& f = zolt::TheFileLogging();
      EXPECT_TRUE(f.isOpened());
      EXPECT_EQ(f.maxSize(), c.maxSize);
      EXPECT_EQ(f.maxCount(), c.maxCount);
      EXPECT_EQ(f.flushFrequency(), c.frequency);
      for (int i = 0; i < 600; ++i) LOGAT("x", WARN, "line %d", i);
      EXPECT_FALSE(Exists(std::string(kLog) + ".1"));  // far below any maximum
    }));
  }
}

TEST(LogFile, BadValueIsWarnedAboutInTheLog) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf(std::string("log=verbose\nlog.a=loud\nlogger.destination=") +
                                     kLog + "\nlogger.file.maxsize=-1\n"
                                     "logger.file.flush.frequency=1\n"
                                     "a line that is no setting\n"
                                     "log.long=" + std::string(5000, 'L') + "\n"
                                     "=nokey\n",
                                 [] {
    zolt::Props();
    LOGAT("x", INFO, "still logging");
    std::string log = Slurp(kLog);
    EXPECT_NE(log.find("WARN  com.quorvane.logger Illegal value for property 'log': 'verbose'. "
                       "Using 'INFO'.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Illegal log level. Property: 'log.a', value: 'loud'"),
              std::string::npos);
    EXPECT_NE(log.find("Illegal value for property 'logger.file.maxsize'"), std::string::npos);
    EXPECT_NE(log.find("INFO  x still logging\n"), std::string::npos);
  }));
}

TEST(LogFile, NeverThroughASymlinkAndNeverOpenToOthers) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("logger.destination=/var/pellum/link.log\n", [] {
    std::ofstream("/var/pellum/target") << "precious\n";
    ASSERT_EQ(symlink("/var/pellum/target", "/var/pellum/link.log"), 0);
    LOGAT("x", WARN, "must not reach the target");
    EXPECT_FALSE(zolt::TheFileLogging().isOpened());
    EXPECT_EQ(Slurp("/var/pellum/target"), "precious\n");
  }));
  EXPECT_TRUE(coretest::WithConf(std::string("logger.destination=") + kLog + "\n", [] {
    std::ofstream(kLog) << "old line\n";
    ASSERT_EQ(chmod(kLog, 0666), 0);
    LOGAT("x", WARN, "appended");
    struct stat st;
    ASSERT_EQ(stat(kLog, &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);
    EXPECT_EQ(st.st_mode & 0022, 0u);
  }));
}

TEST(LogFile, CountZeroNeverRenamesAndZipNamesRotate) {
  ISOLATED_OR_SKIP();
  std::string pad(900, 'z');
  EXPECT_TRUE(coretest::WithConf(std::string("logger.destination=") + kLog +
                                     "\nlogger.file.maxsize=1\nlogger.file.maxcount=0\n",
                                 [&pad] {
    for (int i = 0; i < 2500; ++i) LOGAT("x", WARN, "%s", pad.c_str());
    EXPECT_GT(SizeOf(kLog), 2LL << 20);
    EXPECT_FALSE(Exists(std::string(kLog) + ".1"));
  }));
  EXPECT_TRUE(coretest::WithConf(std::string("logger.destination=") + kLog +
                                     "\nlogger.file.maxsize=1\nlogger.file.maxcount=2\n"
                                     "logger.file.zip.backup=true\n",
                                 [&pad] {
    for (int i = 0; i < 4000; ++i) LOGAT("x", WARN, "%d %s", i, pad.c_str());
    EXPECT_TRUE(Exists(std::string(kLog) + ".1.gz"));
    EXPECT_TRUE(Exists(std::string(kLog) + ".2.gz"));
    EXPECT_FALSE(Exists(std::string(kLog) + ".3.gz"));
    EXPECT_FALSE(Exists(std::string(kLog) + ".1"));
    // The oldest backup holds older lines than the newer one.
    std::string oldest = Lines(std::string(kLog) + ".2.gz").front();
    std::string newer = Lines(std::string(kLog) + ".1.gz").front();
    auto num = [](const std::string& l) {
      return std::stoi(l.substr(l.find("WARN  x ") + 8));
    };
    EXPECT_LT(num(oldest), num(newer));
  }));
}

TEST(LogFile, AnotherProcessRotatedAlready) {
  ISOLATED_OR_SKIP();
  std::string pad(900, 'r');
  EXPECT_TRUE(coretest::WithConf(std::string("logger.destination=") + kLog +
                                     "\nlogger.file.maxsize=1\nlogger.file.maxcount=3\n",
                                 [&pad] {
    for (int i = 0; i < 1100; ++i) LOGAT("x", WARN, "%s", pad.c_str());
    ASSERT_TRUE(Exists(std::string(kLog) + ".1"));
    // Simulate the other process: it moves the big file away first.
    for (int i = 0; i < 1000; ++i) LOGAT("x", WARN, "%s", pad.c_str());
    ASSERT_EQ(rename(kLog, "/var/pellum/moved"), 0);
    std::ofstream(kLog).flush();
    for (int i = 0; i < 200; ++i) LOGAT("x", WARN, "%s", pad.c_str());
    EXPECT_FALSE(Exists(std::string(kLog) + ".2"));
  }));
}

TEST(LogWriter, StopWritesEveryQueuedLineInOrder) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf(std::string("logger.destination=") + kLog +
                                     "\nlogger.file.flush.frequency=512\n",
                                 [] {
    zolt::LoggerPtr own = zolt::getLogger(zolt::MY_LOG_NAME, false);
    zolt::Logger::startThread(own);
    for (int i = 0; i < 100; ++i) LOGAT("w", WARN, "queued %d", i);
    zolt::Logger::stopThread(own);
    LOGAT("w", WARN, "direct");
    zolt::TheFileLogging().close();
    std::vector<std::string> lines = Lines(kLog);
    std::vector<std::string> ours;
    for (const std::string& l : lines)
      if (l.find(" w ") != std::string::npos) ours.push_back(l.substr(l.find("]: ") + 3));
    ASSERT_EQ(ours.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ours[i], "WARN  w queued " + std::to_string(i));
    EXPECT_EQ(ours[100], "WARN  w direct");
  }));
}

TEST(LogWriter, QueueDisabledWritesAtOnce) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf(std::string("logger.destination=") + kLog +
                                     "\nlogger.queue.size=0\nlogger.file.flush.frequency=1\n",
                                 [] {
    zolt::LoggerPtr own = zolt::getLogger(zolt::MY_LOG_NAME, false);
    zolt::Logger::startThread(own);
    LOGAT("w", WARN, "at once");
    std::string log = Slurp(kLog);
    EXPECT_NE(log.find("LogQueue disabled.  Recommended for debugging only."),
              std::string::npos);
    EXPECT_NE(log.find("WARN  w at once"), std::string::npos);
    zolt::Logger::stopThread(own);
  }));
}

TEST(LogFile, BufferedLinesAreWrittenAtExit) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf(std::string("logger.destination=") + kLog +
                                     "\nlogger.file.flush.frequency=100\n",
                                 [] {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 3; ++i) LOGAT("x", WARN, "buffered %d", i);
      exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string log = Slurp(kLog);
    for (int i = 0; i < 3; ++i)
      EXPECT_NE(log.find("WARN  x buffered " + std::to_string(i) + "\n"), std::string::npos)
          << log;
  }));
}

TEST(LogPrefix, Format) {
  char buf[512];
  int n = zolt::BuildMessagePrefix(buf, sizeof buf, "_cbuf ");
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  EXPECT_TRUE(Matches(buf,
                      "^_cbuf [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [-+][0-9]{4} [^ .]+ "
                      "zolt_tests\\[[0-9]+\\]: $"))
      << buf;
  char small[10];
  EXPECT_EQ(zolt::BuildMessagePrefix(small, sizeof small, ""), 10);
  EXPECT_EQ(strlen(small), 9u);
}

TEST(MemoryLog, InactiveUnlessActivatedAndRingWraps) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("logger.memory.enabled=true\nlogger.memory.bufsize=5\n", [] {
    zolt::Props();
    auto cb = zolt::CircularBuffer::GetCircularBuffer();
    EXPECT_FALSE(cb->isEnabled());
    zolt::Logger::SetBufferActive(true);
    zolt::Props(false, true);
    ASSERT_TRUE(cb->isEnabled());
    EXPECT_EQ(cb->size(), 10240u);
    std::string pad(300, 'm');
    for (int i = 0; i < 100; ++i) LOGAT("mem", WARN, "%d %s", i, pad.c_str());
    std::string ring(cb->ring(), cb->size());
    EXPECT_NE(ring.find("WARN  mem 99 " + pad + "\n_cbuf_END__\n"), std::string::npos);
    EXPECT_EQ(ring.find("WARN  mem 0 "), std::string::npos);
    EXPECT_EQ(ring.find("_cbuf_END__"), ring.rfind("_cbuf_END__"));
    EXPECT_EQ(ring.compare(0, 6, "_cbuf "), 0);
  }));
}

}  // namespace
