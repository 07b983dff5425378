// The client API's credential checks and its domain, network and service
// requests through the daemon's socket, against the test domain
// controller: account checks, directory and local passwords, trusted
// domains, network change for root only, controllers, Kerberos names,
// attribute names and the Kerberos service locator; a user's groups from
// the PAC of a ticket.
#include <gtest/gtest.h>
#include <krb5.h>
#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "harness/mirx2_client.h"
#include "harness/tempdir.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/daemons/idlinkd/dc/api_replies.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libulmo/dc/ticket_pac.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace {

using namespace daemonrun;
using namespace harness;
using namespace apireplies;
typedef Mirx2Item I;

constexpr uid_t kNobody = 65534;
const std::vector<int64_t> kOk = {0, 0, 0};
const char kBuiltHelper[] = OSTREL_BINARY_DIR "/tools/directory/authverify/authverify";
const char kLocalPassword[] = "c0rrect horse";
// openssl passwd -6 -salt Xq7rT2vB 'c0rrect horse'
const char kLocalHash[] =
    "$6$Xq7rT2vB$CYddA1iG6nMZM44V/bU5PJexpRMesDwxoJcUSbLhuyTtt81t0nk0KS5pFbklYDzMCT0eGyCD1U."
    "tOetgVmYj1/";

// A connection whose replies carry no health block.
struct Conn {
  Mirx2Connection c{kSocket2};
  Conn() { c.request(917, {I::Int32(1), I::Int32(3), I::Int32(1), I::Int32(3)}); }
  Mirx2Outcome operator()(MsgType type, const Mirx2Items& items) { return c.request(type, items); }
};

// Binds `contents` (written beside) over the file `target`.
bool BindFile(const std::string& target, const std::string& contents, mode_t mode) {
  std::string source = "/var/ostrel/bound" + std::to_string(std::hash<std::string>()(target));
  std::ofstream(source) << contents;
  chmod(source.c_str(), mode);
  return mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// A host account "localpw" beside root, the pam_unix stack of the helper,
// and the built helper where the daemon runs it.
void LocalAccounts() {
  ASSERT_TRUE(BindFile("/etc/passwd",
                       "root:x:0:0:root:/root:/bin/sh\n"
                       "localpw:x:1501:1501::/home/localpw:/bin/sh\n", 0644));
  ASSERT_TRUE(BindFile("/etc/shadow", "root:*:19000:0:99999:7:::\nlocalpw:" +
                                          std::string(kLocalHash) + ":19000:0:99999:7:::\n",
                       0600));
  ASSERT_EQ(0, mount("tmpfs", "/etc/pam.d", "tmpfs", 0, nullptr));
  std::ofstream("/etc/pam.d/login")
      << "auth required pam_unix.so nodelay\naccount required pam_unix.so\n";
  ASSERT_NO_THROW(harness::CopyFile(kBuiltHelper, torvic::AUTHVERIFY_PATH));
}

// A service request (AP-REQ) of `user` for `service`, made with a ticket
// from the test DC; "" when any step fails.
std::string ServiceRequest(const std::string& user, const std::string& password,
                           const std::string& service) {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return "";
  std::string out;
  krb5_principal client = nullptr, server = nullptr;
  krb5_ccache cache = nullptr;
  krb5_creds creds = {}, wanted = {}, *ticket = nullptr;
  krb5_auth_context auth = nullptr;
  krb5_data request = {};
  std::string name = user + "@EXAMPLE.TEST";
  if (krb5_parse_name(ctx, name.c_str(), &client) == 0 &&
      krb5_parse_name(ctx, (service + "@EXAMPLE.TEST").c_str(), &server) == 0 &&
      krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cache) == 0 &&
      krb5_get_init_creds_password(ctx, &creds, client, password.c_str(), nullptr, nullptr, 0,
                                   nullptr, nullptr) == 0 &&
      krb5_cc_initialize(ctx, cache, client) == 0 && krb5_cc_store_cred(ctx, cache, &creds) == 0) {
    wanted.client = client;
    wanted.server = server;
    if (krb5_get_credentials(ctx, 0, cache, &wanted, &ticket) == 0 &&
        krb5_mk_req_extended(ctx, &auth, 0, nullptr, ticket, &request) == 0) {
      out.assign(request.data, request.length);
    }
  }
  krb5_free_data_contents(ctx, &request);
  if (auth != nullptr) krb5_auth_con_free(ctx, auth);
  if (ticket != nullptr) krb5_free_creds(ctx, ticket);
  krb5_free_cred_contents(ctx, &creds);
  if (cache != nullptr) krb5_cc_destroy(ctx, cache);
  krb5_free_principal(ctx, server);
  krb5_free_principal(ctx, client);
  krb5_free_context(ctx);
  return out;
}

