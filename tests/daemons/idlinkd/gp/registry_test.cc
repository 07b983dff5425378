// Reading the applied-policy tree back: value lines, keys from file paths,
// the recursive search, and a round trip through the writer.
#include "daemons/idlinkd/gp/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "daemons/idlinkd/gp/policy_value.h"
#include "daemons/idlinkd/gp/refresh_limits.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/gp/gp_fixtures.h"

namespace {

using torvic::GP::RegNotFoundException;
using torvic::GP::RegPolicy;
using torvic::GP::RegValue;

void MakeDirs(const harness::TempDir& dir, const std::string& rel) {
  std::string path = dir.path();
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    path += "/" + rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    mkdir(path.c_str(), 0755);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

TEST(RegValueLine, AcceptedAndRefusedLines) {
  struct Case {
    std::string line;
    bool ok;
    std::string name, data;
    uint16_t type, size;
  } cases[] = {
      {"name;4;4;0000000090", true, "name", "0000000090", 4, 4},
      {"name;1;7;a;b;c", true, "name", "a;b;c", 1, 7},
      {"n;0x7;3;x", true, "n", "x", 7, 3},
      {"n;07;65539;x", true, "n", "x", 7, 3},
      {"n;1;1;x\r", true, "n", "x\r", 1, 1},
      {";1;0;", true, "", "", 1, 0},
      {"n;1;x", false, "", "", 0, 0},
      {"n;0;1;x", false, "", "", 0, 0},
      {"n;8;1;x", false, "", "", 0, 0},
      {"n;11;1;x", false, "", "", 0, 0},
      {"n;abc;1;x", false, "", "", 0, 0},
  };
  for (const Case& c : cases) {
    if (!c.ok) {
      EXPECT_THROW(RegValue{c.line}, RegNotFoundException) << c.line;
      continue;
    }
    RegValue v(c.line);
    EXPECT_EQ(c.name, v.getKey()) << c.line;
    EXPECT_EQ(c.data, v.getValue()) << c.line;
    EXPECT_EQ(c.type, v.type()) << c.line;
    EXPECT_EQ(c.size, v.size()) << c.line;
  }
}

TEST(RegPolicyLoad, MachineTreeKeysValuesAndSubKeys) {
  harness::TempDir dir;
  torvic::Props().setProperty(torvic::PN::GP_MACHINE_REGISTRY, dir.path() + "/");
  MakeDirs(dir, "software/policies/x");
  MakeDirs(dir, "software/policiesx");
  MakeDirs(dir, "only/previous");
  dir.write("software/policies/Registry.pol", "a;1;1;x\n");
  dir.write("software/policies/x/Registry.pol",
            "  \tindented;4;4;0000000090\n\nbroken;1\nlast;1;7;a;b;c");
  dir.write("software/policiesx/Registry.pol", "b;1;1;y\n");
  dir.write("only/previous/Previous.pol", "p;1;1;z\n");
  dir.write("Registry.pol", "top;1;1;ignored\n");
  RegPolicy reg;
  EXPECT_EQ("0000000090", reg.getValue("software/policies/x", "indented"));
  EXPECT_EQ(90, atoi(reg.getValue("software/policies/x", "indented").c_str()));
  EXPECT_EQ("a;b;c", reg.getValue("software/policies/x", "last"));
  EXPECT_EQ(2u, reg.getValueSet("software/policies/x").size());
  EXPECT_THROW(reg.getValue("software/policies/x", "broken"), RegNotFoundException);
  EXPECT_THROW(reg.getValue("software/policies/x", "missing"), RegNotFoundException);
  EXPECT_THROW(reg.getValueSet("only/previous"), RegNotFoundException);
  EXPECT_THROW(reg.getValueSet(""), RegNotFoundException);
  RegPolicy::KeyMap sub = reg.getSubKeys("software/policies");
  ASSERT_EQ(2u, sub.size());
  EXPECT_TRUE(sub.count("software/policies"));
  EXPECT_TRUE(sub.count("software/policies/x"));
}

TEST(RegPolicyLoad, TreesWithoutRegistryFilesAreNotFound) {
  harness::TempDir dir;
  MakeDirs(dir, "machine/k");
  dir.write("machine/k/Previous.pol", "p;1;1;z\n");
  torvic::Props().setProperty(torvic::PN::GP_MACHINE_REGISTRY, dir.sub("machine"));
  EXPECT_THROW(RegPolicy{}, RegNotFoundException);
  torvic::Props().setProperty(torvic::PN::GP_MACHINE_REGISTRY, dir.sub("absent"));
  EXPECT_THROW(RegPolicy{}, RegNotFoundException);
}

TEST(RegPolicyLoad, UserTreesAndNames) {
  harness::TempDir dir;
  MakeDirs(dir, "users/alice/software/x");
  MakeDirs(dir, "users/alice/sub/y");
  MakeDirs(dir, "elsewhere/k");
  dir.write("users/alice/software/x/Registry.pol", "v;1;1;a\n");
  dir.write("users/alice/sub/y/Registry.pol", "w;1;1;b\n");
  dir.write("elsewhere/k/Registry.pol", "e;1;1;c\n");
  ASSERT_EQ(0, symlink(dir.sub("elsewhere").c_str(), dir.sub("users/alice/link").c_str()));
  for (const std::string& users : {dir.sub("users"), dir.sub("users") + "/"}) {
    torvic::Props().setProperty(torvic::PN::GP_USER_REGISTRY, users);
    RegPolicy reg("alice");
    EXPECT_EQ("a", reg.getValue("software/x", "v")) << users;
    EXPECT_THROW(reg.getValueSet("link/k"), RegNotFoundException);  // links are not followed
    RegPolicy subdir("alice", "sub");
    EXPECT_EQ("b", subdir.getValue("sub/y", "w"));
    EXPECT_THROW(subdir.getValueSet("software/x"), RegNotFoundException);
  }
  for (const char* name : {"..", ".", "", "alice/../alice", "../users/alice"})
    EXPECT_THROW(RegPolicy{name}, RegNotFoundException) << name;
}

TEST(RegPolicyLoad, WrittenTreeReadsBackAndHugeDwordsAreHeld) {
  harness::TempDir dir;
  torvic::Props().setProperty(torvic::PN::GP_MACHINE_REGISTRY, dir.path());
  torvic::GP::KeyValuesType store;
  const char* key = "Software\\Policies\\Microsoft\\Windows\\System";
  store.add(gptest::Value(key, "GroupPolicyRefreshTimeOffset", 4, gptest::Le32(0xFFFFFFFF)));
  store.add(gptest::Value(key, "GroupPolicyRefreshTime", 4, gptest::Le32(5)));
  store.add(gptest::Value(key, "Note", 1, gptest::Sz("a;b")));
  store.writeToFile(dir.path());
  RegPolicy reg;
  const std::string sys = "software/policies/microsoft/windows/system";
  int offset = atoi(reg.getValue(sys, "GroupPolicyRefreshTimeOffset").c_str());
  EXPECT_EQ(-1, offset);
  EXPECT_EQ(0, torvic::GP::ClampRefreshOffset(offset, "host"));
  EXPECT_EQ(5, atoi(reg.getValue(sys, "GroupPolicyRefreshTime").c_str()));
  EXPECT_EQ("a;b", reg.getValue(sys, "Note"));
}

}  // namespace
