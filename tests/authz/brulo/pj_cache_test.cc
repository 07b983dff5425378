#include "authz/brulo/pj_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "harness/tempdir.h"
#include "store_objects.h"

namespace brulo {
namespace {

RulesStore Sample() {
  storefx::StoreBuilder b(1);
  std::string cmd = b.command("ls", "*/ls", "$", 0, 16, true);
  std::string env = b.env("webenv", {cmd});
  std::string pam = b.pam("x", "sshd");
  std::string web = b.role("web", {pam, cmd}, 0, std::string(21, '\x0f'), env);
  b.assign(web, "u", "CN=alice,DC=x", 3, 4);
  b.assign(web, "g", "CN=admins,DC=x");
  RulesStore s = BuildStore(b.objects());
  s.assignments[0].sid = "S-1-5-21-9";
  PJScopeDef scope;
  scope.dn = "CN=S1," + b.appDn();
  scope.name = "webhosts";
  scope.group = "CN=g,DC=x";
  scope.applies = true;
  scope.computerRole = "webhosts";
  s.scopes[LowerDn(scope.dn)] = scope;
  return s;
}

TEST(PJCache, RoundTripsTheStoreInAPrivateFile) {
  harness::TempDir dir;
  const std::string path = dir.path() + "/pj.cache";
  RulesStore s = Sample();
  WritePJCache(path, s);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_NE(0, access((path + ".new").c_str(), F_OK));

  RulesStore back;
  ASSERT_TRUE(ReadPJCache(path, back));
  EXPECT_TRUE(back.present);
  EXPECT_EQ(s.version, back.version);
  EXPECT_EQ(s.enabled, back.enabled);
  EXPECT_EQ(s.storeDn, back.storeDn);
  EXPECT_EQ(s.appDn, back.appDn);
  EXPECT_EQ(s.stamp, back.stamp);
  ASSERT_EQ(s.roles.size(), back.roles.size());
  for (const auto& kv : s.roles) {
    const PJRoleDef& a = kv.second;
    const PJRoleDef* b = back.role(a.dn);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(a.name, b->name);
    EXPECT_EQ(a.timebox, b->timebox);
    EXPECT_EQ(a.rsh, b->rsh);
    EXPECT_EQ(a.envDn, b->envDn);
    EXPECT_EQ(a.rights, b->rights);
    EXPECT_EQ(a.sysrights, b->sysrights);
  }
  EXPECT_EQ(s.rights.size(), back.rights.size());
  // The rights' data are read again: the restricted command's fields.
  for (const auto& kv : back.rights) {
    if (kv.second.name != "ls") continue;
    EXPECT_EQ("*/ls", kv.second.cmd);
    EXPECT_EQ("$", kv.second.roleshellRunAs);
    EXPECT_EQ(63, kv.second.umask);
  }
  ASSERT_EQ(1u, back.envs.size());
  EXPECT_EQ(1u, back.envs.begin()->second.commands.size());
  ASSERT_EQ(2u, back.assignments.size());
  EXPECT_EQ("S-1-5-21-9", back.assignments[0].sid);
  EXPECT_EQ(3, back.assignments[0].start);
  EXPECT_EQ(4, back.assignments[0].end);
  ASSERT_EQ(1u, back.scopes.size());
  EXPECT_TRUE(back.scopes.begin()->second.applies);
  EXPECT_EQ("webhosts", back.scopes.begin()->second.computerRole);
}

TEST(PJCache, ARewriteReplacesTheWholeFile) {
  harness::TempDir dir;
  const std::string path = dir.path() + "/pj.cache";
  WritePJCache(path, Sample());
  RulesStore none;
  WritePJCache(path, none);
  RulesStore back;
  ASSERT_TRUE(ReadPJCache(path, back));
  EXPECT_FALSE(back.present);
  EXPECT_TRUE(back.roles.empty());
  EXPECT_TRUE(back.assignments.empty());
}

TEST(PJCache, MissingOrDamagedFilesReadAsNoCache) {
  harness::TempDir dir;
  RulesStore back;
  EXPECT_FALSE(ReadPJCache(dir.path() + "/absent", back));
  const std::string junk = dir.path() + "/junk";
  std::ofstream(junk) << "not a database at all, just text that goes on";
  EXPECT_FALSE(ReadPJCache(junk, back));
  // A symbolic link is not followed.
  const std::string path = dir.path() + "/pj.cache";
  WritePJCache(path, Sample());
  ASSERT_EQ(0, symlink(path.c_str(), (dir.path() + "/link").c_str()));
  EXPECT_FALSE(ReadPJCache(dir.path() + "/link", back));
  // A directory where the file should go: the write fails, nothing is left.
  EXPECT_THROW(WritePJCache(dir.path() + "/nodir/pj.cache", Sample()), std::exception);
}

}  // namespace
}  // namespace brulo
