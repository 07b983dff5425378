// The legacy object, list and LDAP requests of the daemon program bound to
// the test domain controller: alice by every kind of key, groups and
// netgroups, what is censored for whom, whole enumerations, and LDAP
// fetches, searches and paged searches with their failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/util.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using namespace daemonrun;

const char* const kLegacyClient = OSTREL_SOURCE_DIR "/tests/clients/legacy_client.py";

// What a reply holds after its status and health blocks.
struct Answer {
  torvic::IPCStatus status;
  torvic::IPCReply reply;
};

// The type code and text of the error item that follows; -1 without one.
int ErrorItem(torvic::IPCReply& reply, std::string* text) {
  try {
    reply.getInt();
  } catch (const torvic::IPCException& e) {
    *text = e.what();
    return e.getTypeCode();
  }
  return -1;
}

class LegacyObjectsDc : public DaemonFixture {
 protected:
  // The zone schema, so that users and netgroups have their Unix data.
  std::string Settings(const std::string& extra = std::string()) {
    return "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE") +
           "\nkset.zone: " + dc_.var("DC_ZONE_GUID") + "\n" + extra;
  }

  // Sends the request, reads the status and health blocks.
  static void Send(torvic::LocalRpcSession& s, torvic::IPCRequest& request, Answer* a) {
    request.execute(s.fd(), &a->reply);
    EXPECT_TRUE(a->reply.success());
    a->status = torvic::ReadStatus(a->reply);
    torvic::ReadStatus(a->reply);
  }

  // The six ints of opcode 11 or 12; the caller adds the key.
  static void ObjectInts(torvic::IPCRequest& request, int type, int system, int kind,
                         int membership = 0) {
    for (int v : {type, system, kind, 0, membership, 0}) request += v;
  }

  // The object opcode 11 answers for a name; null after a failure (whose
  // text is then in `why`).
  static torvic::ADObject ByName(torvic::LocalRpcSession& s, int type, const std::string& name,
                                 int system = 2, int membership = 0, std::string* why = nullptr) {
    torvic::IPCRequest request(IPC_GET_OBJECT);
    ObjectInts(request, type, system, 0, membership);
    request += name;
    return Object(s, request, why);
  }

  static torvic::ADObject Object(torvic::LocalRpcSession& s, torvic::IPCRequest& request,
                                 std::string* why = nullptr) {
    Answer a;
    Send(s, request, &a);
    if (why != nullptr) *why = a.status.text;
    if (a.status.result != 0) {
      EXPECT_TRUE(a.reply.atEnd());
      return torvic::ADObject();
    }
    torvic::ADObject o = a.reply.getADObject();
    EXPECT_TRUE(a.reply.atEnd());
    return o;
  }

  // Opcode 3 for alice: leaves her offline hash with her cached object.
  static void ValidateAlice(torvic::LocalRpcSession& s, const std::string& password) {
    torvic::IPCRequest request(IPC_VALIDATE_PLAIN);
    request += std::string("alice");
    request += password;
    request += 0;
    Answer a;
    Send(s, request, &a);
    EXPECT_EQ(0, a.status.result) << a.status.text;
  }

  static void IntRequest(torvic::LocalRpcSession& s, IPC_OPCODE opcode,
                         const std::vector<int>& ints, Answer* a) {
    torvic::IPCRequest request(opcode);
    for (int v : ints) request += v;
    Send(s, request, a);
  }

  // The fields of opcode 16 or 22 for the filter below the naming context, subtree.
  static void SearchFields(torvic::IPCRequest& request, const std::string& filter,
                           const std::vector<std::string>& names, int useCache,
                           const std::string& base = std::string(), int maxCount = 0) {
    request += std::string();
    request += filter;
    request += base;
    request += names;
    request += 2;
    request += maxCount;
    request += useCache;
  }

  // Enumerates a type with opcode `opcode` after 13; the names in order,
  // and the status of the request that ended it.
  static std::vector<std::string> Walk(torvic::LocalRpcSession& s, IPC_OPCODE opcode, int type,
                                       torvic::IPCStatus* end, int truncate = 0,
                                       int membership = 0) {
    Answer started;
    IntRequest(s, IPC_START_LIST, {type, truncate}, &started);
    EXPECT_EQ(0, started.status.result);
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i) {
      torvic::IPCRequest request(opcode);
      ObjectInts(request, type, 2, 0, membership);
      request += std::string("@#");
      Answer a;
      Send(s, request, &a);
      if (a.status.result != 0) {
        *end = a.status;
        EXPECT_TRUE(a.reply.atEnd());
        break;
      }
      names.push_back(a.reply.getADObject().getString(AD_USERNAME, ""));
    }
    return names;
  }
};

