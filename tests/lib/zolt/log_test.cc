// Named loggers: the hierarchy, inheritance and reconfiguration, the line text,
// hex dumps and the end of the logging system.
#include "zolt/log.h"

#include <stdarg.h>
#include <syslog.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/zolt/core_fixture.h"
#include "harness/tempdir.h"
#include "zolt/properties.h"
#include "zolt/thread.h"

namespace {

std::string Line(int level, const std::string& name, int show, const char* file, int line,
                 const char* fn, const char* fmt, ...) {
  zolt::LineAccumulator acc;
  va_list args;
  va_start(args, fmt);
  zolt::GenerateMsg(acc, level, name, show, file, line, fn, fmt, args);
  va_end(args);
  return acc.text();
}

TEST(LogLine, Layouts) {
  const struct {
    int level;
    const char* thread;
    const char* name;
    int show;
    const char* expected;
  } cases[] = {
      {zolt::Logger::DEBUG, "worker", "util.runqueue", 7,
       "DEBUG <worker> util.runqueue \"runqueue.cpp:116:doDeDup()\" removed duplicate request x"},
      {zolt::Logger::INFO, nullptr, "util.runqueue", 0, "INFO  util.runqueue removed duplicate request x"},
      {zolt::Logger::INFO, nullptr, "util.runqueue", 5,
       "INFO  util.runqueue \"runqueue.cpp:doDeDup()\" removed duplicate request x"},
      {zolt::Logger::INFO, nullptr, "util.runqueue", 4,
       "INFO  util.runqueue \"doDeDup()\" removed duplicate request x"},
      {zolt::Logger::INFO, nullptr, "util.runqueue", 3,
       "INFO  util.runqueue \"runqueue.cpp:116\" removed duplicate request x"},
      {zolt::Logger::INFO, nullptr, "util.runqueue", 2, "INFO  util.runqueue removed duplicate request x"},
      {zolt::Logger::WARN, nullptr, "client", 0, "WARN  removed duplicate request x"},
      {zolt::Logger::WARN, nullptr, "client.sub", 0, "WARN  removed duplicate request x"},
      {zolt::Logger::WARN, nullptr, "clientele", 0, "WARN  clientele removed duplicate request x"},
      {zolt::Logger::DISABLED, nullptr, "a", 0, "DISAB a removed duplicate request x"},
      {8, nullptr, "a", 0, "      a removed duplicate request x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    zolt::Logger::SetThreadName(c.thread);
    EXPECT_EQ(Line(c.level, c.name, c.show, "/build/src/runqueue.cpp", 116, "doDeDup",
                   "removed duplicate request %s", "x"),
              c.expected);
  }
  zolt::Logger::SetThreadName(nullptr);
}

TEST(LogLine, LongMessageIsCutAt1023) {
  std::string big(3000, 'y');
  std::string line = Line(zolt::Logger::INFO, "n", 0, "", 0, "", "%s", big.c_str());
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.compare(0, 8, "INFO  n "), 0);
}

TEST(LogLine, ThreadNames) {
  EXPECT_EQ(zolt::GetThreadName(), nullptr);
  EXPECT_EQ(zolt::Logger::SetThreadName("one"), "");
  EXPECT_STREQ(zolt::GetThreadName(), "one");
  EXPECT_EQ(zolt::Logger::SetThreadName("two"), "one");
  std::thread([] { EXPECT_EQ(zolt::GetThreadName(), nullptr); }).join();
  EXPECT_EQ(zolt::Logger::SetThreadName(nullptr), "two");
  EXPECT_EQ(zolt::GetThreadName(), nullptr);
}

TEST(LogTables, LevelsAndFacilities) {
  const struct {
    const char* text;
    int level;
  } levels[] = {{"info", 3}, {"Info", 3}, {"INFO", 3}, {"", 3},   {"trace", 0},
                {"DIAG", 2}, {"fatal", 6}, {"disabled", 7}, {"verbose", -1}, {"WARNING", -1}};
  for (const auto& c : levels) EXPECT_EQ(zolt::TextToLevel(c.text), c.level) << c.text;
  EXPECT_STREQ(zolt::LevelToText(4), "WARN");
  EXPECT_STREQ(zolt::LevelToText(8), "");
  EXPECT_STREQ(zolt::LevelToText(-1), "");
  EXPECT_EQ(zolt::LogLevelToSyslogPriority(zolt::Logger::FATAL), LOG_EMERG);
  EXPECT_EQ(zolt::LogLevelToSyslogPriority(zolt::Logger::WARN), LOG_WARNING);
  EXPECT_EQ(zolt::TextToFacility("AUTH"), LOG_AUTH);
  EXPECT_EQ(zolt::TextToFacility("audit"), LOG_AUTH);
  EXPECT_EQ(zolt::TextToFacility("local7"), LOG_LOCAL7);
  EXPECT_EQ(zolt::TextToFacility("nonesuch"), -1);
  EXPECT_EQ(zolt::MakeParentName("a.b.c"), "a.b");
  EXPECT_EQ(zolt::MakeParentName("abc"), "");
}

// Level tests need the process-wide settings: they run in a namespace.
TEST(Logger, HierarchyIsCreatedOnceWithParents) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    zolt::LoggerPtr c = zolt::Logger::GetLogger("a.b.c");
    ASSERT_TRUE(c);
    zolt::LoggerPtr b = zolt::Logger::GetLogger("a.b");
    zolt::LoggerPtr a = zolt::Logger::GetLogger("a");
    zolt::LoggerPtr root = zolt::Logger::GetLogger("");
    EXPECT_EQ(c->getParent(), b);
    EXPECT_EQ(b->getParent(), a);
    EXPECT_EQ(a->getParent(), root);
    EXPECT_FALSE(root->getParent());
    EXPECT_EQ(zolt::Logger::GetLogger("a.b.c"), c);
    EXPECT_EQ(zolt::getLogger("a.b.c", false), c);
    zolt::LoggerPtr d = zolt::getLogger("x", true);
    EXPECT_EQ(d->getName(), "diag.x");
    EXPECT_EQ(d->getDisplayName(), "x");
    EXPECT_EQ(d->getParent()->getName(), "diag");
  }));
}

