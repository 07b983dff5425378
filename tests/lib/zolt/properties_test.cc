#include "zolt/properties.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <thread>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"

namespace {

typedef std::list<std::string> L;

const char kConf[] =
    "# fixture\n"
    "Upper.Key = 5\n"
    "num.text = abc\n"
    "num.mixed = 12abc\n"
    "num.hex = 0x1F\n"
    "num.empty =\n"
    "flag.yes = YeS\n"
    "flag.zero = 0\n"
    "flag.other = maybe\n"
    "time.m = 2m\n"
    "time.bare = 3\n"
    "time.bad = xyz\n"
    "list.sorted = a b c\n"
    "log = INFO\n"
    "log.a = DEBUG\n"
    "LOG.B = WARN\n"
    "logx = 1\n";

class PropertiesTest : public ::testing::Test {
 protected:
  harness::TempDir dir;
  std::string path = dir.write("pellum.conf", kConf, 0644);
};

TEST_F(PropertiesTest, KeysIgnoreCaseExceptExactTests) {
  zolt::Properties p(path.c_str(), true, false, true);
  EXPECT_TRUE(p.isLoaded());
  EXPECT_EQ(p.getProperty("upper.key"), "5");
  EXPECT_TRUE(p.keyExists("Upper.Key"));
  EXPECT_FALSE(p.keyExists("upper.key"));
  EXPECT_EQ(p.getProperty("missing", "dflt"), "dflt");
  EXPECT_EQ(p.getProperty("missing"), "");
  auto it = p.findPrefix("LOG.");
  ASSERT_NE(it, p.end());
  EXPECT_EQ(it->first, "LOG.B");
  EXPECT_EQ(p.findPrefix("nope"), p.end());
}

TEST_F(PropertiesTest, TypedGetters) {
  zolt::Properties p(path.c_str(), true, false, true);
  struct IntCase {
    const char* key;
    int def, want;
  } ints[] = {{"num.text", 9, 0}, {"num.mixed", 9, 12}, {"num.empty", 9, 9}, {"absent", 7, 7}};
  for (const auto& c : ints) EXPECT_EQ(p.getInt(c.key, c.def), c.want) << c.key;
  EXPECT_EQ(p.getUInt("num.hex", 1), 31u);
  EXPECT_EQ(p.getUInt("num.empty", 4), 4u);
  struct BoolCase {
    const char* key;
    bool def, want;
  } bools[] = {{"flag.yes", false, true},
               {"flag.zero", true, false},
               {"flag.other", true, true},
               {"flag.other", false, false},
               {"absent", true, true}};
  for (const auto& c : bools) EXPECT_EQ(p.getBool(c.key, c.def), c.want) << c.key;
  struct TimeCase {
    const char* key;
    char unit;
    unsigned def;
    long want;
  } times[] = {{"time.m", 's', 1, 120},
               {"time.bare", 'm', 1, 180},
               {"time.bad", 'h', 2, 7200},
               {"absent", 'd', 1, 86400}};
  for (const auto& c : times) EXPECT_EQ(p.getTime(c.key, c.unit, c.def), c.want) << c.key;
}

TEST_F(PropertiesTest, BadLinesAndOverlongValuesKeepDefaults) {
  std::string junk = std::string("=no key\n\x01\x02 binary\n") + "good.key = 1\n" +
                     "long.value = " + std::string(100000, 'v') + "\n" + "num.bad = 12\\\n";
  std::string p2 = dir.write("junk.conf", junk, 0644);
  zolt::Properties p(p2.c_str(), true, false, true);
  EXPECT_EQ(p.getInt("good.key", 5), 1);
  EXPECT_EQ(p.getInt("missing", 5), 5);
  EXPECT_EQ(p.getBool("long.value", true), true);
  EXPECT_EQ(p.getTime("long.value", 's', 3), 3);
}

TEST_F(PropertiesTest, NeverLoadedObject) {
  zolt::Properties p(true, false, true);
  EXPECT_FALSE(p.isLoaded());
  EXPECT_EQ(p.getTime("x", 's', 5), -1);
  EXPECT_TRUE(p.getValueList("x", "a b")->empty());
  p.saveProperty(dir.sub("out.conf"));  // logs, does nothing
  struct stat st;
  EXPECT_NE(stat(dir.sub("out.conf").c_str(), &st), 0);
}

TEST_F(PropertiesTest, FailedLoadKeepsMapFailedReloadEmptiesIt) {
  zolt::Properties p(path.c_str(), true, false, true);
  p.load(dir.sub("missing.conf").c_str(), true);
  EXPECT_FALSE(p.isLoaded());
  EXPECT_EQ(p.getProperty("upper.key"), "5");
  // The reload reads the system file, which the isolated namespace hides.
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso;
  iso.tmpfs("/etc/pellum");
  EXPECT_TRUE(iso.run([&] {
    EXPECT_FALSE(p.reload());
    EXPECT_EQ(p.getProperty("upper.key"), "");
  }));
}

TEST_F(PropertiesTest, ValueLists) {
  std::string good = dir.write("good.lst", "# comment\nx, y\n!skip\nz\n", 0644);
  std::string open = dir.write("open.lst", "bad\n", 0666);
  std::string conf = std::string(kConf) + "list.file = file:" + good + "\n" +
                     "list.open = file:" + open + "\n";
  std::string path2 = dir.write("lists.conf", conf, 0644);
  zolt::Properties p(path2.c_str(), true, false, true);
  EXPECT_EQ(*p.getValueList("absent", "one two,three"), (L{"one", "two", "three"}));
  EXPECT_EQ(*p.getValueList("list.file", ""), (L{"x", "y", "z"}));
  // A list file that fails the trust checks: the default is used.
  EXPECT_EQ(*p.getValueList("list.open", "fallback"), (L{"fallback"}));
  EXPECT_EQ(*p.getValueList("list.sorted", ""), (L{"a", "b", "c"}));
}

TEST_F(PropertiesTest, AddAndDeleteListItems) {
  zolt::Properties p(path.c_str(), true, false, true);
  EXPECT_FALSE(p.addValueList("list.sorted", {"b", "a"}, false));
  EXPECT_EQ(p.getProperty("list.sorted"), "a b c");

  zolt::Properties q(path.c_str(), true, false, true);
  EXPECT_TRUE(q.addValueList("list.new", {"z", "m", "z"}, false));
  EXPECT_EQ(q.getProperty("list.new"), "m z");
  EXPECT_FALSE(q.delValueList("list.sorted", {"nothere"}, false));
  EXPECT_TRUE(q.delValueList("list.sorted", {"b"}, false));
  EXPECT_EQ(q.getProperty("list.sorted"), "a c");
  q.setValueList("list.odd", {"a b", "c,d", "$x"}, true);
  EXPECT_EQ(q.getProperty("list.odd"), "\"a b\" c\\,d \\$x");
  EXPECT_EQ(q.valueListToString({"p", "q"}, false, false, ','), "p,q");
  EXPECT_EQ(q.valueListToString({}, true, false, ' '), "");
}

TEST_F(PropertiesTest, MapsAndKeys) {
  zolt::Properties p(path.c_str(), true, false, true);
  std::unique_ptr<zolt::PropertyMap> m(p.getMap("log."));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->count("log.a"), 1u);
  EXPECT_EQ(m->count("log.b"), 1u);
  EXPECT_EQ(m->count("log"), 0u);
  EXPECT_EQ(p.getMap("zzz."), nullptr);
  EXPECT_EQ(zolt::Properties::makeKey("", "socket", ""), "auditsvcd.socket");
  EXPECT_EQ(zolt::Properties::makeKey("a", "b", "c"), "a.b.c");
  p.setProperty("New.Key", "v");
  EXPECT_EQ(p.getProperty("new.key"), "v");
  std::ofstream out(dir.sub("store.txt"));
  p.store(out, "hello");
  out.close();
  std::string stored = harness::ReadFile(dir.sub("store.txt"));
  EXPECT_EQ(stored.substr(0, 7), "#hello\n");
  EXPECT_NE(stored.find("New.Key=v\n"), std::string::npos);
}