class ApiAuthDc : public DaemonFixture {};

TEST_F(ApiAuthDc, KerberosServiceRequestsOnceEach) {
  InDaemonNamespace("", [this] {
    // The daemon's replay cache in the namespace, not the host's /var/tmp.
    setenv("KRB5RCACHEDIR", "/var/ostrel", 1);
    Start();
    Conn c;
    const harness::DcAccount* alice = dc_.user("alice");
    ASSERT_NE(nullptr, alice);
    std::string request = ServiceRequest("alice", alice->password, "host/testhost");
    ASSERT_FALSE(request.empty());
    Mirx2Items items = {I::Blob(request), I::String("host/testhost"), I::Bool(true),
                        I::UInt32(0x101)};
    Mirx2Outcome o = c(905, items);
    ASSERT_EQ(kOk, Bundle(o)) << o << ReadAll(kLog);
    EXPECT_EQ(std::vector<std::string>{"alice"}, ObjectAt(o, 3)[AD_USERNAME]);
    // The same request again is a replay.
    o = c(905, items);
    EXPECT_NE(0, Bundle(o).at(0)) << o;
    EXPECT_EQ(3u, o.items.size()) << o;
    EXPECT_TRUE(WaitFor([] { return LogCount("Request is a replay") > 0; }, 5000));
    // Another service name, a damaged request, a disabled user's checks.
    std::string fresh = ServiceRequest("alice", alice->password, "host/testhost");
    o = c(905, {I::Blob(fresh), I::String("host/other"), I::Bool(false), I::UInt32(0)});
    EXPECT_NE(0, Bundle(o).at(0)) << o;
    o = c(905, {I::Blob(std::string("garbage")), I::String("host/testhost"), I::Bool(false),
                I::UInt32(0)});
    EXPECT_NE(0, Bundle(o).at(0)) << o;
    // A missing field is answered in the bundle and keeps the connection.
    o = c(905, {I::Blob(fresh)});
    EXPECT_EQ(3u, o.items.size()) << o;
    EXPECT_NE(0, Bundle(o).at(0)) << o;
    // A request checked once is not accepted again, even for the right
    // service; a new one is.
    o = c(905, {I::Blob(fresh), I::String("host/testhost"), I::Bool(false), I::UInt32(0)});
    EXPECT_NE(0, Bundle(o).at(0)) << o;
    std::string last = ServiceRequest("alice", alice->password, "host/testhost.example.test");
    o = c(905, {I::Blob(last), I::String("host/testhost.example.test"), I::Bool(false),
                I::UInt32(0)});
    EXPECT_EQ(kOk, Bundle(o)) << o;
    EXPECT_EQ(3u, o.items.size());
    unsetenv("KRB5RCACHEDIR");
  });
}

