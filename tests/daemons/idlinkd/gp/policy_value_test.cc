// Policy values, the value store's combination rules and the applied-policy
// files it writes.
#include "daemons/idlinkd/gp/policy_value.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <set>
#include <sstream>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "harness/tempdir.h"
#include "tests/daemons/idlinkd/gp/gp_fixtures.h"
#include "ulmo/torvic_exception.h"

namespace {

using gptest::Le32;
using gptest::Sz;
using gptest::U16;
using gptest::Value;
using torvic::GP::KeyValuesType;
using torvic::GP::PolicyCategory;
using torvic::GP::PolicyPath;

std::string Line(const std::shared_ptr<torvic::GP::RegistryValue>& v) {
  std::ostringstream os;
  v->print(os);
  return os.str();
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.insert(n);
  }
  closedir(d);
  return out;
}

TEST(RegistryValue, LinesOfEachType) {
  struct Case {
    uint16_t type;
    std::string data;
    std::string line;
    int integer;
  } cases[] = {
      {1, Sz("abc"), "v;1;3;abc\n", 0},
      {2, Sz("42"), "v;1;2;42\n", 42},
      {7, U16("a") + std::string(2, '\0') + U16("b") + std::string(4, '\0'), "v;7;4;a\n", 0},
      {4, Le32(90), "v;4;4;0000000090\n", 90},
      {4, Le32(0xFFFFFFFF), "v;4;4;4294967295\n", -1},
      {4, std::string("\x05", 1), "v;4;1;0000000005\n", 5},
      {17, "hello", "v;1;5;hello\n", 0},
      {20, "1", "v;4;4;0000000001\n", 1},
      {23, "x,y", "v;7;3;x,y\n", 0},
      {3, "ab", "v;3;4;ab\n", 0x6261},
      {11, std::string("\x01\x02", 2), "v;11;4;0102\n", 0x0201},
      {0, "", "v;0;0;\n", 0},
  };
  for (const Case& c : cases) {
    auto v = Value("software/x", "v", c.type, c.data);
    EXPECT_EQ(c.line, Line(v)) << "type " << c.type;
    EXPECT_EQ(c.integer, static_cast<int>(*v)) << "type " << c.type;
  }
  EXPECT_EQ("4294967295", Value("k", "v", 4, Le32(0xFFFFFFFF))->string());
}

TEST(PolicyPathFlags, DisabledAndEnforcedByModeAndFlags) {
  struct Case {
    uint32_t link, policy;
    const char* mode;
    bool disabled, enforced;
  } cases[] = {
      {0, 0, "MACHINE", false, false}, {0, 0, "USER", false, false},
      {1, 0, "OTHER", true, false},    {3, 0, "MACHINE", true, true},
      {2, 0, "USER", false, true},     {0, 2, "USER", false, false},
      {0, 1, "USER", true, false},     {0, 3, "USER", true, false},
      {0, 2, "MACHINE", true, false},  {0, 1, "MACHINE", false, false},
      {0, 3, "OTHER", false, false},
  };
  for (const Case& c : cases) {
    PolicyPath p("gpo");
    p.linkflags(c.link);
    p.policyflags(c.policy);
    PolicyPath copy(p);
    EXPECT_EQ(c.disabled, copy.isDisabled(c.mode)) << c.link << "/" << c.policy << " " << c.mode;
    EXPECT_EQ(c.enforced, copy.isEnforced());
  }
  PolicyPath bare("gpo");
  EXPECT_TRUE(bare.keyPath.empty());
  EXPECT_TRUE(bare.policyDN().empty());
}

TEST(KeyValuesTypeAdd, LaterValueReplacesEarlierInOrdinaryCategory) {
  KeyValuesType store;
  store.add(Value("Software\\Policies\\X", "Name", 17, "first", "one", 2));
  store.add(Value("software\\policies\\x", "Name", 17, "second", "two"));
  PolicyCategory c = store.get("SOFTWARE/POLICIES/X");
  ASSERT_EQ(1u, c.values().size());
  EXPECT_EQ("two", c.get("Name").policyName());
  EXPECT_EQ("software/policies/x", c.category());
  EXPECT_TRUE(c.get("name").isNull());  // names keep their case
}