TEST_F(LegacyObjectsDc, AliceByEveryKeyGroupsAndNetgroups) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    torvic::ADObject alice = ByName(s, 0, "alice");
    ASSERT_FALSE(alice.isNull());
    EXPECT_EQ(10001, alice.getInt(TORVIC_UID, 0));
    // The entry's DN once, though the look-up asks for distinguishedName.
    EXPECT_EQ(1u, alice[AD_DN].size());
    ASSERT_FALSE(alice.sid().binary().empty());

    torvic::IPCRequest byGuid(IPC_GET_OBJECT);
    ObjectInts(byGuid, 27, 2, 1);
    byGuid += alice.guid();
    torvic::IPCRequest bySid(IPC_GET_OBJECT);
    ObjectInts(bySid, 0, 2, 3);
    bySid += alice.sid();
    torvic::IPCRequest byUid(IPC_GET_OBJECT);
    ObjectInts(byUid, 2, 0, 2);
    byUid += 10001;
    for (torvic::IPCRequest* r : {&byGuid, &bySid, &byUid}) {
      torvic::ADObject o = Object(s, *r);
      EXPECT_EQ("alice", o.getString(AD_USERNAME, "")) << r->opcode();
      EXPECT_EQ(alice.guid().toString(), o.guid().toString());
    }

    torvic::IPCRequest byGid(IPC_GET_OBJECT);
    ObjectInts(byGid, 1, 0, 2);
    byGid += 10100;
    EXPECT_EQ("bigteam", Object(s, byGid).getString(AD_USERNAME, ""));
    torvic::ADObject outer = ByName(s, 8, "ng-outer");
    EXPECT_EQ("ng-outer", outer.getString(TORVIC_NETGROUP_NAME, ""));

    // With membership her Unix groups come as one list, the primary first.
    torvic::ADObject withGroups = ByName(s, 0, "alice", 0, 1);
    ASSERT_TRUE(withGroups.attributeExists(TORVIC_UNIX_GROUPS, true));
    EXPECT_EQ("unixusers", *withGroups[TORVIC_UNIX_GROUPS].begin());
    EXPECT_TRUE(withGroups[TORVIC_UNIX_GROUPS].contains("admins"));
    for (const char* gone : {TORVIC_UNIX_GIDS, TORVIC_REQUIRED_GIDS, TORVIC_PRIMARY_GROUP})
      EXPECT_FALSE(withGroups.attributeExists(gone, false)) << gone;

    // Not found; not a Unix object (the administrator has no Unix data);
    // the Unix-only name look-up does not find him at all.
    std::string why;
    EXPECT_TRUE(ByName(s, 0, "nosuchuser", 2, 0, &why).isNull());
    EXPECT_EQ("Not found", why);
    torvic::ADObject admin = ByName(s, 0, "Administrator");
    ASSERT_FALSE(admin.isNull());
    torvic::IPCRequest adminUnix(IPC_GET_OBJECT);
    ObjectInts(adminUnix, 0, 0, 1);
    adminUnix += admin.guid();
    EXPECT_TRUE(Object(s, adminUnix, &why).isNull());
    EXPECT_EQ("Not a Unix object", why);
    // The log is written behind the replies.
    const std::string notUnix = admin.dn() + " is not a Unix object";
    EXPECT_TRUE(WaitFor([&] { return LogCount(notUnix) == 1; }, 5000));
    EXPECT_TRUE(ByName(s, 0, "Administrator", 0, 0, &why).isNull());
    EXPECT_EQ("Not found", why);
    EXPECT_FALSE(s.ping().isNull());
  });
}

