// The directory-client properties reader: file syntax, key filter,
// expansion, join parameters, typed getters, lists, includes and statuses.
#include "lib/client_common/directory/dir_properties.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"

namespace {

// A set loaded (with the trust checks) from `text`, freed with the object.
class Loaded {
 public:
  explicit Loaded(const std::string& text, const char* const* filter = nullptr) {
    path_ = dir_.write("ostrel.conf", text);
    set_ = LoadProperties(path_.c_str(), filter, &status_);
  }
  ~Loaded() { FreeProperties(set_); }
  PropertySet* get() const { return set_; }
  int status() const { return status_; }
  const harness::TempDir& dir() const { return dir_; }
  std::string value(const char* key) {
    int st = -1;
    const char* v = GetProperty(set_, key, nullptr, &st);
    EXPECT_EQ(st, 0) << key;
    return v ? v : "<none>";
  }
  std::vector<std::string> list(const char* key, int* status = nullptr) {
    int count = -1, st = -1;
    char** items = GetValueList(set_, key, &count, &st);
    if (status) *status = st;
    std::vector<std::string> out;
    for (int i = 0; items && i < count; i++) out.push_back(items[i]);
    if (items) {
      EXPECT_EQ(items[count], nullptr);
      for (int i = 0; i < count; i++) free(items[i]);
      free(items);
    }
    return out;
  }

 private:
  harness::TempDir dir_;
  std::string path_;
  PropertySet* set_ = nullptr;
  int status_ = -1;
};

TEST(DirProperties, SeparatorsCommentsQuotesAndContinuations) {
  Loaded p(
      "colon_eq:=v1\n"
      "blank v2\n"
      "two_blanks  =v3\n"
      "eq=v4\n"
      "blank_eq =v5\n"
      "tab\tv6\n"
      "#comment v\n"
      "!bang v\n"
      "  #indented v7\n"
      "\n\r\n"
      "esc\\ name v8\n"
      "cont a\\\n"
      "\n"
      "    b\n"
      "escapes a\\tb\\qc\n"
      "trail v9   \n"
      "trail_esc v\\ \n"
      "quoted \"a b\"\n"
      "unquoted a b\n"
      "last v10");
  ASSERT_EQ(p.status(), 0);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"colon_eq", "v1"},      {"blank", "v2"},     {"two_blanks", "=v3"},
      {"eq", "v4"},            {"blank_eq", "v5"},  {"tab", "v6"},
      {"#comment", "<none>"},  {"!bang", "<none>"}, {"#indented", "v7"},
      {"esc name", "v8"},      {"cont", "a b"},     {"escapes", "a\tbqc"},
      {"trail", "v9"},         {"trail_esc", "v "}, {"quoted", "a b"},
      {"last", "v10"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.value(c.first), c.second) << c.first;
  EXPECT_EQ(p.list("quoted"), (std::vector<std::string>{"a b"}));
  EXPECT_EQ(p.list("unquoted"), (std::vector<std::string>{"a", "b"}));
}

TEST(DirProperties, CutInputEndsWithoutError) {
  // A name without a separator at the very end is dropped; a backslash at the
  // end of the input is dropped; a name runs on over a line end.
  Loaded p("a 1\nb x\\");
  ASSERT_EQ(p.status(), 0);
  EXPECT_EQ(p.value("b"), "x");
  Loaded q("a 1\nnosep");
  ASSERT_EQ(q.status(), 0);
  EXPECT_EQ(q.value("a"), "1");
  EXPECT_EQ(q.value("nosep"), "<none>");
  Loaded r("run\non v\n");
  EXPECT_EQ(r.value("run\non"), "v");
}

TEST(DirProperties, LaterDefinitionWinsAndIterationSeesBoth) {
  Loaded p("k first\nother x\nk second\n");
  EXPECT_EQ(p.value("k"), "second");
  int st = -1;
  PropIterator* it = PropertyIterator(p.get(), "k", &st);
  ASSERT_NE(it, nullptr);
  std::vector<std::string> names;
  while (const char* n = PropertyNext(it)) names.push_back(n);
  FreePropertyIterator(it);
  EXPECT_EQ(names, (std::vector<std::string>{"k", "k"}));
  it = PropertyIterator(p.get(), "", &st);
  names.clear();
  while (const char* n = PropertyNext(it)) names.push_back(n);
  FreePropertyIterator(it);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(PropertyIterator(nullptr, "k", &st), nullptr);
  EXPECT_EQ(st, 0);
}

