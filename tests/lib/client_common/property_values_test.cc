// What a loaded object hands out: strings, numbers, times, lists, list files.
#include "lib/client_common/client_properties.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"

namespace {

std::string Fixture(const std::string& name) {
  return harness::ReadFile(std::string(OSTREL_SOURCE_DIR) + "/tests/lib/client_common/fixtures/" + name);
}

std::vector<std::string> Items(ValueList* list) {
  std::vector<std::string> out;
  for (ItemList* i = valueListFirst(list); i; i = valueListNext(list, i))
    out.push_back(i->get(i, 0) ? i->get(i, 0) : "<null>");
  return out;
}

CProperties* Load(const harness::TempDir& dir, const std::string& text, int expand = 1) {
  std::string path = dir.write("t.conf", text);
  CProperties* p = nullptr;
  EXPECT_EQ(newPropsFromFile(&p, path.c_str(), expand, 0), 0);
  return p;
}

using List = std::vector<std::string>;

TEST(PropertyValues, ReadsTheFixtureConfiguration) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file("/etc/pellum/pellum.conf", Fixture("pellum.conf"))
      .file("/etc/pellum/skip.lst", Fixture("skip.lst"), 0664)
      .file("/etc/pellum/unsafe.lst", "intruder\n", 0644, 5)
      .file("/var/ostrel/kset.host", "web01\n")
      .file("/var/ostrel/kset.domain", "example.test\n")
      .file("/var/ostrel/kset.zonename", "CN=Lab,CN=Zones,DC=example,DC=test\n");
  EXPECT_TRUE(iso.run([] {
    setenv("PROPS_FIXTURE_HOME", "/srv/audit", 1);
    CProperties* p = nullptr;
    ASSERT_EQ(newPropsFromFile(&p, "/etc/pellum/pellum.conf", 1, 0), 0);
    auto get = [p](const char* key) {
      const char* v = p->getProperty(p, key, nullptr);
      return std::string(v ? v : "<null>");
    };
    EXPECT_EQ(get("LOG"), "INFO");
    EXPECT_EQ(get("log.daemon.main"), "DEBUG");
    EXPECT_EQ(get("logger.destination"), "syslog");
    EXPECT_EQ(get("auditsvcd.spool.message"),
              "Audit spool is " + std::string(1 + 4, ' ') + "nearly full," + std::string(2, ' ') +
                  "please check");
    EXPECT_EQ(get("auditsvcd.banner"), "Welcome to $JOINNAME");
    EXPECT_EQ(get("auditsvcd.home"), "/srv/audit/spool");
    EXPECT_EQ(get("auditsvcd.domain.dir"), "/var/pellum/example.test");
    EXPECT_EQ(get("auditsvcd.zone"), "Lab");
    EXPECT_EQ(get("auditsvcd.tabbed"), "col1\tcol2");
    EXPECT_EQ(get("auditsvcd.literal.dollar"), "price $5");
    EXPECT_EQ(p->getBool(p, "auditsvcd.watch.enabled", 0, nullptr), 1);
    EXPECT_EQ(p->getTime(p, "auditsvcd.retry.period", 's', 30, nullptr), 300);
    EXPECT_EQ(p->size(p), 15);

    int st = -1;
    EXPECT_EQ(Items(p->getValueList(p, "auditsvcd.collectors", nullptr, &st)),
              (List{"c1.example.test", "c2.example.test", "c3.example.test"}));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(Items(p->getValueList(p, "swrap.user.skiplist", nullptr, &st)),
              (List{"root", "svc_backup", "svc_monitor", "svc_batch", "nagios", "zabbix"}));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(p->isStringInPropertyList(p, "swrap.user.skiplist", "nagios", nullptr, &st), 1);
    EXPECT_EQ(p->isStringInPropertyList(p, "swrap.user.skiplist", "svc_disabled", nullptr, &st), 0);

    // Owned by uid 5: refused with the trust status, the default is used.
    ValueList* l = p->getValueList(p, "swrap.group.skiplist", "wheel, adm", &st);
    EXPECT_EQ(st, PROPS_EREFUSED);
    EXPECT_EQ(Items(l), (List{"wheel", "adm"}));
    EXPECT_EQ(p->isStringInPropertyList(p, "swrap.group.skiplist", "intruder", nullptr, &st), 0);
    destroyProps(p);
  }));
}