struct LevelCase {
  const char* logger;
  int level;
  bool enabled;
};

void ExpectLevels(const std::vector<LevelCase>& cases) {
  for (const LevelCase& c : cases) {
    zolt::LoggerPtr lg = zolt::getLogger(c.logger, false);
    ASSERT_TRUE(lg);
    EXPECT_EQ(lg->isLevelEnabled(c.level), c.enabled)
        << c.logger << " at " << zolt::LevelToText(c.level);
  }
}

TEST(Logger, InheritanceFromTheFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("log=DEBUG\nlog.util=WARN\nlog.Qvm=ERROR\nlog.client=ERROR\n", [] {
    zolt::Props();
    ExpectLevels({{"util.runqueue", zolt::Logger::WARN, true},
                  {"util.runqueue", zolt::Logger::INFO, false},
                  {"util", zolt::Logger::INFO, false},
                  {"qvm.swrap", zolt::Logger::DEBUG, true},
                  {"qvm.swrap", zolt::Logger::TRACE, false},
                  {"Qvm", zolt::Logger::WARN, false},
                  {"client", zolt::Logger::TRACE, true},
                  {"client.x", zolt::Logger::TRACE, true}});
  }));
}

// Reconfigure from an in-memory properties object.
void Apply(std::initializer_list<std::pair<const char*, const char*>> kv) {
  zolt::Properties p(false, false, true);
  for (const auto& e : kv) p.setProperty(e.first, e.second);
  zolt::Logger::ReconfigureLevels(p);
}

TEST(Logger, ReconfigurationResetsAndDefaults) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    Apply({{"log", "WARN"}, {"log.a.b", "TRACE"}});
    ExpectLevels({{"a.b.c", zolt::Logger::TRACE, true}, {"a", zolt::Logger::INFO, false}});
    // The key is gone: a.b falls back to its parent at once.
    Apply({{"log", "WARN"}});
    ExpectLevels({{"a.b.c", zolt::Logger::INFO, false}, {"a.b", zolt::Logger::WARN, true}});
    // Bad and odd values: defaults, never a crash.
    std::string huge(100000, 'Z');
    Apply({{"log", "verbose"},
           {"log.", "DEBUG"},
           {"log.x", huge.c_str()},
           {"log.y", ""},
           {"logger.facility.", "auth"},
           {"logger.facility.*", "nonesuch"},
           {"logger.facility.f", huge.c_str()},
           {"logger.showmore", huge.c_str()},
           {"logger.showmore.s", "abc"}});
    ExpectLevels({{"x", zolt::Logger::INFO, true},
                  {"x", zolt::Logger::DIAG, false},
                  {"y", zolt::Logger::INFO, true},
                  {"y", zolt::Logger::DIAG, false}});
    EXPECT_EQ(zolt::Logger::GetLogger("")->getFacility(), LOG_AUTH);
    EXPECT_EQ(zolt::Logger::GetLogger("s")->getShowMore(), 0);
    // An empty "log" is INFO.
    Apply({{"log", ""}, {"logger.facility.*", "local3"}, {"logger.facility.q", "audit"}});
    ExpectLevels({{"z", zolt::Logger::INFO, true}, {"z", zolt::Logger::DIAG, false}});
    EXPECT_EQ(zolt::getLogger("z", false)->getEffectiveFacility(), LOG_LOCAL3);
    EXPECT_EQ(zolt::getLogger("q.r", false)->getEffectiveFacility(), LOG_AUTH);
  }));
}