TEST_F(LegacyObjectsDc, CensoredButForRootAndHerself) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    torvic::LocalRpcSession other(kSocket1, false, false);
    torvic::LocalRpcSession root(kSocket1, false, false);
    root.authenticateProcess();
    ValidateAlice(other, dc_.user("alice")->password);
    // The hash is saved after the reply.
    EXPECT_TRUE(WaitFor([&] {
      return ByName(root, 0, "alice").attributeExists(TORVIC_PASSWD_HASH, true);
    }, 10000));
    torvic::ADObject shown = ByName(other, 0, "alice");
    EXPECT_EQ(10001, shown.getInt(TORVIC_UID, 0));
    EXPECT_FALSE(shown.attributeExists(TORVIC_PASSWD_HASH, false));
    EXPECT_FALSE(shown.attributeExists(TORVIC_PASSWD_SALT, false));
    // Censoring a copy leaves the cached object whole for root.
    EXPECT_TRUE(ByName(root, 0, "alice").attributeExists(TORVIC_PASSWD_HASH, true));

    // Alice herself, after the auth request: whole; bob's object censored.
    // The child's own failures, not those it inherits, decide its status.
    const bool failedBefore = ::testing::Test::HasFailure();
    pid_t pid = fork();
    if (pid == 0) {
      if (setresuid(10001, 10001, 10001) != 0) _exit(2);
      torvic::LocalRpcSession self(kSocket1, false, false);
      if (ByName(self, 0, "alice").attributeExists(TORVIC_PASSWD_HASH, true)) _exit(3);
      self.authenticateProcess();
      if (!ByName(self, 0, "alice").attributeExists(TORVIC_PASSWD_HASH, true)) _exit(4);
      _exit(::testing::Test::HasFailure() && !failedBefore ? 9 : 0);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  });
}

TEST_F(LegacyObjectsDc, ListsWalkToTheirEnd) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    torvic::IPCStatus end;
    std::vector<std::string> groups = Walk(s, IPC_GET_OBJECT, 1, &end);
    EXPECT_EQ("Object not found", end.text);
    std::set<std::string> distinct(groups.begin(), groups.end());
    EXPECT_EQ(groups.size(), distinct.size());
    for (const char* g : {"unixusers", "bigteam", "admins", "mg01", "mg30"})
      EXPECT_EQ(1u, distinct.count(g)) << g;
    // The ended list keeps answering so until it is started again.
    torvic::IPCRequest again(IPC_GET_OBJECT);
    ObjectInts(again, 1, 2, 0);
    again += std::string("@#");
    std::string why;
    EXPECT_TRUE(Object(s, again, &why).isNull());
    EXPECT_EQ("Object not found", why);

    // With truncated membership asked for, the 150 members of bigteam come
    // in parts, one request each, the same group again until the last part.
    std::vector<std::string> parts = Walk(s, IPC_GET_OBJECT, 1, &end, 1, 1);
    EXPECT_EQ("Object not found", end.text);
    auto first = std::find(parts.begin(), parts.end(), "bigteam");
    size_t repeats = std::count(parts.begin(), parts.end(), "bigteam");
    EXPECT_LT(1u, repeats);
    EXPECT_EQ(repeats, static_cast<size_t>(std::count(first, first + repeats, "bigteam")));
    EXPECT_EQ(groups.size() + repeats - 1, parts.size());

    // Opcode 12 gives the same objects, then "List end".
    EXPECT_EQ(groups, Walk(s, IPC_GET_OBJECT2, 1, &end));
    EXPECT_EQ(10, end.subsystem);
    EXPECT_EQ("List end", end.text);
    // Users: alice among them; ending the list ends its items.
    std::vector<std::string> users = Walk(s, IPC_GET_OBJECT, 0, &end);
    EXPECT_NE(users.end(), std::find(users.begin(), users.end(), "alice"));
    Answer ended;
    IntRequest(s, IPC_END_LIST, {0}, &ended);
    EXPECT_EQ(0, ended.status.result);
    torvic::IPCRequest afterEnd(IPC_GET_OBJECT2);
    ObjectInts(afterEnd, 0, 2, 0);
    afterEnd += std::string("@#");
    EXPECT_TRUE(Object(s, afterEnd, &why).isNull());
    EXPECT_EQ("List end", why);
  });
}