TEST(PropertyValues, ListFileTrustRules) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  harness::TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    int status;
  } cases[] = {
      {"ok", 0644, 0, 0},
      {"group-writable", 0664, 0, 0},
      {"uid3", 0644, 3, 0},
      {"uid5", 0644, 5, PROPS_EREFUSED},
      {"world-writable", 0666, 0, PROPS_EREFUSED},
  };
  for (const Case& c : cases) {
    std::string list = dir.write(c.name, "a b\n");
    ASSERT_EQ(chmod(list.c_str(), c.mode), 0);
    ASSERT_EQ(chown(list.c_str(), c.owner, 0), 0);
    CProperties* p = Load(dir, std::string("l=file:") + list + "\n");
    int st = 99;
    ValueList* v = p->getValueList(p, "l", "dflt", &st);
    EXPECT_EQ(st, c.status) << c.name;
    EXPECT_EQ(Items(v), c.status == 0 ? (List{"a", "b"}) : (List{"dflt"})) << c.name;
    destroyProps(p);
  }
  std::string target = dir.write("target", "x\n");
  ASSERT_EQ(symlink(target.c_str(), dir.sub("link").c_str()), 0);
  std::string twice = dir.write("twice", "x\n");
  ASSERT_EQ(link(twice.c_str(), dir.sub("twice2").c_str()), 0);
  for (const std::string& path : {dir.sub("link"), twice, dir.sub("missing")}) {
    CProperties* p = Load(dir, "l=file:" + path + "\n");
    int st = 99;
    EXPECT_EQ(p->getValueList(p, "l", nullptr, &st), nullptr) << path;
    EXPECT_EQ(st, path == dir.sub("missing") ? PROPS_ENOENT : PROPS_EREFUSED) << path;
    destroyProps(p);
  }
}

TEST(PropertyValues, Getters) {
  harness::TempDir dir;
  CProperties* p = Load(dir,
                        "yes=Yes\nmaybe=maybe\nhex=0x10\noct=010\nnum=12abc\nneg=-3\n"
                        "big=99999999999\nempty=\n");
  EXPECT_EQ(p->getBool(p, "yes", 0, nullptr), 1);
  EXPECT_EQ(p->getBool(p, "maybe", 7, nullptr), 7);
  EXPECT_EQ(p->getBool(p, "missing", 0, nullptr), 0);
  EXPECT_EQ(p->getUInt(p, "hex", 0, nullptr), 16u);
  EXPECT_EQ(p->getUInt(p, "oct", 0, nullptr), 8u);
  EXPECT_EQ(p->getInt(p, "num", 0, nullptr), 12);
  EXPECT_EQ(p->getInt(p, "neg", 0, nullptr), -3);
  EXPECT_EQ(p->getInt(p, "big", 0, nullptr), INT32_MAX);  // saturates
  EXPECT_EQ(p->getInt(p, "empty", 5, nullptr), 5);
  int st = 1;
  EXPECT_STREQ(p->getPropertyWithDefault(p, "missing", "d", &st), "d");
  EXPECT_EQ(st, 0);
  EXPECT_EQ(p->getPropertyWithDefault(p, "missing", nullptr, &st), nullptr);
  EXPECT_EQ(p->getProperty(p, nullptr, &st), nullptr);
  EXPECT_EQ(st, PROPS_EINVAL);
  // The same value is handed out as the same pointer.
  const char* a = p->getProperty(p, "yes", nullptr);
  EXPECT_EQ(p->getProperty(p, "yes", nullptr), a);
  EXPECT_EQ(p->getPropertyWithDefault(p, "missing", "Yes", nullptr), a);
  EXPECT_EQ(p->cleanup(p, a), 1);
  EXPECT_EQ(p->cleanup(p, a), 0);
  destroyProps(p);
}

