#include "authz/brulo/pj_data_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "store_objects.h"

namespace brulo {
namespace {

const char kAlice[] = "CN=alice,CN=Users,DC=example,DC=test";
const char kCarol[] = "CN=carol,CN=Users,DC=example,DC=test";
const char kBob[] = "CN=bob,CN=Users,DC=example,DC=test";
const char kAdmins[] = "CN=admins,CN=Users,DC=example,DC=test";
const char kWebhostsGroup[] = "CN=webhosts-grp,CN=Users,DC=example,DC=test";

time_t At(int year, int mon, int day, int hour) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  return timegm(&tm);
}

// Wednesday 30 December 2026, 10:00 and 20:00 (UTC).
const time_t kWorkHours = At(2026, 12, 30, 10);
const time_t kEvening = At(2026, 12, 30, 20);

class PJDataReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // The classic zone's store, as the test DC's fixtures hold it.
  static std::shared_ptr<RulesStore> Classic() {
    storefx::StoreBuilder b(1);
    std::string ls = b.command("webenv-ls", "*/ls", "$", 0, 16, true);
    std::string id = b.command("webenv-id", "/usr/bin/id", "root", 0, 16, true);
    std::string cat = b.command("webenv-cat", "/bin/cat /var/log/*", "$", 0, 16 | 0x40, true);
    std::string webenv = b.env("webenv", {ls, id, cat});
    std::string sshShell = b.pam("pjssh-shell", "pjssh-shell");
    std::string sshd = b.pam("sshd", "sshd");
    std::string id10 = b.command("id-root", "/usr/bin/id", "root", 10);
    std::string id20 = b.command("id-bob", "/usr/bin/id", "bob", 20);
    std::string nopw = b.command("no-passwd", "!/usr/bin/passwd", "root");
    std::string pw = b.command("passwd", "/usr/bin/passwd", "root");
    std::string web = b.role("web", {sshShell}, 0, "", webenv);
    std::string night = b.role("night", {}, 0, std::string(21, '\0'));
    std::string ops = b.role("ops", {id10, id20, nopw, pw, sshd, sshd});
    b.assign(web, "u", kAlice);
    b.assign(night, "u", kAlice);
    b.assign(ops, "g", kAdmins);
    b.assign(web, "u", kCarol);
    auto store = std::make_shared<RulesStore>(BuildStore(b.objects()));
    // What the loader adds: the members' SIDs and kinds.
    for (PJAssignment& a : store->assignments) {
      a.sid = "S-1-5-21-1-" + a.member.substr(3, 4);
      a.ptype = a.member == kAdmins ? "g" : "u";
    }
    return store;
  }

  static std::shared_ptr<RulesStore> Hierarchical() {
    storefx::StoreBuilder b(2, "CN=hz,CN=Program Data,DC=example,DC=test");
    std::string pam = b.pam("login-ssh", "pjssh-*");
    std::string id = b.command("id", "/usr/bin/id", "root", 0, 16, false, "$");
    std::string login = b.role("login", {pam, id}, 0x00B);
    std::string mfa = b.role("mfa", {}, 0x200);
    std::string always = b.role("always", {}, 0x040);
    std::string hidden = b.role("hidden", {}, 0, "", "", false);
    std::string local = b.role("local", {}, 0x008, "", "", true, true);
    std::string other = b.scope("otherhost");
    std::string webhosts = b.scope("webhosts", kWebhostsGroup);
    b.assign(login, "u", kAlice);
    b.assign(mfa, "u", kAlice);
    b.assign(always, "g", kAdmins);
    b.assign(hidden, "a", "");
    b.assign(local, "x", "");
    b.assign(local, "#", "localjoe@localhost");
    b.assign(login, "u", kBob, 0, 0, webhosts);
    b.assign(mfa, "u", kBob, 0, 0, other);
    auto store = std::make_shared<RulesStore>(BuildStore(b.objects()));
    for (PJAssignment& a : store->assignments) a.sid = "S-1-5-21-2-" + a.member.substr(3, 4);
    // The host's account is in the computer role's group.
    for (auto& kv : store->scopes) {
      if (kv.second.name != "webhosts") continue;
      kv.second.applies = true;
      kv.second.computerRole = "webhosts";
    }
    return store;
  }

  static torvic::ADObject User(const std::string& dn, std::vector<std::string> groups = {}) {
    torvic::ADObject u(dn);
    u[TORVIC_USERNAME] = dn.substr(3, dn.find(',') - 3);
    for (const std::string& g : groups) u[TORVIC_GROUPS].addVal(g);
    return u;
  }

  static std::vector<torvic::ADObject> Records(PJDataReader& r) {
    torvic::ADObjectList list = r.getRolesForUser();
    return std::vector<torvic::ADObject>(list.begin(), list.end());
  }