TEST(DirProperties, KeyFilterAdmitsPrefixes) {
  const char* log_only[] = {"log", nullptr};
  Loaded p("log 1\nlog.audittrail 2\nlogger.file 3\nmylog 4\nlo 5\n", log_only);
  ASSERT_EQ(p.status(), 0);
  EXPECT_EQ(p.value("log"), "1");
  EXPECT_EQ(p.value("log.audittrail"), "2");
  EXPECT_EQ(p.value("logger.file"), "3");
  EXPECT_EQ(p.value("mylog"), "<none>");
  EXPECT_EQ(p.value("lo"), "<none>");

  const char* trail[] = {"audittrail.",          "idlinkd.clients.socket2",
                         "idlinkd.cloud.log.privevent", "log",
                         "mirx.connect.timeout", "mirx.timeout",
                         "mirx2.message.signing", nullptr};
  Loaded q(
      "audittrail.logdest file /tmp/x\n"
      "audittrailer no\n"
      "idlinkd.clients.socket2 /s\n"
      "idlinkd.cloud.other no\n"
      "mirx.timeout 2m\n"
      "mirx.connect.timeout 7\n"
      "mirx.other no\n"
      "mirx2.message.signing required\n"
      "zeta no\n"
      "a no\n",
      trail);
  ASSERT_EQ(q.status(), 0);
  EXPECT_EQ(q.value("audittrail.logdest"), "file /tmp/x");
  EXPECT_EQ(q.value("idlinkd.clients.socket2"), "/s");
  EXPECT_EQ(q.value("mirx.timeout"), "2m");
  EXPECT_EQ(q.value("mirx.connect.timeout"), "7");
  EXPECT_EQ(q.value("mirx2.message.signing"), "required");
  for (const char* k : {"audittrailer", "idlinkd.cloud.other", "mirx.other", "zeta", "a"})
    EXPECT_EQ(q.value(k), "<none>") << k;
}

TEST(DirProperties, ReferencesToEnvironmentSettingsAndCycles) {
  setenv("PSET_TEST_ENV", "from env", 1);
  Loaded p(
      "base 1\n"
      "ref x$base.y\n"
      "env <$PSET_TEST_ENV>\n"
      "lone a $ b\n"
      "a $b\n"
      "b $a\n"
      "PSET_TEST_ENV setting\n");
  EXPECT_EQ(p.value("ref"), "x$base.y");  // the name runs on over '.' and 'y'
  EXPECT_EQ(p.value("env"), "<from env>");
  EXPECT_EQ(p.value("lone"), "a $ b");
  EXPECT_EQ(p.value("a"), "$a");  // b's reference to a stays as text
  unsetenv("PSET_TEST_ENV");
  Loaded q("base 1\nref x${base}\nref2 $base\n");
  EXPECT_EQ(q.value("ref2"), "1");
}

TEST(DirProperties, JoinParametersFromStateFiles) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel")
      .file("/var/ostrel/kset.domain", "example.test\n")
      .file("/var/ostrel/kset.host", "web01")
      .file("/var/ostrel/kset.zonename", "CN=cz,CN=Zones,DC=example,DC=test\n");
  EXPECT_TRUE(iso.run([] {
    unsetenv("DOMAIN");
    Loaded p("d word $DOMAIN\nh $JOINNAME\nz $ZONE\ns [$SITE]\n");
    EXPECT_EQ(p.value("d"), "word example.test\n");
    EXPECT_EQ(p.value("h"), "web01");
    EXPECT_EQ(p.value("z"), "cz");
    EXPECT_EQ(p.value("s"), "[$SITE]");  // no file, no variable, no setting
  }));
  harness::Isolated iso2;
  iso2.tmpfs("/var/ostrel").file("/var/ostrel/kset.zonename", "OU=x,DC=y\n");
  EXPECT_TRUE(iso2.run([] {
    Loaded p("z $ZONE\n");
    EXPECT_EQ(p.value("z"), "<unknown>");
  }));
}