TEST_F(ApiAuthDc, AccountChecksAndPasswords) {
  InDaemonNamespace("", [this] {
    LocalAccounts();
    Start();
    Conn c;
    // Account checks: the first requested check that fails decides.
    const struct {
      const char* user;
      uint32_t mask;
      std::vector<int64_t> bundle;
    } accounts[] = {
        {"dora", 2, {20, 0, 0}}, {"eve", 4, {19, 0, 0}}, {"eve", 2, {0, 0, 0}},
        {"alice", 0xff, {0, 0, 0}}, {"dora", 0, {0, 0, 0}},
        {"nohours", 0x30, {39, 0, 0}}, {"wsother", 0x30, {40, 0, 0}},
    };
    for (const auto& a : accounts) {
      Mirx2Outcome o = c(918, {I::String(a.user), I::UInt32(a.mask), I::UInt32(0)});
      EXPECT_EQ(a.bundle, Bundle(o)) << a.user << " " << a.mask << o;
    }
    Mirx2Outcome missing = c(918, {I::String("nosuchuser"), I::UInt32(2), I::UInt32(0)});
    EXPECT_EQ((std::vector<int64_t>{36, 2, 1008}), Bundle(missing)) << missing;

    // A directory password, with and without the object.
    const harness::DcAccount* alice = dc_.user("alice");
    ASSERT_NE(nullptr, alice);
    Mirx2Outcome o = c(904, {I::String("alice"), I::Password(alice->password), I::Bool(true),
                             I::UInt32(0)});
    ASSERT_EQ(kOk, Bundle(o)) << o << ReadAll(kLog);
    EXPECT_EQ(std::vector<std::string>{"10001"}, ObjectAt(o, 3)[TORVIC_UID]);
    // The good password left alice's offline hash in the cache: root sees
    // it in her object, another uid does not.
    Mirx2Items byName = {I::String("person"), I::String("alice"), I::UInt32(0)};
    EXPECT_TRUE(WaitFor([&] { return ObjectAt(c(901, byName), 3).count(TORVIC_PASSWD_HASH) > 0; },
                        10000));
    Mirx2Outcome shown = AsUid(kNobody, kNobody, [&] {
      Conn other;
      return other(901, byName);
    });
    ASSERT_EQ(kOk, Bundle(shown)) << shown;
    Attrs censored = ObjectAt(shown, 3);
    EXPECT_EQ(0u, censored.count(TORVIC_PASSWD_HASH));
    EXPECT_EQ(0u, censored.count(TORVIC_PASSWD_SALT));
    EXPECT_EQ(1u, censored.count("_GUID"));
    o = c(904, {I::String("alice"), I::Password("wrong"), I::Bool(true), I::UInt32(0)});
    EXPECT_NE(0, Bundle(o).at(0)) << o;
    EXPECT_EQ(3u, o.items.size()) << o;
    // The account checks first: a disabled account is refused as such.
    const harness::DcAccount* dora = dc_.user("dora");
    ASSERT_NE(nullptr, dora);
    o = c(904, {I::String("dora"), I::Password(dora->password), I::Bool(false), I::UInt32(0x100)});
    EXPECT_EQ((std::vector<int64_t>{20, 0, 0}), Bundle(o)) << o;
    o = c(936, {I::String("alice"), I::ProtectedBlob(alice->password + std::string(1, '\0')),
                I::Bool(false), I::UInt32(0x1000)});
    EXPECT_EQ(kOk, Bundle(o)) << o;
    EXPECT_EQ(3u, o.items.size());

    // A local account through the helper; a failure goes to "audit" with
    // the client's uid.
    EXPECT_EQ(kOk, Bundle(c(932, {I::String("localpw"), I::Password(kLocalPassword),
                                  I::UInt32(0)})));
    Mirx2Outcome bad = AsUid(kNobody, kNobody, [] {
      Conn other;
      return other(932, {I::String("localpw"), I::Password("wrong"), I::UInt32(0)});
    });
    EXPECT_EQ((std::vector<int64_t>{30, 2, 1030}), Bundle(bad)) << bad;
    EXPECT_TRUE(WaitFor([] {
      return LogCount("Local password check of 'localpw' for client uid 65534 failed") > 0;
    }, 5000));
    EXPECT_EQ(kOk, Bundle(c(935, {I::String("localpw"),
                                  I::ProtectedBlob(kLocalPassword + std::string(1, '\0')),
                                  I::UInt32(0)})));
    // A missing field closes only its connection.
    Mirx2Connection cut(kSocket2);
    EXPECT_EQ(Mirx2Outcome::kClosed, cut.request(918, {I::String("alice")}).kind);
    EXPECT_EQ(kOk, Bundle(c(918, {I::String("alice"), I::UInt32(1), I::UInt32(0)})));
  });
}

// With bit 0x1000, the validation mode comes from the user's cached object:
// the cache first (2) while the copy is fresh, the directory (1) once the
// caches were expired, as configured (0) for a user not cached.
TEST_F(ApiAuthDc, ModeFromTheCachedObjectFollowsItsExpiry) {
  InDaemonNamespace("", [this] {
    Start();
    Conn c;
    const harness::DcAccount* alice = dc_.user("alice");
    const harness::DcAccount* mike = dc_.user("mike");
    ASSERT_NE(nullptr, alice);
    ASSERT_NE(nullptr, mike);
    auto validate = [&c](const harness::DcAccount* a) {
      return Bundle(c(904, {I::String(a->name), I::Password(a->password), I::Bool(false),
                            I::UInt32(0x1000)}));
    };
    ASSERT_EQ(kOk, Bundle(c(901, {I::String("person"), I::String("alice"), I::UInt32(0)})));
    EXPECT_EQ(kOk, validate(alice)) << ReadAll(kLog);
    EXPECT_EQ(1, LogCountWritten("authMode: 2"));
    // mike's password has expired, and he is not cached: mode 0, refused.
    std::vector<int64_t> expired = validate(mike);
    ASSERT_FALSE(expired.empty());
    EXPECT_NE(0, expired[0]) << ReadAll(kLog);
    EXPECT_EQ(1, LogCountWritten("authMode: 0"));

    torvic::LocalRpcSession legacy(kSocket1, false, false);
    legacy.authenticateProcess();
    ASSERT_EQ(0, legacy.flushCache(torvic::FLUSH_EXPIRE_OBJ_CACHE));
    EXPECT_EQ(kOk, validate(alice)) << ReadAll(kLog);
    EXPECT_EQ(1, LogCountWritten("authMode: 1"));
    // Written after the line above: a second mode-2 line would be there now.
    EXPECT_EQ(1, LogCountWritten("authMode: 2", 1));
  });
}