  static std::vector<std::string> RoleNames(const std::vector<torvic::ADObject>& recs) {
    std::vector<std::string> out;
    for (const torvic::ADObject& r : recs)
      if (r.getString("tname", "") == "a") out.push_back(r.getString("name", ""));
    return out;
  }
};

TEST_F(PJDataReaderTest, ClassicRecordsOfAUserAndHisGroup) {
  PJDataReader r(Classic());
  r.setCurrentUser(User(kAlice, {kAdmins}), "alice");
  std::vector<torvic::ADObject> recs = Records(r);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(1, recs[0].getInt("version", -1));
  EXPECT_FALSE(recs[0].getBool("offline", true));
  EXPECT_EQ((std::vector<std::string>{"web", "night", "ops"}), RoleNames(recs));
  const torvic::ADObject& web = recs[1];
  EXPECT_EQ("webenv", web.getString("rsh", ""));
  EXPECT_EQ(0, web.getInt("sysrights", -1));
  EXPECT_EQ("u", web.getString("principal_type", ""));
  EXPECT_EQ("S-1-5-21-1-alic", web.getString("principal", ""));
  EXPECT_EQ(std::string(21, '\xff'), web.getString("timebox", ""));
  EXPECT_EQ("g", recs[3].getString("principal_type", ""));
  EXPECT_EQ(8, recs[3].getInt("sysrights", -1));
  // The rights come after every "a" record, each with its role.
  std::map<std::string, int> rights;
  bool seenRight = false;
  for (size_t i = 1; i < recs.size(); ++i) {
    std::string t = recs[i].getString("tname", "");
    if (t == "a") {
      EXPECT_FALSE(seenRight);
    }
    if (t == "p" || t == "c") {
      seenRight = true;
      ++rights[recs[i].getString("rname", "") + "/" + recs[i].getString("name", "")];
    }
  }
  // web: its environment's three commands (type 4) and its PAM right; ops:
  // four commands and sshd, linked twice but listed once.
  EXPECT_EQ(1, rights["web/webenv-ls"]);
  EXPECT_EQ(1, rights["web/pjssh-shell"]);
  EXPECT_EQ(1, rights["ops/sshd"]);
  EXPECT_EQ(1, rights["ops/id-bob"]);
  EXPECT_EQ(9u, rights.size());
  for (const torvic::ADObject& rec : recs) {
    if (rec.getString("tname", "") != "c") continue;
    for (const char* attr : {"operation", "description", "name", "cmd", "form", "rolerun_runas",
                             "roleshell_runas", "priority", "umask", "path", "serole", "setype",
                             "digest", "flags", "keep_env", "del_env", "add_env", "rname"})
      EXPECT_TRUE(rec.attributeExists(attr, false)) << attr;
    if (rec.getString("name", "") == "webenv-cat") {
      EXPECT_EQ(0x04000001u, rec.getUInt("operation", 0));
      EXPECT_EQ("$", rec.getString("roleshell_runas", ""));
      EXPECT_EQ(0x50, rec.getInt("flags", 0));
    }
    if (rec.getString("name", "") == "id-bob") {
      EXPECT_EQ("bob", rec.getString("rolerun_runas", ""));
      EXPECT_EQ(20, rec.getInt("priority", 0));
    }
  }
}

TEST_F(PJDataReaderTest, SandboxAndShellFollowTheRolesInForce) {
  auto store = Classic();
  PJDataReader alice(store), carol(store);
  alice.setNow(kWorkHours);
  carol.setNow(kWorkHours);
  alice.setCurrentUser(User(kAlice, {kAdmins}), "alice");
  carol.setCurrentUser(User(kCarol), "carol");
  EXPECT_FALSE(alice.isSandboxed());
  EXPECT_TRUE(carol.isSandboxed());
  EXPECT_TRUE(alice.pamAppOk("sshd"));
  EXPECT_TRUE(carol.pamAppOk("pjssh-shell"));
  EXPECT_FALSE(carol.pamAppOk("sshd"));
  // "night" has no hour: never in force, so it adds nothing.
  unsigned int rights = 0;
  bool visible = false;
  ASSERT_TRUE(alice.getSysRights(rights, visible, false));
  EXPECT_EQ(0x008u, rights);
}

