// The PAM session and audit requests of the daemon, through its socket,
// against the test domain controller, each on one kept connection beside a
// control ping (type 100) on its own:
//   1102  the access check by audit level (sent at every login)
//   709   the session environment (sent at every login)
//   706   the user's credential cache written from the stored TGT, beside
//         the same credentials stored into a FILE cache in-process
//         (StoreCredentials: krb5_cc_initialize and krb5_cc_store_cred)
//   723   the PAC group update of member001's cache, beside the directory
//         membership refresh of the same user in-process (fetchGroups)
// as median and p99 latency. The goals are printed, not enforced.
// Needs root for the private mount namespace (/etc/hosts, krb5.conf).
#include <stdio.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "bench/bench_dc.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "tests/daemons/idlinkd/dc/pam_server.h"
#include "tests/daemons/idlinkd/dc/relay_agent.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_shredder.h"

namespace {

using benchdc::Row;
using harness::Mirx2Connection;
using harness::Mirx2Item;
using harness::Mirx2Items;
using harness::Mirx2Outcome;

const int kRuns = 200, kSlowRuns = 30;

void Print(const char* what, const Row& r) {
  printf("%-52s %9.3f %9.3f%s\n", what, r.p50, r.p99, r.good ? "" : "  (requests failed)");
}

void Goal(const char* what, double ratio, double limit) {
  printf("goal %-46s %6.2f x  %s\n", what, ratio,
         limit <= 0 ? "(reported)" : ratio <= limit ? "met" : "MISSED");
}

bool Rows(const harness::TestDc& dc) {
  const harness::DcAccount* alice = dc.user("alice");
  const harness::DcAccount* member = dc.user("member001");
  if (alice == nullptr || member == nullptr) {
    printf("rows skipped: fixture accounts alice and member001 missing\n");
    return false;
  }
  harness::Isolated iso;
  iso.systemDirs();
  dc.isolate(iso);
  iso.file(torvic::OSTREL_CONF_PATH,
           "log: WARN\nlogger.destination: /var/ostrel/bench.log\n"
           "krb5.ccache.file.name: FILE:/var/ostrel/krb5cc_%{uid}\n"
           // A joined host's persisted names.
           "kset.host: testhost.example.test\nkset.domain: example.test\n"
           "kset.prew2k.host: TESTHOST\nkset.zonename: benchzone\n"
           "kset.site: Default-First-Site-Name\n");
  return iso.run([&] {
    // The controller itself: no relay is taken down here.
    torvic::ADAgent* agent = StartAgentBehind(dc, 389);
    if (!agent->isConnected()) {
      printf("session rows: no connection to %s\n", dc.host().c_str());
      _exit(1);
    }
    KerberosContext krb;
    KerberosCredentials tgt(krb.get());
    torvic::GetPasswordCredentials(krb.get(), member->name + "@" + dc.realm(),
                                   Shredder(member->password), "", &tgt);
    torvic::StoreCredentials(krb.get(), "FILE:/var/ostrel/member.cc", &tgt);
    Row store = benchdc::Measure(1, kRuns, [&](int) {
      torvic::StoreCredentials(krb.get(), "FILE:/var/ostrel/store.cc", &tgt);
      return true;
    });
    Row membership = benchdc::Measure(1, kSlowRuns, [&](int) {
      torvic::ADObject user = torvic::UserObjectHelper::GetObjectHelper()->findUserByName(
          member->name, torvic::COPS_DEFAULTS, false, false);
      if (user.isNull()) return false;
      torvic::UserObjectHelper::GetObjectHelper()->fetchGroups(user, torvic::COPS_REFRESH);
      return true;
    });

    pamtest::PamServer server(agent);
    Mirx2Connection conn(pamtest::kSocket2);
    // A request that must be answered with `replyItems` items (-1: any).
    auto ask = [&](MsgType type, const Mirx2Items& items, int replyItems) {
      return [&conn, type, items, replyItems](int) {
        Mirx2Outcome o = conn.request(type, items);
        bool ok = o.kind == Mirx2Outcome::kReply &&
                  (replyItems < 0 || o.items.size() == static_cast<size_t>(replyItems));
        if (!ok) {
          std::ostringstream text;
          text << o;
          fprintf(stderr, "request %d: %s\n", static_cast<int>(type), text.str().c_str());
        }
        return ok;
      };
    };
    const Mirx2Item user = Mirx2Item::String(alice->name);
    bool ok = ask(702, {user, Mirx2Item::Password(alice->password),
                        Mirx2Item::String(std::string("sshd")), Mirx2Item::Bool(false)},
                  1)(0);
    auto ping = ask(100, {}, -1);
    ok = ping(0) && ok;  // warm: the connection made
    Row ping1 = benchdc::Measure(1, kRuns, ping);
    Row audit = benchdc::Measure(1, kRuns, ask(1102, {user, Mirx2Item::String(std::string("sshd"))}, 2));
    Row env = benchdc::Measure(1, kRuns, ask(709, {user}, 1));
    Row creds = benchdc::Measure(1, kRuns, ask(706, {user, Mirx2Item::Bool(true)}, 2));
    Row pac = benchdc::Measure(
        1, kSlowRuns,
        ask(723, {Mirx2Item::String(std::string("FILE:/var/ostrel/member.cc")),
                  Mirx2Item::String(member->name)},
            0));

    printf("%-52s %9s %9s\n", "request", "p50 ms", "p99 ms");
    Print("100 control ping, 1 connection", ping1);
    Print("1102 access by audit level, 1 connection", audit);
    Print("709 session environment, 1 connection", env);
    Print("706 credential cache from the store, 1 connection", creds);
    Print("in-process StoreCredentials of the same TGT", store);
    Print("723 PAC group update, 1 connection", pac);
    Print("in-process membership refresh (fetchGroups)", membership);
    Goal("1102 p50 / ping p50 <= 2", audit.p50 / ping1.p50, 2);
    Goal("709 p50 / ping p50 <= 2", env.p50 / ping1.p50, 2);
    Goal("706 p50 / StoreCredentials p50 <= 3", creds.p50 / store.p50, 3);
    Goal("723 p50 / membership refresh p50", pac.p50 / membership.p50, 0);
    fflush(stdout);
    ok = ok && ping1.good && audit.good && env.good && creds.good && store.good && pac.good &&
         membership.good;
    torvic::ADAgent::DeleteADAgent();
    if (!ok) _exit(1);
  });
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "session rows", Rows) ? 0 : 1; }
