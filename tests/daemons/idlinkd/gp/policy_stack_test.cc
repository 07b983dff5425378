// The file stack of one load (order, the applied-policies file, parsing and
// clean-up), its temporary files, and the run lock of one directory object.
#include "daemons/idlinkd/gp/policy_stack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/daemons/idlinkd/gp/gp_fixtures.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::FileStack;
using torvic::GP::MonitoredPolicySet;
using torvic::GP::PolicyPath;

MonitoredPolicySet Set(const std::string& type, const torvic::Guid& guid = torvic::Guid::generate()) {
  return MonitoredPolicySet(guid, torvic::SID::fromMSString("S-1-5-21-1-2-3-1000"), "gphost", type,
                            "FILE:/tmp/none", false);
}

PolicyPath Entry(const std::string& name, const std::string& file, const std::string& dn = "",
                 uint32_t linkFlags = 0) {
  PolicyPath p(name, file);
  p.policyDN(dn.empty() ? "CN=" + name : dn);
  p.linkflags(linkFlags);
  return p;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(FileStack, TopIsPushedLastAndBottomIsPushedBottom) {
  FileStack stack;
  stack.pop();  // nothing to pop
  stack.push(Entry("b", "/b"));
  stack.push(Entry("a", "/a"));
  stack.push_bottom(Entry("c", "/c"));
  ASSERT_EQ(3u, stack.size());
  std::string order;
  for (; !stack.empty(); stack.pop()) order += stack.top().policyName();
  EXPECT_EQ("abc", order);
}

TEST(FileStack, AppliedPoliciesOnceEachFromTheBottom) {
  harness::TempDir dir;
  FileStack stack;
  for (const char* dn : {"CN=C", "CN=A", "CN=B", "CN=A"}) stack.push(Entry("x", "/x", dn));
  // Top to bottom now: A, B, A, C.
  const std::string file = dir.sub("applied_policies");
  torvic::dumpStack(Set(torvic::GP::MACHINE), stack, file);
  EXPECT_EQ("CN=C\nCN=A\nCN=B\n", harness::ReadFile(file));
  EXPECT_EQ(4u, stack.size());
  EXPECT_EQ("CN=A", stack.top().policyDN());
  // Rewritten from scratch; a user's set writes nothing.
  FileStack one;
  one.push(Entry("x", "/x", "CN=D"));
  torvic::dumpStack(Set(torvic::GP::MACHINE), one, file);
  EXPECT_EQ("CN=D\n", harness::ReadFile(file));
  torvic::dumpStack(Set(torvic::GP::USER), stack, file);
  EXPECT_EQ("CN=D\n", harness::ReadFile(file));
}

TEST(FileStack, ParseTakesTheTopFirstSkipsBadFilesAndDeletesAll) {
  harness::TempDir dir;
  const std::string header = std::string("PReg") + gptest::Le32(1);
  const std::string key = "Software\\Policies\\Ostrel\\GPTest";
  const std::string top = dir.write(
      "gpp.top", header + gptest::Record(key, "winner", 1, gptest::Sz("top")) +
                     gptest::Record(key, "toponly", 1, gptest::Sz("yes")));
  const std::string bottom =
      dir.write("gpp.bottom", header + gptest::Record(key, "winner", 1, gptest::Sz("bottom")));
  const std::string shortFile = dir.write("gpp.short", "PReg");
  FileStack stack;
  stack.push(Entry("bottom", bottom));
  stack.push(Entry("short", shortFile));
  stack.push(Entry("missing", dir.sub("gpp.missing")));
  stack.push(Entry("empty", ""));
  stack.push(Entry("top", top));
  MonitoredPolicySet set = Set(torvic::GP::MACHINE);
  torvic::parseStack(set, stack, torvic::getLogger("gp.processor"));
  EXPECT_TRUE(stack.empty());
  std::ostringstream report;
  report << set;
  EXPECT_NE(std::string::npos, report.str().find("bottom:winner;1;6;bottom")) << report.str();
  EXPECT_NE(std::string::npos, report.str().find("top:toponly;1;3;yes")) << report.str();
  EXPECT_EQ(std::string::npos, report.str().find("top:winner")) << report.str();
  for (const std::string& f : {top, bottom, shortFile}) EXPECT_FALSE(Exists(f)) << f;
}

TEST(FileStack, CleanDeletesEveryFile) {
  harness::TempDir dir;
  FileStack stack;
  const std::string a = dir.write("gpp.a", "a"), b = dir.write("gpp.b", "b");
  stack.push(Entry("a", a));
  stack.push(Entry("none", ""));
  stack.push(Entry("b", b));
  torvic::cleanStack(stack, torvic::getLogger("gp.processor"));
  EXPECT_TRUE(stack.empty());
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
}

TEST(FileStack, TempFilesAreNewAndPrivate) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    std::string first, second;
    int a = torvic::getTempFile("gpp.", &first);
    int b = torvic::getTempFile("gpp.", &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    const std::string base = first.substr(first.rfind('/') + 1);
    EXPECT_EQ(0u, base.find("gpp.")) << first;
    EXPECT_EQ(10u, base.size()) << first;
    struct stat st;
    ASSERT_EQ(0, fstat(a, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    close(a);
    close(b);
  }));
}

TEST(GroupPolicyLockTest, OneRunPerObject) {
  const torvic::Guid guid = torvic::Guid::generate();
  MonitoredPolicySet set = Set(torvic::GP::MACHINE, guid);
  MonitoredPolicySet copy(set);
  MonitoredPolicySet other = Set(torvic::GP::MACHINE);
  {
    torvic::GroupPolicyLock first(set);
    EXPECT_NO_THROW(first.check());
    torvic::GroupPolicyLock second(copy);
    try {
      second.check();
      ADD_FAILURE() << "no exception";
    } catch (const torvic::AlreadyException& e) {
      EXPECT_STREQ("Group Policy for gphost is already being updated", e.what());
    }
    torvic::GroupPolicyLock third(other);
    EXPECT_NO_THROW(third.check());
  }
  torvic::GroupPolicyLock again(copy);
  EXPECT_NO_THROW(again.check());
}

}  // namespace