TEST_F(PJDataReaderTest, DatesAndHoursDecideWhatIsInForce) {
  storefx::StoreBuilder b(2);
  std::string pam = b.pam("ssh", "ssh*");
  std::string db = b.role("db", {pam}, 0x00B, storefx::WeekdayHours());
  std::string old = b.role("old", {pam}, 0x200);
  b.assign(db, "u", kAlice);
  b.assign(old, "u", kAlice, 0, At(2020, 6, 1, 0));
  auto store = std::make_shared<RulesStore>(BuildStore(b.objects()));
  PJDataReader r(store);
  r.setCurrentUser(User(kAlice), "alice");
  // Both are listed whatever the time.
  r.setNow(kEvening);
  EXPECT_EQ((std::vector<std::string>{"db", "old"}), RoleNames(Records(r)));
  EXPECT_FALSE(r.pamAppOk("sshd"));
  unsigned int rights = 0;
  bool visible = false;
  r.getSysRights(rights, visible, false);
  EXPECT_EQ(0x010u, rights);
  r.setNow(kWorkHours);
  EXPECT_TRUE(r.pamAppOk("sshd"));
  r.getSysRights(rights, visible, false);
  EXPECT_EQ(0x00Bu, rights);
  // Saturday at ten is outside Monday to Friday.
  r.setNow(At(2027, 1, 2, 10));
  EXPECT_FALSE(r.pamAppOk("sshd"));
}

TEST_F(PJDataReaderTest, HierarchicalRightsScopesAndLocalUsers) {
  auto store = Hierarchical();
  PJDataReader alice(store);
  alice.setNow(kWorkHours);
  alice.setCurrentUser(User(kAlice, {kAdmins}), "alice");
  unsigned int rights = 0;
  bool visible = false;
  ASSERT_TRUE(alice.getSysRights(rights, visible, false));
  EXPECT_EQ(0x24Bu, rights);
  EXPECT_TRUE(alice.pamAppOk("pjssh-login"));
  EXPECT_FALSE(alice.pamAppOk("sshd"));
  std::vector<torvic::ADObject> recs = Records(alice);
  EXPECT_EQ(2, recs[0].getInt("version", -1));
  EXPECT_EQ((std::vector<std::string>{"login", "mfa", "always", "hidden"}), RoleNames(recs));
  EXPECT_EQ(0, recs[4].getInt("visible", 1));
  EXPECT_EQ("all ad users", recs[4].getString("principal", ""));
  bool command = false;
  for (const torvic::ADObject& rec : recs) {
    if (rec.getString("tname", "") != "c") continue;
    command = true;
    EXPECT_EQ(0x05000001u, rec.getUInt("operation", 0));
    EXPECT_EQ("root", rec.getString("rolerun_runas", ""));
    EXPECT_EQ("$", rec.getString("roleshell_runas", ""));
  }
  EXPECT_TRUE(command);

  // Bob's role comes through the computer role whose group holds the host;
  // the scope of another host gives him nothing.
  PJDataReader bob(store);
  bob.setCurrentUser(User(kBob), "bob");
  recs = Records(bob);
  EXPECT_EQ((std::vector<std::string>{"hidden", "login"}), RoleNames(recs));
  EXPECT_FALSE(recs[1].attributeExists("computer_role", false));
  EXPECT_EQ("webhosts", recs[2].getString("computer_role", ""));

  PJDataReader joe(store);
  joe.setCurrentUser(torvic::ADObject(), "localjoe");
  recs = Records(joe);
  EXPECT_EQ((std::vector<std::string>{"local", "local"}), RoleNames(recs));
  EXPECT_EQ("all unix users", recs[1].getString("principal", ""));
  EXPECT_EQ("localjoe@localhost", recs[2].getString("principal", ""));
  EXPECT_EQ("#", recs[2].getString("principal_type", ""));

  PJDataReader other(store);
  other.setCurrentUser(torvic::ADObject(), "someone");
  EXPECT_EQ((std::vector<std::string>{"local"}), RoleNames(Records(other)));

  PJDataReader all(store);
  all.setCurrentUser(torvic::ADObject(), ALL_USERS);
  EXPECT_EQ(7u, RoleNames(Records(all)).size());
}

TEST_F(PJDataReaderTest, NoStoreGivesTheHeaderAlone) {
  auto none = std::make_shared<RulesStore>();
  PJDataReader r(none);
  r.setCurrentUser(User(kAlice), "alice");
  std::vector<torvic::ADObject> recs = Records(r);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(0, recs[0].getInt("version", -1));
  EXPECT_FALSE(recs[0].getBool("offline", true));
  EXPECT_FALSE(r.isSandboxed());
  EXPECT_FALSE(r.pamAppOk("sshd"));
}

TEST(LocalGroupsOf, PrimaryAndListedGroups) {
  char path[] = "/tmp/pjgroupXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "root:x:0:\nstaff:x:50:joe,ann\nwheel:x:10:ann\nbad line\nusers:x:100:\n";
  ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fd, text, sizeof text - 1));
  close(fd);
  EXPECT_EQ((std::vector<std::string>{"staff@localhost", "users@localhost"}),
            LocalGroupsOf(path, "joe", "100"));
  EXPECT_EQ((std::vector<std::string>{"staff@localhost", "wheel@localhost"}),
            LocalGroupsOf(path, "ann", ""));
  unlink(path);
}

}  // namespace
}  // namespace brulo