TEST(DirProperties, TypedGetters) {
  Loaded p(
      "t90 90\nt2m 2m\nt1M 1M\nt2x 2x\ntneg -1\ntblank \"5 m\"\ntbig 1000y\n"
      "i16 0x10\ni8 010\ni12 12abc\niabc abc\nibig 99999999999\nineg -7\n"
      "b1 yes\nb2 Y\nb3 1\nb4 TRUE\nb5 no\nb6 N\nb7 0\nb8 false\nb9 2\nb10 yess\n");
  int st = -1;
  const std::vector<std::pair<const char*, int>> times = {
      {"t90", 90},   {"t2m", 120},    {"t1M", 2628000}, {"t2x", 300},
      {"tneg", 300}, {"tblank", 300}, {"tbig", 300},    {"absent", 300},
  };
  for (const auto& c : times)
    EXPECT_EQ(GetPropertyTime(p.get(), c.first, 's', 300, &st), c.second) << c.first;
  EXPECT_EQ(GetPropertyTime(p.get(), "absent", 'm', 5, &st), 300);
  EXPECT_EQ(GetPropertyTime(p.get(), "t90", 'm', 5, &st), 5400);  // a parse per unit
  const std::vector<std::pair<const char*, int>> ints = {
      {"i16", 16}, {"i8", 8}, {"i12", 12}, {"iabc", -3}, {"ibig", -3}, {"ineg", -7}, {"none", -3},
  };
  for (const auto& c : ints) {
    EXPECT_EQ(GetPropertyInt(p.get(), c.first, -3, &st), c.second) << c.first;
    EXPECT_EQ(GetPropertyInt(p.get(), c.first, -3, &st), c.second) << c.first << " cached";
  }
  EXPECT_EQ(GetPropertyInt(p.get(), "t90", 0, &st), 90);
  const std::vector<std::pair<const char*, int>> bools = {
      {"b1", 1}, {"b2", 1}, {"b3", 1}, {"b4", 1}, {"b5", 0},
      {"b6", 0}, {"b7", 0}, {"b8", 0}, {"b9", 7}, {"b10", 7},
  };
  for (const auto& c : bools)
    EXPECT_EQ(GetPropertyBool(p.get(), c.first, 7, &st), c.second) << c.first;
}