TEST(KeyValuesTypeAdd, MergeCategoryRenumbersAcrossPolicies) {
  KeyValuesType store;
  store.add(Value("ostrel\\runcommand", "command1", 17, "a", "one"));
  store.add(Value("ostrel\\runcommand", "command1", 17, "b", "two"));
  store.add(Value("ostrel\\runcommand", "command2", 17, "c", "two"));
  store.add(Value("ostrel\\runcommand", "plain", 17, "d", "two"));
  store.add(Value("ostrel\\runcommand", "plain", 17, "e", "three"));
  std::ostringstream os;
  store.get("ostrel/runcommand").print(os);
  EXPECT_EQ("command1;1;1;a\ncommand2;1;1;b\ncommand3;1;1;c\nplain;1;1;e\n", os.str());
}

TEST(KeyValuesTypeAdd, NumberingFollowsDeletions) {
  KeyValuesType store;
  store.add(Value("ostrel\\runcommand", "command1", 17, "a", "one"));
  store.add(Value("ostrel\\runcommand", "command1", 17, "b", "one"));  // command2
  store.add(Value("ostrel\\runcommand", "**del.command2", 17, "", "two"));
  store.add(Value("ostrel\\runcommand", "command7", 17, "c", "two"));  // command2 again
  store.add(Value("ostrel\\runcommand", "**delvals.", 17, "", "three"));
  store.add(Value("ostrel\\runcommand", "command5", 17, "d", "three"));  // command1
  std::ostringstream os;
  store.get("ostrel/runcommand").print(os);
  EXPECT_EQ("command1;1;1;d\n", os.str());
}

// A registry value that counts the calls of its readers made while another
// value is being added: the work an add spends on the values already stored.
class CountingValue : public torvic::GP::RegistryValue {
 public:
  struct Probe {
    const void* adding = nullptr;
    size_t others = 0;
  };
  CountingValue(Probe& probe, const std::string& key, const std::string& name,
                const std::string& data)
      : RegistryValue(PolicyPath("gpo", key), name, 17, static_cast<uint32_t>(data.size()), data),
        probe_(probe) {}
  void print(std::ostream& os) const override { touch(), RegistryValue::print(os); }
  std::string key() const override { return touch(), RegistryValue::key(); }
  void setKey(const std::string& name) override { touch(), RegistryValue::setKey(name); }
  operator int() const override { return touch(), RegistryValue::operator int(); }
  std::string string() const override { return touch(), RegistryValue::string(); }

 private:
  void touch() const {
    if (probe_.adding != this) ++probe_.others;
  }
  Probe& probe_;
};

TEST(KeyValuesTypeAdd, ManyValuesOfAMergeCategoryStayCheap) {
  // 200,000 values, as a 16 MiB policy file can hold: numbering must not
  // rescan the category for each one, so no add reads a stored value. (The
  // time it takes is measured in the benchmarks.)
  KeyValuesType store;
  CountingValue::Probe probe;
  for (int i = 0; i < 200000; ++i) {
    auto v = std::make_shared<CountingValue>(probe, "ostrel\\runcommand", "c1", "x");
    probe.adding = v.get();
    store.add(v);
  }
  probe.adding = nullptr;
  EXPECT_EQ(0u, probe.others);
  EXPECT_EQ(200000u, store.get("ostrel/runcommand").values().size());
  EXPECT_FALSE(store.get("ostrel/runcommand").get("c200000").isNull());
}

TEST(KeyValuesTypeAdd, EnforcedSudoSettingResistsLaterValue) {
  KeyValuesType store;
  store.add(Value("ostrel\\settings\\sudo", "rule1", 17, "enforced", "top", 2));
  store.add(Value("ostrel\\settings\\sudo", "rule1", 17, "later", "ou"));
  store.add(Value("ostrel\\settings\\sudo", "rule2", 17, "new", "ou"));
  PolicyCategory c = store.get("ostrel/settings/sudo");
  EXPECT_EQ("top", c.get("rule1").policyName());
  EXPECT_EQ("ou", c.get("rule2").policyName());
}