TEST_F(ApiAuthDc, DomainNetworkAndServiceRequests) {
  InDaemonNamespace("", [] {
    Start();
    Conn c;
    // The test domain trusts nobody: success and no pairs.
    Mirx2Outcome o = c(921, {});
    ASSERT_EQ(kOk, Bundle(o)) << o;
    ASSERT_EQ(4u, o.items.size()) << o;
    EXPECT_TRUE(o.items[3].entries.empty());

    // Network change: root only; others are told (52, 4, 0).
    Mirx2Outcome refused = AsUid(kNobody, kNobody, [] {
      Conn other;
      return other(922, {});
    });
    EXPECT_EQ((std::vector<int64_t>{52, 4, 0}), Bundle(refused)) << refused;
    EXPECT_EQ(0, LogCount("Network Change"));
    EXPECT_EQ(kOk, Bundle(c(922, {})));
    EXPECT_TRUE(WaitFor([] { return LogCount("Network Change") > 0; }, 5000));
    o = c(923, {});
    EXPECT_EQ((Mirx2Items{I::Int32(0), I::Int32(0), I::Int32(0), I::Int32(0)}), o.items);
    EXPECT_EQ(kOk, Bundle(c(924, {I::String("session-42")})));

    // Controllers of the forest and of the domain.
    for (const char* domain : {"$", "example.test"}) {
      o = c(928, {I::String(domain), I::UInt32(0)});
      ASSERT_EQ(kOk, Bundle(o)) << domain << o;
      ASSERT_EQ(4u, o.items.size()) << o;
      ASSERT_EQ(1u, o.items[3].entries.size()) << o;
      EXPECT_EQ("dc1.example.test", o.items[3].entries[0].value_or(""));
    }

    // Kerberos names.
    EXPECT_EQ((Mirx2Items{I::Int32(0), I::Int32(0), I::Int32(0), I::String("alice@EXAMPLE.TEST")}),
              c(933, {I::String("alice"), I::Bool(true)}).items);
    o = c(933, {I::String("nosuchuser"), I::Bool(true)});
    EXPECT_EQ((std::vector<int64_t>{36, 4, 1008}), Bundle(o)) << o;
    EXPECT_EQ(3u, o.items.size());

    // The attribute names of look-ups.
    o = c(934, {});
    ASSERT_EQ(kOk, Bundle(o));
    ASSERT_EQ(4u, o.items.size());
    std::vector<std::string> names;
    for (const auto& e : o.items[3].entries) names.push_back(e.value_or(""));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), AD_USERNAME));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), AD_UID_NUMBER));

    // The service locator: wire numbers in, wire numbers out.
    const struct {
      int32_t kind, family, type;
      const char* port;
    } services[] = {{3, 2, 2, "464"}, {1, 2, 2, "88"}, {1, 2, 1, "88"}, {3, 0, 2, "464"}};
    for (const auto& s : services) {
      o = c(939, {I::String("example.test"), I::Int32(s.kind), I::Int32(s.family),
                  I::Int32(s.type), I::UInt32(0)});
      ASSERT_EQ(kOk, Bundle(o)) << s.kind << " " << s.type << o;
      ASSERT_EQ(7u, o.items.size()) << o;
      size_t n = o.items[3].entries.size();
      ASSERT_GE(n, 1u);
      for (size_t i = 4; i < 7; ++i) EXPECT_EQ(n, o.items[i].entries.size()) << i;
      EXPECT_EQ("127.0.0.1", o.items[3].entries[0].value_or(""));
      EXPECT_EQ(s.port, o.items[4].entries[0].value_or(""));
      EXPECT_EQ("2", o.items[5].entries[0].value_or(""));
      EXPECT_EQ(std::to_string(s.type), o.items[6].entries[0].value_or(""));
    }
    o = c(939, {I::String(""), I::Int32(3), I::Int32(2), I::Int32(2), I::UInt32(0)});
    EXPECT_EQ((std::vector<int64_t>{4, 4, 0}), Bundle(o));
    EXPECT_EQ(3u, o.items.size());
    o = c(939, {I::String("nosuch.invalid"), I::Int32(3), I::Int32(2), I::Int32(2), I::UInt32(0)});
    EXPECT_EQ((std::vector<int64_t>{36, 0, 0}), Bundle(o));
  });
}