TEST(DirProperties, ValueListsSplitAtSeparators) {
  std::string many = "many";
  for (int i = 0; i < 70; i++) many += " i" + std::to_string(i);
  Loaded p("two a, b\nthree a , b\nlead ,, a\nesc a\\,b c\nempty \"\"\n" + many + "\n");
  EXPECT_EQ(p.list("two"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.list("three"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(p.list("lead"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(p.list("esc"), (std::vector<std::string>{"a,b", "c"}));
  int st = -1;
  EXPECT_TRUE(p.list("empty", &st).empty());
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(p.list("absent", &st).empty());
  std::vector<std::string> m = p.list("many");
  ASSERT_EQ(m.size(), 70u);
  EXPECT_EQ(m[69], "i69");
  int count = 5;
  EXPECT_EQ(GetValueList(nullptr, "two", &count, &st), nullptr);
}

TEST(DirProperties, StringAndIntegerListTests) {
  Loaded p("users !root, *\nadm adm*\nrange 0-99,500\nodd x, 7 - 9 ,\n");
  int st = -1;
  struct Case {
    const char* key;
    const char* s;
    int wildcard;
    int want;
  };
  const std::vector<Case> cases = {
      {"users", "root", 1, 0}, {"users", "bob", 1, 1},  {"users", "", 1, 0},
      {"adm", "admin", 1, 1},  {"adm", "admin", 0, 0},  {"adm", "adm*", 0, 1},
      {"adm", "ad", 1, 0},     {"absent", "a", 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsStringInPropertyList(p.get(), c.key, c.s, nullptr, c.wildcard, &st), c.want)
        << c.key << " " << c.s << " " << c.wildcard;
  EXPECT_EQ(IsStringInPropertyList(p.get(), "absent", "b", "a b c", 0, &st), 1);
  EXPECT_EQ(IsStringInPropertyList(p.get(), "users", nullptr, nullptr, 1, &st), 0);
  const std::vector<std::pair<int, int>> ints = {{42, 1}, {500, 1}, {100, 0}, {0, 1}, {-1, 0}};
  for (const auto& c : ints)
    EXPECT_EQ(IsIntegerInPropertyList(p.get(), "range", c.first, nullptr, &st), c.second)
        << c.first;
  EXPECT_EQ(IsIntegerInPropertyList(p.get(), "odd", 8, nullptr, &st), 1);
  EXPECT_EQ(IsIntegerInPropertyList(p.get(), "absent", 3, "1-5", &st), 1);
  EXPECT_EQ(IsIntegerInPropertyList(p.get(), "absent", 6, nullptr, &st), 0);
}

TEST(DirProperties, IncludeFilesBecomeLists) {
  harness::TempDir d;
  std::string inc = d.write("users.list",
                            "# members\n"
                            "alice\n"
                            "\n"
                            "   \n"
                            "bob smith\n"
                            "  carol,d\n"
                            "!x\n");
  Loaded p("users file:" + inc + "\nusers2  file:" + inc + "\n");
  EXPECT_EQ(p.list("users"), (std::vector<std::string>{"alice", "bob smith", "carol,d"}));
  EXPECT_EQ(p.list("users2"), (std::vector<std::string>{"alice", "bob smith", "carol,d"}));
  int st = -1;
  EXPECT_EQ(IsStringInPropertyList(p.get(), "users", "bob smith", nullptr, 0, &st), 1);
  EXPECT_EQ(IsStringInPropertyList(p.get(), "users", "bob", nullptr, 0, &st), 0);
  // An include default is stored under the key and read once.
  EXPECT_EQ(IsStringInPropertyList(p.get(), "dflt", "alice", ("file:" + inc).c_str(), 0, &st), 1);
  ASSERT_NE(MatchKey(p.get(), "dflt"), nullptr);
  EXPECT_EQ(p.list("dflt").size(), 3u);
  // An empty include file is an empty list.
  std::string empty = d.write("empty.list", "");
  Loaded e("k file:" + empty + "\n");
  EXPECT_TRUE(e.list("k", &st).empty());
  EXPECT_EQ(st, 0);
}

TEST(DirProperties, FailedIncludeIsRememberedOnEveryUse) {
  harness::TempDir d;
  std::string inc = d.write("open.list", "alice\n", 0666);
  chmod(inc.c_str(), 0666);
  Loaded p("users file:" + inc + "\nmissing file:/nonexistent/list\n");
  for (int i = 0; i < 2; i++) {
    int st = -1;
    EXPECT_TRUE(p.list("users", &st).empty());
    EXPECT_EQ(st, PSET_INSECURE);
    EXPECT_EQ(GetProperty(p.get(), "users", "dflt", &st), std::string("dflt"));
    EXPECT_EQ(st, PSET_INSECURE);
    EXPECT_EQ(IsStringInPropertyList(p.get(), "users", "alice", nullptr, 0, &st), 0);
    EXPECT_EQ(st, PSET_INSECURE);
  }
  int st = -1;
  EXPECT_TRUE(p.list("missing", &st).empty());
  EXPECT_EQ(st, PSET_ENOENT);
}

TEST(DirProperties, LoadStatuses) {
  harness::TempDir d;
  std::string open = d.write("open.conf", "k v\n", 0666);
  chmod(open.c_str(), 0666);
  std::string empty = d.write("empty.conf", "");
  struct Case {
    const char* path;
    int secure;
    int want;
  };
  const std::vector<Case> cases = {
      {nullptr, 1, PSET_ENOENT},
      {"", 1, PSET_ENOENT},
      {"relative.conf", 1, PSET_NOT_ABSOLUTE},
      {"/nonexistent/ostrel.conf", 1, PSET_ENOENT},
      {open.c_str(), 1, PSET_INSECURE},
      {open.c_str(), 0, 0},
      {d.path().c_str(), 0, PSET_ESYSTEM},  // a directory
      {empty.c_str(), 1, 0},                // no settings
  };
  for (const auto& c : cases) {
    int st = -1;
    PropertySet* s = c.secure ? LoadProperties(c.path, nullptr, &st)
                              : LoadPropertiesWithoutSecurity(c.path, nullptr, &st);
    EXPECT_EQ(st, c.want) << (c.path ? c.path : "(null)");
    EXPECT_EQ(s != nullptr, c.want == 0) << (c.path ? c.path : "(null)");
    FreeProperties(s);
  }
}

TEST(DirProperties, SetPropertyHidesEarlierDefinitions) {
  Loaded p("k file\n");
  int st = -1;
  SetProperty(p.get(), "k", "memory", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(p.value("k"), "memory");
  SetProperty(p.get(), "k", nullptr, &st);
  SetProperty(p.get(), nullptr, "x", &st);
  SetProperty(nullptr, "k", "x", &st);
  EXPECT_EQ(p.value("k"), "memory");
  EXPECT_EQ(GetProperty(nullptr, "k", "d", &st), std::string("d"));
}

TEST(DirProperties, StatusTexts) {
  const std::vector<std::pair<int, const char*>> cases = {
      {300, "Out of memory"},
      {301, "pathname is not absolute"},
      {302, "insufficient permissions"},
      {303, "file does not exist"},
      {304, "system error"},
      {305, "file is world writable or not root owned"},
  };
  for (const auto& c : cases) EXPECT_STREQ(CPropsErr2Str(c.first), c.second);
  for (int code : {0, 299, 306, -1}) EXPECT_EQ(CPropsErr2Str(code), nullptr);
}

}  // namespace