TEST_F(PropertiesTest, SavePropertyWritesBack) {
  zolt::Properties p(path.c_str(), true, false, true);
  p.setProperty("num.text", "changed");
  p.saveProperty(path);
  zolt::Properties q(path.c_str(), true, false, true);
  EXPECT_EQ(q.getProperty("num.text"), "changed");
  EXPECT_EQ(q.getProperty("upper.key"), "5");
}

TEST(PropsTest, ProcessWideInstanceLoadsOnce) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/etc/pellum").file("/etc/pellum/pellum.conf", "a.key = 1\nlog = WARN\n");
  EXPECT_TRUE(iso.run([] {
    zolt::Properties& p = zolt::Props(false, true);
    EXPECT_TRUE(p.isLoaded());
    EXPECT_EQ(p.getProperty("A.KEY"), "1");
    p.setProperty("mem.only", "x");
    EXPECT_EQ(&zolt::Props(), &p);
    EXPECT_EQ(zolt::Props().getProperty("mem.only"), "x");  // no reload happened
    zolt::Props(false, true);
    EXPECT_EQ(zolt::Props().getProperty("mem.only"), "");  // reload starts afresh
  }));
}

}  // namespace

namespace {

TEST(PropsTest, ConcurrentFirstUseMakesOneInstance) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/etc/pellum").file("/etc/pellum/pellum.conf", "k = v\n");
  EXPECT_TRUE(iso.run([] {
    std::vector<std::thread> threads;
    std::vector<zolt::Properties*> seen(8, nullptr);
    std::vector<std::string> values(8);
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        seen[i] = &zolt::Props();
        values[i] = seen[i]->getProperty("k");
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(seen[i], seen[0]);
      EXPECT_EQ(values[i], "v");
    }
  }));
}

}  // namespace