TEST(PropertyValues, GetTime) {
  harness::TempDir dir;
  CProperties* p = Load(dir,
                        "a=90\nb=10 s\nc=2h\nd=-1\ne=-5s\nf=5x\ng=100y\nh=30000d\n"
                        "i=99999999999999999999999y\nj=1M\nk=2w\nl=-1d\nm=x\n");
  struct Case {
    const char* key;
    char unit;
    uint32_t count;
    int64_t want;
    int status;
  } cases[] = {
      {"a", 'm', 1, 5400, 0},
      {"b", 's', 7, 7, 0},  // a blank before the unit: the default
      {"c", 's', 0, 7200, 0},
      {"d", 's', 9, -1, 0},
      {"l", 's', 9, -1, 0},
      {"e", 's', 9, 9, PROPS_EINVAL},
      {"f", 'm', 2, 120, 0},
      {"missing", 's', 30, 30, 0},
      {"missing", 'y', 100, 3153600000LL, 0},  // the default does not wrap either
      {"missing", 'q', 5, 0, 0},
      {"g", 's', 0, 3153600000LL, 0},
      {"h", 's', 0, 2592000000LL, 0},
      {"i", 's', 0, INT64_MAX, 0},
      {"j", 's', 0, 2628000, 0},
      {"k", 's', 0, 1209600, 0},
      {"m", 's', 4, 4, 0},
  };
  for (const Case& c : cases) {
    int st = 99;
    EXPECT_EQ(p->getTime(p, c.key, c.unit, c.count, &st), c.want) << c.key;
    EXPECT_EQ(st, c.status) << c.key;
  }
  CProperties bogus{};
  int st = 0;
  EXPECT_EQ(p->getTime(&bogus, "a", 's', 1, &st), -1);
  EXPECT_EQ(st, PROPS_EINVAL);
  destroyProps(p);
}

