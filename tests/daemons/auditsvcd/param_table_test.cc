// The parameter tables, the two obfuscation checks, and the configuration
// check: what it reports, when it skips an unchanged file, a forced check
// after a reload, long items and a missing file.
#include "daemons/auditsvcd/param_table.h"

#include <gtest/gtest.h>
#include <regex.h>
#include <sys/time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/scheduler.h"
#include "harness/isolated.h"
#include "tests/daemons/auditsvcd/log_lines.h"
#include "tests/lib/ravlo/ravlo_fixture.h"
#include "zolt/clock.h"

namespace {

const time_t kStart = 1700000000;

TEST(ParamTable, TablesHoldEveryKeyOnceWithTwoChecks) {
  ASSERT_EQ(zolt_param_size, 17);
  ASSERT_EQ(qvm_param_size, 160);
  EXPECT_STREQ(zolt_param_list[0].key, "logger.openlog");
  EXPECT_STREQ(zolt_param_list[16].key, "auditlevel.logdest");
  EXPECT_STREQ(qvm_param_list[0].key, "swrap.maxExecDepth");
  EXPECT_STREQ(qvm_param_list[159].key, "skyagent.socket.path");
  std::set<std::string> keys;
  int checks = 0;
  for (const ParamRecord* t : {zolt_param_list, qvm_param_list})
    for (int i = 0; i < (t == zolt_param_list ? zolt_param_size : qvm_param_size); ++i) {
      EXPECT_TRUE(keys.insert(t[i].key).second) << t[i].key;
      checks += t[i].check != nullptr;
    }
  EXPECT_EQ(checks, 2);
  struct Row {
    const char* key;
    const char* identifier;
    ParamType type;
    int intDefault;
    const char* textDefault;
  } rows[] = {{"log", "ZOLT_ROOT_LOGGER_NAME", PARAM_STRING, 0, "INFO"},
              {"lang_setting", "CODEPAGE_USER", PARAM_STRING, 0, "utf8"},
              {"auditsvcd.timer.nudge", "AUDITSVCD_TIMER_NUDGE", PARAM_INT, 5, ""},
              {"autofix.nss.conf", "AUTOFIX_NSS_CONF", PARAM_BOOL, 1, ""},
              {"spool.diskspace.min", "SPOOL_DISKSPACE_MIN", PARAM_STRING, 0, "10"},
              {"selinux.lib.path", "SELINUX_LIB_PATH", PARAM_LIST, 0,
               "/lib, /lib64, /lib/i386-linux-gnu, /lib/x86_64-linux-gnu"},
              {"swrap.obfuscate.pattern", "SWRAP_OBFUSCATE_PATTERN", PARAM_LIST, 0, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const ParamRecord* found = nullptr;
    for (const ParamRecord* t : {zolt_param_list, qvm_param_list})
      for (int i = 0; i < (t == zolt_param_list ? zolt_param_size : qvm_param_size); ++i)
        if (std::string(t[i].key) == r.key) found = &t[i];
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->identifier, r.identifier);
    EXPECT_EQ(found->type, r.type);
    EXPECT_EQ(found->intDefault, r.intDefault);
    EXPECT_STREQ(found->textDefault, r.textDefault);
  }
}

TEST(ParamTable, ObfuscationChecks) {
  regex_t probe;
  int paren = regcomp(&probe, "(abc", REG_EXTENDED);
  ASSERT_NE(paren, 0);
  struct Case {
    ParamSyntaxCheck check;
    const char* value;
    int rc;
    std::string reason;
  } cases[] = {
      {swrapObfuscateRegexSyntaxCheck, "[0-9]{4}-[0-9]{4}", 0, ""},
      {swrapObfuscateRegexSyntaxCheck, "", 0, ""},
      {swrapObfuscateRegexSyntaxCheck, "(abc", paren,
       "Regex compilation failure (error " + std::to_string(paren) + ")"},
      {swrapObfuscatePatternSyntaxCheck, "dd-dd", 0, ""},
      {swrapObfuscatePatternSyntaxCheck, "(DDD) aaa_nnn, s.A", 0, ""},
      {swrapObfuscatePatternSyntaxCheck, "", 0, ""},
      {swrapObfuscatePatternSyntaxCheck, "dd/dd", 1,
       "Pattern contain invalid character /. This pattern will be ignored."},
      {swrapObfuscatePatternSyntaxCheck, "ddx", 1,
       "Pattern contain invalid character x. This pattern will be ignored."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char reason[PARAM_VALUE_SIZE] = "";
    EXPECT_EQ(c.check(c.value, reason, sizeof reason), c.rc);
    EXPECT_EQ(reason, c.reason);
  }
}

// The check on an injected clock over a configuration in an isolated
// namespace; the file's modification time is set by hand.
void WithConf(const std::string& conf, const std::function<void(time_t&)>& body) {
  harness::Isolated iso;
  iso.systemDirs().file("/etc/pellum/pellum.conf", logtest::Settings() + conf);
  EXPECT_TRUE(iso.run([&] {
    logtest::Reload();
    time_t now = kStart;
    zolt::SetClock([&now] { return now; });
    body(now);
    zolt::SetClock(nullptr);
  }));
}

void SetModified(time_t when) {
  timeval tv[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(zolt::PELLUM_CONF_PATH, tv), 0);
}

const char* const kPatternWarn =
    "Syntax error found for parameter swrap.obfuscate.pattern with value dd/dd. Pattern contain "
    "invalid character /. This pattern will be ignored.";
const char* const kSkip = "Config file has not changed since last check. Skipping.";

TEST(PropertiesCheck, ReportsBadItemsOnceUntilTheFileChangesOrACheckIsForced) {
  ISOLATED_OR_SKIP();
  WithConf("swrap.obfuscate.pattern=dd-dd, dd/dd\nswrap.obfuscate.regex=(abc\n", [](time_t& now) {
    zolt::LoggerPtr lg = zolt::getLogger("qvm.auditsvcd", false);
    SetModified(kStart - 100);
    gPropsCheck = 1;
    propertiesCheck(lg, false);
    EXPECT_EQ(gPropsCheck, 0);
    EXPECT_EQ(logtest::Lines(kPatternWarn), 1);
    EXPECT_EQ(logtest::Lines("Syntax error found for parameter swrap.obfuscate.pattern with value "
                             "dd-dd"),
              0);
    EXPECT_EQ(logtest::Lines("Syntax error found for parameter swrap.obfuscate.regex with value "
                             "(abc. Regex compilation failure (error "),
              1);
    now += 5;
    propertiesCheck(lg, false);
    EXPECT_EQ(logtest::Lines(kSkip), 1);
    EXPECT_EQ(logtest::Lines(kPatternWarn), 1);
    // Modified in the second of the last check: examined again.
    SetModified(kStart);
    now += 5;
    propertiesCheck(lg, false);
    EXPECT_EQ(logtest::Lines(kPatternWarn), 2);
    now += 5;
    propertiesCheck(lg, false);
    EXPECT_EQ(logtest::Lines(kSkip), 2);
    propertiesCheck(lg, true);
    EXPECT_EQ(logtest::Lines(kPatternWarn), 3);
  });
}

TEST(PropertiesCheck, LongItemsAreTestedCutAndAMissingFileOnlyLogs) {
  ISOLATED_OR_SKIP();
  // A configuration line cannot hold such an item: the list comes from a file.
  WithConf("swrap.obfuscate.pattern=file:/etc/pellum/patterns\n", [](time_t& now) {
    ravlotest::Spit("/etc/pellum/patterns", std::string(1030, 'd') + "/\ndd:dd\n");
    zolt::LoggerPtr lg = zolt::getLogger("qvm.auditsvcd", false);
    propertiesCheck(lg, false);
    EXPECT_EQ(logtest::Lines("Parameter swrap.obfuscate.pattern has value with length larger "
                             "than 1024. Checking may not be complete."),
              1);
    // The slash lies beyond the first 1023 characters: the cut item passes.
    EXPECT_EQ(logtest::Lines("with value ddd"), 0);
    EXPECT_EQ(logtest::Lines("Pattern contain invalid character :."), 1);
    ASSERT_EQ(unlink(zolt::PELLUM_CONF_PATH), 0);
    for (int i = 0; i < 2; ++i) {
      now += 5;
      propertiesCheck(lg, false);
    }
    EXPECT_EQ(logtest::Lines("Problem to access config file /etc/pellum/pellum.conf. (No such "
                             "file or directory)"),
              2);
  });
}

// A reload forces the check that the scheduler runs every 5 seconds: the
// warning follows within 5 seconds although the file did not change.
TEST(PropertiesCheck, TheSchedulerWarnsWithinFiveSecondsOfAReload) {
  ISOLATED_OR_SKIP();
  WithConf("swrap.obfuscate.regex=a(b\nauditsvcd.timer.reconnect=0\n", [](time_t& now) {
    SetModified(kStart - 100);
    Varmont::SchedulerTasks t;
    for (auto* task : {&t.reap, &t.nudge, &t.sendActiveList, &t.checkDiskSpace, &t.checkMemUsage,
                       &t.checkFdUsage, &t.checkCpuUsage, &t.reconnect, &t.resumePausedSpools,
                       &t.flushDb, &t.updateAgentStatus, &t.monitorNssConf, &t.clearExpiredPvx,
                       &t.startEvent})
      *task = [] {};
    t.verifyCollector = [](bool) {};
    zolt::LoggerPtr lg = zolt::getLogger("qvm.auditsvcd", false);
    t.propertiesCheck = [lg] { propertiesCheck(lg, gPropsCheck != 0); };
    Varmont::Scheduler s(t);
    const char* warn = "Syntax error found for parameter swrap.obfuscate.regex with value a(b.";
    for (now = kStart + 1; now <= kStart + 20; ++now) s.turn();
    EXPECT_EQ(logtest::Lines(warn), 1);
    gPropsCheck = 1;  // what the reload handler does
    time_t reloaded = now;
    while (logtest::Lines(warn) == 1 && now < reloaded + 10) s.turn(), ++now;
    EXPECT_EQ(logtest::Lines(warn), 2);
    EXPECT_LE(now - reloaded, 5);
  });
}

}  // namespace