TEST(Logger, ShowMoreFlags) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    Apply({{"logger.showmore", "7"}, {"logger.showmore.q", "2"}, {"logger.showmore.e", ""}});
    EXPECT_EQ(zolt::getLogger("other", false)->getShowMore(), 7);
    EXPECT_EQ(zolt::getLogger("q.r", false)->getShowMore(), 2);
    EXPECT_EQ(zolt::getLogger("e", false)->getShowMore(), 7);
    Apply({{"logger.showmore", "-1"}});
    EXPECT_EQ(zolt::getLogger("q.r", false)->getShowMore(), 0);
  }));
}

// A reconfiguration on one thread must not leave another thread's loggers
// with a level they saw while it ran.
TEST(Logger, NoStaleLevelAfterConcurrentReloads) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    zolt::Thread keepTablesPrivate;  // threads active: per-thread tables in use
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
      readers.emplace_back([&stop, i] {
        zolt::LoggerPtr lg = zolt::getLogger("r.x" + std::to_string(i), false);
        while (!stop) (void)lg->isLevelEnabled(zolt::Logger::DEBUG);
      });
    for (int n = 0; n < 300; ++n) Apply({{"log", "DEBUG"}});
    stop = true;
    for (auto& t : readers) t.join();
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(zolt::getLogger("r.x" + std::to_string(i), false)
                      ->isLevelEnabled(zolt::Logger::DEBUG));
  }));
}

TEST(Logger, HandlesAfterCloseAreHarmless) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("log=TRACE\n", [] {
    zolt::LoggerPtr held = zolt::getLogger("held", false);
    ASSERT_TRUE(held->isLevelEnabled(zolt::Logger::INFO));
    zolt::Logger::close();
    EXPECT_FALSE(zolt::Logger::GetLogger("held"));
    EXPECT_FALSE(zolt::Logger::GetLogger("other"));
    EXPECT_FALSE(zolt::getLogger("other", false));
    EXPECT_FALSE(held->isLevelEnabled(zolt::Logger::FATAL));
    held->log(zolt::Logger::FATAL, __FILE__, __LINE__, __func__, "after close %d", 1);
    held->logSysErr(zolt::Logger::FATAL, 2, __FILE__, __LINE__, __func__, "after close");
    held->hexData(zolt::Logger::FATAL, "t", "abc", 3);
    zolt::Properties p(false, false, true);
    zolt::Logger::ReconfigureLevels(p);  // does nothing once closed
  }));
}

TEST(Logger, LinesAndHexDumpInTheFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf(
      "logger.destination=/var/pellum/t.log\nlogger.file.flush.frequency=1\nlog=TRACE\n", [] {
        zolt::LoggerPtr lg = zolt::getLogger("hex.test", false);
        unsigned char bytes[20];
        for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
        bytes[0] = 0x01;
        bytes[1] = 0x90;
        lg->hexData(zolt::Logger::INFO, "title", bytes, sizeof bytes);
        lg->logSysErr(zolt::Logger::ERROR, ENOENT, __FILE__, __LINE__, __func__, "open %s",
                      "/x");
        std::string log = harness::ReadFile("/var/pellum/t.log");
        EXPECT_NE(log.find("INFO  hex.test title\n"), std::string::npos) << log;
        std::string full =
            "01 90 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ..CDEFGHIJKLMNOP \n";
        std::string part =
            "51 52 53 54                                       QRST \n";
        EXPECT_NE(log.find("INFO  hex.test " + full), std::string::npos) << log;
        EXPECT_NE(log.find("INFO  hex.test " + part), std::string::npos) << log;
        EXPECT_NE(log.find("ERROR hex.test open /x: No such file or directory\n"),
                  std::string::npos)
            << log;
      }));
}

}  // namespace
