// Settings of "/etc/ostrel/ostrel.conf": typed getters, reload, bad input,
// and persisted "kset." settings, each case in a private namespace.
#include "platform/libmirx/props.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/torvic_setting.h"

namespace {

const char* const kLog = "/var/ostrel/test.log";

bool WithConf(const std::string& conf, const std::function<void()>& body,
              const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, conf, 0644);
  for (const auto& f : extra) iso.file(f.first, f.second, 0644);
  return iso.run(body);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Props, TypedGettersTable) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(WithConf(
      "num: 42\nneg = -7\nbig: 4000000000\nyes: true\nno: NO\nwords: maybe\n"
      "secs: 90\nmins: 2m\nhours: 3h\ndays: 1d\nlist: a, b c\n"
      "idlinkd.clients.socket2: /var/ostrel/daemon2\n",
      [] {
        torvic::Properties& p = torvic::Props();
        ASSERT_TRUE(p.isLoaded());
        struct IntCase { const char* key; int def; int want; } ints[] = {
            {"num", 0, 42}, {"neg", 0, -7}, {"missing", 5, 5}};
        for (const auto& c : ints) EXPECT_EQ(c.want, p.getInt(c.key, c.def)) << c.key;
        EXPECT_EQ(4000000000u, p.getUInt("big", 1));
        struct BoolCase { const char* key; bool def; bool want; } bools[] = {
            {"yes", false, true}, {"no", true, false}, {"words", true, true},
            {"words", false, false}, {"missing", true, true}};
        for (const auto& c : bools) EXPECT_EQ(c.want, p.getBool(c.key, c.def)) << c.key;
        struct TimeCase { const char* key; char unit; unsigned def; long want; } times[] = {
            {"secs", 's', 1, 90},     {"secs", 'm', 1, 90 * 60}, {"mins", 's', 1, 120},
            {"hours", 's', 1, 10800}, {"days", 'h', 1, 86400},   {"missing", 'm', 30, 1800},
            {"missing", 'h', 1, 3600}, {"missing", 's', 0, 0}};
        for (const auto& c : times)
          EXPECT_EQ(c.want, p.getTime(c.key, c.unit, c.def)) << c.key << " " << c.unit;
        auto list = p.getValueList("list", "");
        EXPECT_EQ((std::list<std::string>{"a", "b", "c"}), *list);
        EXPECT_EQ("/var/ostrel/daemon2", p.getProperty(torvic::PN::TORVICD_SOCKET2));
        EXPECT_EQ("dflt", p.getProperty("missing", "dflt"));
        // Case does not matter in keys.
        EXPECT_EQ(42, p.getInt("NUM", 0));
      }));
}

TEST(Props, MissingFileGivesDefaultsAndReloadPicksUpChanges) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  EXPECT_TRUE(iso.systemDirs().run([] {
    torvic::Properties& p = torvic::Props();
    EXPECT_FALSE(p.isLoaded());
    EXPECT_EQ(300, p.getTime(torvic::PN::MIRX_TIMEOUT, 's', 300));
    EXPECT_EQ(7200, p.getTime("x", 'h', 2));
    {
      std::ofstream out(torvic::OSTREL_CONF_PATH);
      out << "a: 1\nb: 2\n";
    }
    torvic::Props(false, true);
    EXPECT_TRUE(p.isLoaded());
    EXPECT_EQ(1, p.getInt("a", 0));
    {
      std::ofstream out(torvic::OSTREL_CONF_PATH);
      out << "a: 3\n";
    }
    torvic::Props(false, true);
    EXPECT_EQ(3, p.getInt("a", 0));
    EXPECT_EQ(-1, p.getInt("b", -1));  // removed from the file: gone
  }));
}

// A value handed out stays valid while other threads reload and set values.
TEST(Props, ValuesSurviveConcurrentReloads) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(WithConf("key: " + std::string(300, 'v') + "\n", [] {
    torvic::Properties& p = torvic::Props();
    std::atomic<bool> stop{false};
    std::thread reloader([&] {
      while (!stop) {
        p.reload();
        p.setProperty("key", std::string(300, 'w'));
      }
    });
    for (int i = 0; i < 2000; ++i) {
      std::string v = p.getProperty("key");
      ASSERT_TRUE(v == std::string(300, 'v') || v == std::string(300, 'w'));
    }
    stop = true;
    reloader.join();
  }));
}