// What the cache holds of `user`: its Unix groups and the end of the
// PAC's hold on them (0 without).
std::pair<std::vector<std::string>, long long> CachedPacGroups(const std::string& user) {
  torvic::TorvicCache cache(new torvic::DBStore, nullptr);
  cache.open(torvic::DC_CACHE_FILE, torvic::DB_CREATE);
  torvic::ADObject o = cache.fetch("user:" + user);
  std::pair<std::vector<std::string>, long long> out;
  if (o.isNull()) return out;
  for (const std::string& g : o[TORVIC_UNIX_GROUPS]) out.first.push_back(g);
  out.second = o.getInt64(TORVIC_PAC_GROUPS_UNTIL, Int64()).toLongLong();
  return out;
}

TEST_F(ApiAuthDc, PacOfATicketUpdatesGroups) {
  InDaemonNamespace("", [this] {
    Start();
    Conn c;
    const std::string alicePac = ticketpac::TicketPac(dc_, "alice");
    const std::string bobPac = ticketpac::TicketPac(dc_, "bob");
    ASSERT_FALSE(alicePac.empty() || bobPac.empty());
    const int32_t now = static_cast<int32_t>(time(nullptr)), end = now + 7200;
    auto upload = [&](const char* user, const std::string& pac, int32_t until) {
      return Mirx2Items{I::String(std::string(user)), I::Int32(now), I::Int32(until),
                        I::ProtectedBlob(pac)};
    };
    // Anyone but root is refused before a field is read.
    for (const Mirx2Items& items : {upload("alice", alicePac, end), Mirx2Items{}}) {
      Mirx2Outcome refused = AsUid(kNobody, kNobody, [&] {
        Conn other;
        return other(943, items);
      });
      EXPECT_EQ((Mirx2Items{I::Int32(52), I::Int32(4), I::Int32(0)}), refused.items) << refused;
    }
    EXPECT_EQ(0, CachedPacGroups("alice").second);

    Mirx2Outcome o = c(943, upload("alice", alicePac, end));
    EXPECT_EQ((Mirx2Items{I::Int32(0), I::Int32(0), I::Int32(0)}), o.items) << o << ReadAll(kLog);
    auto cached = CachedPacGroups("alice");
    EXPECT_EQ(end, cached.second);
    EXPECT_NE(cached.first.end(), std::find(cached.first.begin(), cached.first.end(), "admins"))
        << cached.first.size();
    // The log is written by its own thread, after the reply.
    EXPECT_TRUE(WaitFor([] { return LogCount("PAC group: CN=admins,") > 0; }, 5000));

    // Another user's PAC, a damaged one, a user the directory lacks: (1, 4,
    // 0), and alice's groups stay as the last sound PAC left them.
    const std::vector<int64_t> failed = {1, 4, 0};
    std::string cut = alicePac.substr(0, alicePac.size() / 2);
    std::string lying = alicePac;
    lying[3] = '\x7f';  // a buffer count the PAC cannot hold
    for (const Mirx2Items& items :
         {upload("alice", bobPac, end + 60), upload("alice", cut, end + 60),
          upload("alice", lying, end + 60), upload("alice", alicePac.substr(0, 7), end + 60)}) {
      o = c(943, items);
      EXPECT_EQ(failed, Bundle(o)) << o;
      EXPECT_EQ(3u, o.items.size());
    }
    EXPECT_TRUE(WaitFor(
        [] { return LogCount("Error handling PAC data: The PAC does not name the user") == 4; },
        5000));
    EXPECT_EQ(end, CachedPacGroups("alice").second);
    o = c(943, upload("nosuchuser", alicePac, end));
    EXPECT_EQ(failed, Bundle(o)) << o;
    const char notUnix[] = "ignore PAC data for user nosuchuser which is not unix-enabled";
    EXPECT_TRUE(WaitFor([&] { return LogCount(notUnix) == 1; }, 5000));
    // A missing field closes only that connection.
    Conn short_;
    EXPECT_EQ(Mirx2Outcome::kClosed, short_.c.request(943, {I::String("alice")}).kind);
    EXPECT_EQ(kOk, Bundle(c(943, upload("alice", alicePac, end + 120))));
    EXPECT_EQ(end + 120, CachedPacGroups("alice").second);
  });
}

}  // namespace