TEST(PropertyValues, TextListsAndCaching) {
  harness::TempDir dir;
  CProperties* p = Load(dir,
                        "l1=a, b c\n"
                        "l2=\"x y\", c\n"
                        "l3=one\\ two,three\n"
                        "l4=\\x41,'q r'\n");
  EXPECT_EQ(Items(p->getValueList(p, "l1", nullptr, nullptr)), (List{"a", "b", "c"}));
  EXPECT_EQ(Items(p->getValueList(p, "l2", nullptr, nullptr)), (List{"x y", "c"}));
  EXPECT_EQ(Items(p->getValueList(p, "l3", nullptr, nullptr)), (List{"one two", "three"}));
  EXPECT_EQ(Items(p->getValueList(p, "l4", nullptr, nullptr)), (List{"A", "q r"}));
  int st = 1;
  EXPECT_EQ(p->getValueList(p, "missing", nullptr, &st), nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(Items(p->getValueList(p, "missing", "d1 d2", nullptr)), (List{"d1", "d2"}));

  // The cached list is handed out again, even after the key changed.
  ValueList* first = p->getValueList(p, "l1", nullptr, nullptr);
  EXPECT_EQ(p->setProperty(p, "l1", "z"), 0);
  EXPECT_EQ(p->getValueList(p, "L1", nullptr, nullptr), first);
  EXPECT_EQ(p->cleanup(p, first), 1);
  EXPECT_EQ(Items(p->getValueList(p, "l1", nullptr, nullptr)), (List{"z"}));

  // Membership without an object or key uses the default text itself.
  EXPECT_EQ(p->isStringInPropertyList(nullptr, "k", "two", "one, two,three", &st), 1);
  EXPECT_EQ(p->isStringInPropertyList(p, nullptr, "tw", "one, two", &st), 0);
  EXPECT_EQ(p->isStringInPropertyList(p, "l2", "x y", nullptr, &st), 1);
  EXPECT_EQ(p->isStringInPropertyList(p, "l2", nullptr, nullptr, &st), 0);
  EXPECT_EQ(st, PROPS_EINVAL);
  destroyProps(p);
}

TEST(PropertyValues, ValueListTextRoundTrip) {
  harness::TempDir dir;
  CProperties* p = Load(dir, "");
  ValueList* l = valueListAdd(nullptr, 1, "a");
  l = valueListAdd(l, 1, "b");
  l = valueListAdd(l, 0);
  EXPECT_EQ(valueListSize(l), 2);
  int st = 1;
  EXPECT_STREQ(p->valueListToString(p, l, 0, &st), "\"a b\"");
  EXPECT_EQ(st, 0);
  EXPECT_EQ(p->setValueList(p, "k", l, 0), 0);
  EXPECT_EQ(Items(p->getValueList(p, "k", nullptr, nullptr)), (List{"a b"}));
  EXPECT_EQ(p->setValueList(p, "k", nullptr, 0), 0);
  EXPECT_EQ(p->setValueList(p, nullptr, l, 0), PROPS_EINVAL);
  ValueList* empty = valueListAdd(nullptr, 0);
  EXPECT_EQ(p->valueListToString(p, empty, 0, &st), nullptr);
  EXPECT_EQ(st, 0);
  ValueList* dollar = valueListAdd(nullptr, 1, "$x,y");
  EXPECT_STREQ(p->valueListToString(p, dollar, 1, nullptr), "\\$x\\,y");
  // Comparison and multi-item lists.
  ValueList* l2 = valueListAdd(valueListAdd(nullptr, 1, "a"), 1, "b");
  EXPECT_EQ(valueListCmp(l, l2), 0);
  ValueList* l3 = valueListAdd(nullptr, 2, "a", nullptr);
  EXPECT_NE(valueListCmp(l, l3), 0);
  EXPECT_EQ(valueListFirst(l3)->get(valueListFirst(l3), 1), nullptr);
  EXPECT_EQ(valueListFirst(l3)->get(valueListFirst(l3), 2), nullptr);
  EXPECT_EQ(l3->size(l3), 1);
  EXPECT_EQ(l3->next(l3, nullptr), l3->first(l3));
  EXPECT_EQ(l3->last(l3), l3->first(l3));
  for (ValueList* v : {l, l2, l3, empty, dollar}) valueListFree(v);
  destroyProps(p);
}

TEST(PropertyValues, ChangesAndPropertyLists) {
  harness::TempDir dir;
  CProperties* p = Load(dir, "app.a=1\napp.b=2\napp=3\nother=4\n");
  EXPECT_EQ(p->setProperty(p, "", "x"), PROPS_EIO);
  EXPECT_EQ(p->setProperty(p, "k", nullptr), PROPS_EINVAL);
  EXPECT_EQ(p->setPropertyInternal(p, "nokey", "v"), PROPS_ENOENT);
  EXPECT_EQ(p->setPropertyInternal(p, "app.a", "internal"), 0);
  EXPECT_STREQ(p->getProperty(p, "app.a", nullptr), "1");  // only the internal value changed

  int st = 1;
  ValueList* l = p->getPropertyList(p, "app", &st);
  EXPECT_EQ(st, 0);
  ASSERT_EQ(valueListSize(l), 2);  // "app" itself is not longer than the prefix
  ItemList* first = valueListFirst(l);
  EXPECT_STREQ(first->get(first, 0), "app.b");  // newest first
  EXPECT_STREQ(first->get(first, 1), "2");
  ItemList* second = valueListNext(l, first);
  EXPECT_STREQ(second->get(second, 2), "internal");
  EXPECT_EQ(p->getPropertyList(p, "none", &st), nullptr);

  EXPECT_EQ(p->deleteProperty(p, "OTHER", &st), 1);
  EXPECT_EQ(p->deleteProperty(p, "other", &st), 0);
  EXPECT_EQ(p->delPropertySet(p, "APP.", &st), 1);
  EXPECT_EQ(p->delPropertySet(p, "APP.", &st), 0);
  EXPECT_EQ(p->size(p), 1);
  EXPECT_STREQ(p->getProperty(p, "app", nullptr), "3");
  destroyProps(p);
}

}  // namespace