TEST(Props, BadLinesLongValuesAndRefusedListFilesLoadTheRestAndAreLogged) {
  ISOLATED_OR_SKIP();
  std::string conf = std::string("log: DEBUG\nlogger.file.flush.frequency: 0\nlogger.destination: ") + kLog + "\n" +
                     "good.one: 1\n"
                     "=novalue\n"
                     "\"unterminated: x\n"
                     "long.value: " + std::string(200000, 'L') + "\n"
                     "bad.list: file:/etc/ostrel/open.lst\n"
                     "gone.list: file:/etc/ostrel/none.lst\n"
                     "good.list: file:/etc/ostrel/good.lst\n"
                     "good.two: 2\n";
  EXPECT_TRUE(WithConf(conf, [] {
    ASSERT_EQ(0, chmod("/etc/ostrel/open.lst", 0666));
    torvic::Properties& p = torvic::Props();
    ASSERT_TRUE(p.isLoaded());
    EXPECT_EQ(1, p.getInt("good.one", 0));
    EXPECT_EQ(2, p.getInt("good.two", 0));
    EXPECT_EQ(std::list<std::string>({"alice", "bob"}), *p.getValueList("good.list", ""));
    EXPECT_TRUE(p.getValueList("bad.list", "")->empty());
    EXPECT_TRUE(p.getValueList("gone.list", "")->empty());
    std::string log = Slurp(kLog);
    EXPECT_NE(std::string::npos, log.find("bad.list")) << log.substr(0, 2000);
    EXPECT_NE(std::string::npos, log.find("gone.list")) << log.substr(0, 2000);
    EXPECT_EQ("unset", p.getProperty("long.value", "unset"));
    EXPECT_EQ(9, p.getInt("long.value", 9));
    EXPECT_NE(std::string::npos, log.find("value of long.value is longer than")) << log.substr(0, 2000);
    EXPECT_NE(std::string::npos, log.find("line 5: no setting name")) << log.substr(0, 2000);
  }, {{"/etc/ostrel/open.lst", "mallory\n"}, {"/etc/ostrel/good.lst", "alice\nbob\n"}}));
}

TEST(Settings, PersistedSettingsAreWrittenAtomicallyAndTimed) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  EXPECT_TRUE(iso.systemDirs().run([] {
    EXPECT_EQ(0, torvic::SettingModTime("zonename"));
    torvic::saveSetting("zonename", "global", 0, true);
    EXPECT_EQ("global", torvic::loadSetting("zonename", true));
    EXPECT_GT(torvic::SettingModTime("zonename"), 0);
    struct stat st;
    ASSERT_EQ(0, stat("/var/ostrel/kset.zonename", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, torvic::rewriteSettingFiles());
    EXPECT_EQ("dflt", torvic::GetSetting("nothing", "dflt"));
  }));
}

// A "kset." line of the settings overrides the setting's file; a reload of
// the settings (what the daemon's reload request does) changes or drops the
// override at once, with nothing else flushed.
TEST(Settings, KsetLinesFollowEveryReloadOfTheSettings) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(WithConf("kset.site: first\n", [] {
    ASSERT_TRUE(torvic::Props().isLoaded());
    torvic::saveSetting("site", "from-file", 0, true);
    torvic::saveSetting("domain", "example.test", 0, true);
    EXPECT_EQ("first", torvic::loadSetting("site"));
    EXPECT_EQ("example.test", torvic::loadSetting("domain"));
    EXPECT_EQ("from-file", torvic::loadSetting("site", true));
    struct Step {
      const char* conf;
      const char* site;
      const char* domain;
    } steps[] = {
        {"kset.site: second\n", "second", "example.test"},
        {"kset.site: second\nkset.domain: other.test\n", "second", "other.test"},
        {"# none\n", "from-file", "example.test"},
    };
    for (const Step& s : steps) {
      {
        std::ofstream out(torvic::OSTREL_CONF_PATH);
        out << s.conf;
      }
      ASSERT_TRUE(torvic::Props().reload()) << s.conf;
      EXPECT_EQ(s.site, torvic::loadSetting("site")) << s.conf;
      EXPECT_EQ(s.domain, torvic::loadSetting("domain")) << s.conf;
    }
  }));
}

}  // namespace