TEST(KeyValuesTypeAdd, DeletionCommands) {
  KeyValuesType store;
  store.add(Value("k", "keep", 17, "1", "a", 2));
  store.add(Value("k", "Drop", 17, "2", "a"));
  store.add(Value("k", "other", 17, "3", "a"));
  store.add(Value("k", "**del.Drop", 17, "", "b"));
  EXPECT_TRUE(store.get("k").get("Drop").isNull());
  store.add(Value("k", "**DEL.keep", 17, "", "b"));  // enforced: stays
  EXPECT_FALSE(store.get("k").get("keep").isNull());
  store.add(Value("k", "**deletevalues", 17, "", "b"));
  store.add(Value("k", "**securekey", 17, "", "b"));
  EXPECT_EQ(2u, store.get("k").values().size());
  store.add(Value("k", "**delvals.", 17, "", "b"));
  ASSERT_EQ(1u, store.get("k").values().size());
  EXPECT_FALSE(store.get("k").get("keep").isNull());
  store.add(Value("absent", "**delvals.", 17, "", "b"));
  store.add(Value("absent2", "**del.x", 17, "", "b"));
  EXPECT_EQ(1u, store.categories().size());  // no category made by a command
}

TEST(KeyValuesTypeAdd, ValuesThatWouldForgeLinesAreSkipped) {
  struct Case {
    std::string name;
    uint16_t type;
    std::string data;
  } refused[] = {
      {"cmd\n1", 17, "x"},
      {"cmd\r", 17, "x"},
      {"cmd;1;5;rm", 17, "x"},
      {"cmd", 17, "x\ncmd9;1;2;id"},
      {"cmd", 17, "x\r"},
      {"cmd", 1, Sz("x\ny")},
  };
  for (const Case& c : refused) {
    KeyValuesType store;
    store.add(Value("ostrel\\runcommand", c.name, c.type, c.data));
    store.add(Value("ostrel\\runcommand", "command1", 17, "ok"));
    std::ostringstream os;
    store.get("ostrel/runcommand").print(os);
    EXPECT_EQ("command1;1;2;ok\n", os.str()) << c.name << " / " << c.data;
  }
}

TEST(PolicyCategoryKeys, Numbering) {
  EXPECT_EQ(12u, PolicyCategory::getNumberFromKey("cmd12x"));
  EXPECT_EQ(0u, PolicyCategory::getNumberFromKey("1cmd"));
  EXPECT_EQ(0u, PolicyCategory::getNumberFromKey("cmd"));
  EXPECT_EQ("command3", PolicyCategory::makeKey("command1", 3));
  EXPECT_EQ("cmd", PolicyCategory::makeKey("cmd", 3));
  EXPECT_EQ("9cmd", PolicyCategory::makeKey("9cmd", 3));
}