TEST_F(LegacyObjectsDc, LdapFetchAndSearch) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    torvic::ADObject alice = ByName(s, 0, "alice");
    const std::string dn = alice.dn();

    // With the cache and names, only those (and the DN) come back.
    auto fetch = [&](const std::string& which, int useCache, Answer* a) {
      torvic::IPCRequest request(IPC_LDAP_FETCH);
      request += std::string();
      request += which;
      request += std::vector<std::string>{"cn", "uidNumber"};
      request += useCache;
      Send(s, request, a);
    };
    Answer cached;
    fetch(dn, 1, &cached);
    ASSERT_EQ(0, cached.status.result) << cached.status.text;
    torvic::ADObject restricted = cached.reply.getADObject();
    EXPECT_EQ("10001", restricted.getString("uidNumber", ""));
    EXPECT_FALSE(restricted.attributeExists(AD_USERNAME, false));
    for (const auto& kv : restricted) {
      EXPECT_TRUE(kv.first == "cn" || kv.first == "uidnumber" || kv.first == "distinguishedname" ||
                  kv.first == "_server" || kv.first == "_dn")
          << kv.first;
    }
    EXPECT_EQ(dn, restricted.getString("_dn", ""));
    EXPECT_FALSE(restricted.getString("_server", "").empty());
    Answer direct;
    fetch(dn, 0, &direct);
    ASSERT_EQ(0, direct.status.result);
    EXPECT_EQ("alice", direct.reply.getADObject().getString("cn", ""));

    // A DN that does not exist: context and DN, then an error item of type 5.
    const std::string missing = "CN=nobody-here," + dc_.var("DC_BASE_DN");
    Answer gone;
    fetch(missing, 1, &gone);
    EXPECT_EQ(1, gone.status.result);
    EXPECT_NE(std::string::npos, gone.status.text.find("Ldap Fetch: " + missing))
        << gone.status.text;
    std::string text;
    EXPECT_EQ(5, ErrorItem(gone.reply, &text));
    EXPECT_FALSE(text.empty());

    // A search: the members, cut to the maximum; a missing base: type 5.
    torvic::IPCRequest members(IPC_LDAP_SEARCH);
    SearchFields(members, "(sAMAccountName=member01*)", {"sAMAccountName"}, 0);
    Answer found;
    Send(s, members, &found);
    ASSERT_EQ(0, found.status.result) << found.status.text;
    EXPECT_EQ(10u, found.reply.getADObjectList().size());  // member010 to member019
    torvic::IPCRequest cut(IPC_LDAP_SEARCH);
    SearchFields(cut, "(sAMAccountName=member*)", {"sAMAccountName"}, 1, "", 3);
    Answer three;
    Send(s, cut, &three);
    EXPECT_EQ(3u, three.reply.getADObjectList().size());
    torvic::IPCRequest nowhere(IPC_LDAP_SEARCH);
    SearchFields(nowhere, "(objectClass=*)", {"cn"}, 0, missing);
    Answer none;
    Send(s, nowhere, &none);
    EXPECT_EQ(1, none.status.result);
    EXPECT_EQ(5, ErrorItem(none.reply, &text));
    EXPECT_FALSE(s.ping().isNull());
  });
}

// What the NIS server reads: the answering controller and the DN on every
// object, the domain's root entry with its highest USN, the zone's NIS
// domain, the zone hierarchy.
TEST_F(LegacyObjectsDc, ObjectsNameTheirServerAndDn) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, true);
    const std::string domain = dc_.var("DC_DNS_DOMAIN");
    torvic::ADObject root = s.ldapFetch(domain, "", {"highestCommittedUSN"}, false);
    ASSERT_FALSE(root.isNull());
    EXPECT_GT(std::stoll(root.getString("highestCommittedUSN", "0")), 0);
    const std::string server = root.getString("_server", "");
    EXPECT_EQ("dc1.example.test", torvic::lower(server));

    const std::string maps = "CN=NisMaps," + dc_.var("DC_ZONE_DN");
    torvic::ADObjectList found =
        s.ldapSearch(domain, "(objectClass=*)", maps, {"cn", "_dn"}, 1, 0, false);
    ASSERT_FALSE(found.empty());
    for (torvic::ADObject& m : found) {
      EXPECT_EQ("CN=" + m.getString("cn", "") + "," + maps, m.getString("_dn", ""));
      EXPECT_EQ(server, m.getString("_server", ""));
    }
    // The joined agent's own binding names its controller too.
    torvic::ADObjectList own = s.ldapSearch("", "(sAMAccountName=alice)", "", {"cn"}, 2, 0, true);
    ASSERT_EQ(1u, own.size());
    EXPECT_EQ("dc1.example.test", torvic::lower(own.begin()->getString("_server", "")));

    torvic::Guid zone;
    zone.fromString(dc_.var("DC_ZONE_GUID"));
    torvic::ADObject z = s.ldapFetch(domain, zone.toDN(), {}, true);
    ASSERT_FALSE(z.isNull());
    EXPECT_EQ("ypdom.example.test", z.getString(TORVIC_ZONE_SFU, ""));

    std::string hierarchy = s.getSystemInfo(torvic::SYSINFO_ZONES);
    EXPECT_NE(std::string::npos, hierarchy.find(z.dn() + "\n")) << hierarchy;
  });
}

TEST_F(LegacyObjectsDc, PagedSearchPagesThenEnds) {
  InDaemonNamespace(Settings("idlinkd.paged.search.max: 2\n"), [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    const std::string five =
        "(|(sAMAccountName=alice)(sAMAccountName=bob)(sAMAccountName=dora)"
        "(sAMAccountName=mike)(sAMAccountName=eve))";
    torvic::IPCRequest open(IPC_LDAP_PAGED_SEARCH);
    SearchFields(open, five, {"sAMAccountName"}, 1);
    Answer opened;
    Send(s, open, &opened);
    ASSERT_EQ(0, opened.status.result) << opened.status.text;
    int handle = opened.reply.getInt();
    EXPECT_EQ(0, handle);
    std::set<std::string> names;
    for (size_t size : {2u, 2u, 1u, 0u}) {
      Answer page;
      IntRequest(s, IPC_LDAP_PAGED_NEXT, {handle}, &page);
      ASSERT_EQ(0, page.status.result) << page.status.text;
      torvic::ADObjectList objects = page.reply.getADObjectList();
      EXPECT_EQ(size, objects.size());
      for (const torvic::ADObject& o : objects) {
        names.insert(o.getString(AD_USERNAME, ""));
        EXPECT_FALSE(o.attributeExists("cn", false));
      }
    }
    EXPECT_EQ((std::set<std::string>{"alice", "bob", "dora", "mike", "eve"}), names);
    // The empty page ended the search: its slot stays, empty.
    torvic::IPCRequest next(IPC_LDAP_PAGED_NEXT);
    next += handle;
    torvic::IPCReply ended;
    next.execute(s.fd(), &ended);
    EXPECT_EQ(IPC_BAD_REQUEST, ended.getResult());
    EXPECT_EQ("Invalid search handle", torvic::ReadStatus(ended).text);

    // Sixteen open searches at most on a connection.
    for (int i = 0; i < 16; ++i) {
      torvic::IPCRequest one(IPC_LDAP_PAGED_SEARCH);
      SearchFields(one, "(sAMAccountName=alice)", {}, 0);
      Answer a;
      Send(s, one, &a);
      ASSERT_EQ(0, a.status.result) << i;
      EXPECT_EQ(i, a.reply.getInt());
    }
    torvic::IPCRequest extra(IPC_LDAP_PAGED_SEARCH);
    SearchFields(extra, "(sAMAccountName=alice)", {}, 0);
    Answer refused;
    Send(s, extra, &refused);
    EXPECT_EQ(1, refused.status.result);
    std::string text;
    EXPECT_EQ(torvic::IPC_EXCEPTION_PLAIN, ErrorItem(refused.reply, &text));
    EXPECT_EQ("Too many open searches", text);
    EXPECT_FALSE(s.ping().isNull());
  });
}