TEST(KeyValuesTypeWrite, WritesRotatesAndReports) {
  harness::TempDir dir;
  const std::string base = dir.path() + "/machine/";
  KeyValuesType store;
  store.add(Value("Software\\Policies\\Microsoft\\Windows\\System", "GroupPolicyRefreshTime", 4,
                  Le32(90), "first"));
  store.add(Value("secedit\\System Access", "MinimumPasswordAge", 17, "1", "first"));
  store.writeToFile(base);
  const std::string sys = base + "software/policies/microsoft/windows/system/";
  EXPECT_EQ("GroupPolicyRefreshTime;4;4;0000000090\n", harness::ReadFile(sys + "Registry.pol"));
  EXPECT_EQ("MinimumPasswordAge;1;1;1\n",
            harness::ReadFile(base + "secedit/system access/Registry.pol"));
  EXPECT_EQ((std::set<std::string>{"Registry.pol"}), Entries(sys));

  KeyValuesType next;
  next.add(Value("Software\\Policies\\Microsoft\\Windows\\System", "GroupPolicyRefreshTime", 4,
                 Le32(5), "second"));
  next.add(Value("Software\\Policies\\Microsoft\\Windows\\System", "**delvals.", 17, "", "x"));
  next.addOldFile(torvic::Path(sys + "Registry.pol"));
  next.addOldFile(torvic::Path(base + "secedit/system access/Registry.pol"));
  next.writeToFile(base);
  // The emptied category still gets its (empty) file; the old one is kept.
  EXPECT_EQ("", harness::ReadFile(sys + "Registry.pol"));
  EXPECT_EQ("GroupPolicyRefreshTime;4;4;0000000090\n", harness::ReadFile(sys + "Previous.pol"));
  EXPECT_EQ((std::set<std::string>{"Registry.pol", "Previous.pol"}), Entries(sys));
  ASSERT_EQ(1u, next.oldFiles().size());
  next.renameOldFiles();
  EXPECT_TRUE(next.oldFiles().empty());
  EXPECT_EQ((std::set<std::string>{"Previous.pol"}), Entries(base + "secedit/system access"));

  std::ostringstream report;
  store.add(Value("Software\\Policies\\Microsoft\\Windows\\System", "Other", 17, "x", "second"));
  report << store;
  EXPECT_EQ(
      "[secedit/system access]\nfirst:MinimumPasswordAge;1;1;1\n"
      "[software/policies/microsoft/windows/system]\n"
      "first:GroupPolicyRefreshTime;4;4;0000000090\nsecond:Other;1;1;x\n\n",
      report.str());
}

TEST(KeyValuesTypeWrite, CopyOldFilesKeepsBothFilesAlike) {
  harness::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.sub("k").c_str(), 0755));
  const std::string file = dir.write("k/Registry.pol", "a;1;1;b\n");
  KeyValuesType store;
  store.addOldFile(torvic::Path(file));
  store.copyOldFiles();
  EXPECT_EQ("a;1;1;b\n", harness::ReadFile(dir.sub("k/Previous.pol")));
  EXPECT_EQ("a;1;1;b\n", harness::ReadFile(file));
  EXPECT_TRUE(store.oldFiles().empty());
}

TEST(KeyValuesTypeWrite, KeyPathsThatLeaveTheBaseAreNotWritten) {
  harness::TempDir dir;
  const std::string base = dir.sub("reg");
  const std::string outside = dir.sub("outside");
  ASSERT_EQ(0, mkdir(base.c_str(), 0755));
  ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
  ASSERT_EQ(0, symlink(outside.c_str(), (base + "/link").c_str()));
  dir.write("reg/file", "");
  const char* keys[] = {"..\\outside", "a\\..\\..\\outside", ".", "..", "link\\x", "link",
                        "file\\x", "/abs\\x"};
  KeyValuesType store;
  for (const char* k : keys) store.add(Value(k, "v", 17, "evil"));
  store.add(Value("software\\good", "v", 17, "fine"));
  store.writeToFile(base);
  EXPECT_TRUE(Entries(outside).empty());
  EXPECT_EQ((std::set<std::string>{"link", "file", "software"}), Entries(base));
  EXPECT_EQ("v;1;4;fine\n", harness::ReadFile(base + "/software/good/Registry.pol"));
}

TEST(KeyValuesTypeWrite, UnwritableFileStopsWithIOException) {
  harness::TempDir dir;
  const std::string base = dir.sub("reg");
  ASSERT_EQ(0, mkdir(base.c_str(), 0755));
  ASSERT_EQ(0, mkdir((base + "/a").c_str(), 0755));
  ASSERT_EQ(0, mkdir((base + "/a/Registry.pol").c_str(), 0755));
  KeyValuesType store;
  store.add(Value("a", "v", 17, "x"));
  store.add(Value("b", "v", 17, "x"));
  try {
    store.writeToFile(base);
    FAIL() << "no exception";
  } catch (const torvic::IOException& e) {
    EXPECT_EQ(base + "/a/Registry.pol: Cannot open: Is a directory", std::string(e.what()));
  }
  EXPECT_FALSE(Entries(base).count("b"));
}

}  // namespace