TEST_F(LegacyObjectsDc, RolesMembershipAndPolicy) {
  InDaemonNamespace(Settings("gp.user.disabled: false\n"), [this] {
    Start();
    torvic::LocalRpcSession other(kSocket1, false, false);
    torvic::LocalRpcSession root(kSocket1, false, false);
    root.authenticateProcess();
    auto ask = [](torvic::LocalRpcSession& s, IPC_OPCODE opcode,
                  const std::vector<std::string>& strings, Answer* a) {
      torvic::IPCRequest request(opcode);
      for (const std::string& v : strings) request += v;
      Send(s, request, a);
    };
    // Membership in one of the groups: 0, else 45.
    const struct {
      std::vector<std::string> groups;
      int result;
    } memberships[] = {{{"admins"}, 0},
                       {{"bigteam", "unixusers"}, 0},
                       {{"bigteam"}, 45},
                       {{"unixusers@example.test"}, 0},
                       {{"bigteam@example.test"}, 45}};
    for (const auto& m : memberships) {
      torvic::IPCRequest request(IPC_VALIDATE_USER_GROUP);
      request += std::string("alice");
      request += m.groups;
      request += 0;
      request += 0;
      Answer a;
      Send(other, request, &a);
      EXPECT_EQ(m.result, a.status.result) << m.groups[0];
    }
    // Roles: no such user 1, another's refused, root's answered.
    Answer a;
    ask(other, IPC_BRULO_GET_ROLES, {"nosuchuser"}, &a);
    EXPECT_EQ(1, a.status.result);
    ask(other, IPC_BRULO_GET_ROLES, {"alice"}, &a);
    EXPECT_EQ(torvic::VALIDATION_NO_PRIVILEGE, a.status.result);
    ask(root, IPC_BRULO_GET_ROLES, {"alice"}, &a);
    EXPECT_EQ(0, a.status.result);
    // The zone has no rules store: the header alone.
    torvic::ADObjectList roles = a.reply.getADObjectList();
    ASSERT_EQ(1u, roles.size());
    EXPECT_FALSE(roles.begin()->getBool("offline", true));
    EXPECT_EQ(0, roles.begin()->getInt("version", -1));
    ask(other, IPC_BRULO_SANDBOX, {"alice"}, &a);
    EXPECT_EQ(0, a.status.result);
    EXPECT_EQ(0, a.reply.getInt());
    ask(other, IPC_BRULO_SANDBOX, {"nosuchuser"}, &a);
    EXPECT_EQ("could not find user", a.status.text);

    // The machine's policy: root only; the ticket is renewed and the
    // policy applied.
    IntRequest(other, IPC_UPDATE_GP, {0}, &a);
    EXPECT_EQ(torvic::VALIDATION_NO_PRIVILEGE, a.status.result);
    IntRequest(root, IPC_UPDATE_GP, {0}, &a);
    EXPECT_EQ(0, a.status.result);
    EXPECT_EQ("Success", a.status.text);
    EXPECT_TRUE(WaitFor([] { return LogCount("updating machine group policy") == 1; }, 5000));
    EXPECT_FALSE(ByName(root, 0, "alice").isNull());
    // A user's policy: for a user the directory does not know, the text
    // that says so; a user who never logged in has no policy to update.
    const struct {
      const char* user;
      int result;
      const char* text;
    } users[] = {{"alice", 9, "alice is not in table"},
                 {"nosuchuser", 0, "Current User not found in Active Directory"}};
    for (const auto& u : users) {
      torvic::IPCRequest request(IPC_UPDATE_GP);
      request += 1;
      request += std::string(u.user);
      Send(root, request, &a);
      EXPECT_EQ(u.result, a.status.result) << u.user;
      EXPECT_EQ(u.text, a.status.text);
    }

    // As alice: her own roles; the uid as its exact text only.
    // The child's own failures, not those it inherits, decide its status.
    const bool failedBefore = ::testing::Test::HasFailure();
    pid_t pid = fork();
    if (pid == 0) {
      if (setresuid(10001, 10001, 10001) != 0) _exit(2);
      torvic::LocalRpcSession self(kSocket1, false, false);
      self.authenticateProcess();
      Answer r;
      ask(self, IPC_BRULO_GET_ROLES, {"alice"}, &r);
      if (r.status.result != 0) _exit(3);
      ask(self, IPC_BRULO_GET_ROLES, {"bob"}, &r);
      if (r.status.result != torvic::VALIDATION_NO_PRIVILEGE) _exit(4);
      ask(self, IPC_BRULO_GET_ROLES_LOCAL, {"alice", "010001", "10000"}, &r);
      if (r.status.result != torvic::VALIDATION_NO_PRIVILEGE) _exit(5);
      ask(self, IPC_BRULO_GET_ROLES_LOCAL, {"alice", "10001", "10000"}, &r);
      if (r.status.result != 0) _exit(6);
      _exit(::testing::Test::HasFailure() && !failedBefore ? 9 : 0);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  });
}

TEST_F(LegacyObjectsDc, AnIndependentClientReadsTheSameReplies) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    const std::string missing = "CN=nobody-here," + dc_.var("DC_BASE_DN");
    std::string alice;
    {
      torvic::LocalRpcSession s(kSocket1, false, false);
      alice = ByName(s, 0, "alice").dn();
    }
    // Her entry restricted to two text attributes, a DN that does not
    // exist, a handle with no search.
    std::string requests =
        "[21, [[\"string\", \"\"], [\"string\", \"" + alice + "\"], "
        "[\"strings\", [\"sAMAccountName\", \"uidNumber\"]], [\"int\", 1]]]\n"
        "[21, [[\"string\", \"\"], [\"string\", \"" + missing + "\"], [\"strings\", [\"cn\"]], "
        "[\"int\", 1]]]\n"
        "[23, [[\"int\", 0]]]\n";
    std::string out;
    ASSERT_EQ(0, torvictest::RunTool({"python3", kLegacyClient, kSocket1}, requests, &out)) << out;
    std::vector<std::string> lines;
    for (size_t b = 0, e; (e = out.find('\n', b)) != std::string::npos; b = e + 1)
      lines.push_back(out.substr(b, e - b));
    ASSERT_EQ(3u, lines.size()) << out;
    const std::string kHealth = "[\"int\", 0], [\"int\", 0], [\"int\", 0], [\"string\", \"\"]";
    EXPECT_EQ(0u, lines[0].find("{\"result\": 0, \"items\": [" + kHealth + ", " + kHealth +
                                ", [\"object\", {\"guid\": "))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"sAMAccountName\": [\"alice\"]")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"uidNumber\": [\"10001\"]")) << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find("Ldap Fetch: " + missing)) << lines[1];
    EXPECT_NE(std::string::npos, lines[1].find("[\"error\", 5, ")) << lines[1];
    EXPECT_EQ("{\"result\": 0, \"items\": [[\"int\", 1], [\"int\", 0], [\"int\", 0], "
              "[\"string\", \"Invalid search handle\"], " + kHealth +
              ", [\"error\", 0, \"Invalid search handle\"]]}",
              lines[2]);
  });
}

}  // namespace
