// The PAM login requests of the daemon, through its socket, against the test
// domain controller (behind a relay the benchmark takes down for the
// offline rows):
//   702 online   the password checked by Kerberos, the offline hash saved
//   702 offline  the controller away, the password checked against the
//                cached hash
//   703 warm     the access check of a cached user
// each from 1 connection and from 16 connections at once (16 users), as
// median and p99 latency and requests per second. Each connection is kept
// for its requests, as the server's clients keep theirs.
//
// Also measured in the same run: the in-process validation that the 702
// handler calls (validatePlainTextUser on a connection object, no socket).
// The anchors of the peer's PAM module are printed as given; that peer
// cannot run here. The goals are printed, not enforced.
// Needs root for the private mount namespace (/etc/hosts, krb5.conf).
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_dc.h"
#include "daemons/idlinkd/password_validator.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/daemons/idlinkd/dc/pam_server.h"
#include "tests/daemons/idlinkd/dc/relay_agent.h"
#include "ulmo/daemon_paths.h"

namespace {

using harness::Mirx2Connection;
using harness::Mirx2Item;
using harness::Mirx2Items;
using harness::Mirx2Outcome;

// The peer's PAM module in-process, measured on the same controller (ms).
const double kPeerOnline = 164, kPeerOnlineHigh = 180;
const double kPeerCached = 69, kPeerCachedHigh = 77;
const int kUsers = 16;

using benchdc::Row;

void Print(const char* what, const Row& r) {
  printf("%-46s %9.2f %9.2f %10.1f%s\n", what, r.p50, r.p99, r.perSecond,
         r.good ? "" : "  (requests failed)");
}

void Goal(const char* what, double value, bool met) {
  printf("goal %-50s %9.2f  %s\n", what, value, met ? "met" : "MISSED");
}

bool Rows(const harness::TestDc& dc) {
  std::vector<const harness::DcAccount*> users;
  if (!benchdc::Members(dc, kUsers, "rows", &users)) return false;
  harness::Isolated iso;
  iso.systemDirs();
  dc.isolate(iso);
  iso.file(torvic::OSTREL_CONF_PATH, "log: WARN\nlogger.destination: /var/ostrel/bench.log\n");
  return iso.run([&] {
    pamtest::RelayProcess relay;
    torvic::ADAgent* agent = StartAgentBehind(dc, relay.port());
    if (!agent->isConnected()) {
      printf("rows skipped: the agent did not connect to %s\n", dc.host().c_str());
      _exit(1);
    }
    bool ok = true;
    Row inProcess;
    {
      torvic::TorvicCache cache(new torvic::DBStore, nullptr);
      cache.open("/var/ostrel/inprocess.cache", torvic::DB_CREATE);
      agent->setDCCache(&cache);
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(1);
      BenchClient client(sv[0], agent, &cache);
      const Shredder password(users[0]->password);
      auto login = [&](int) {
        try {
          client.passwords().validatePlainTextUser(users[0]->name, password, nullptr, false, 0);
          return true;
        } catch (const std::exception& e) {
          fprintf(stderr, "in-process login failed: %s\n", e.what());
          return false;
        }
      };
      login(0);  // warm: the user cached
      inProcess = benchdc::Measure(1, 30, login);
      agent->setDCCache(nullptr);
      close(sv[1]);
    }

    pamtest::PamServer server(agent);
    std::vector<std::unique_ptr<Mirx2Connection>> conns;
    for (int t = 0; t < kUsers; ++t) conns.emplace_back(new Mirx2Connection(pamtest::kSocket2));
    auto verify = [&](int t) {
      Mirx2Outcome o = conns[t]->request(
          702, {Mirx2Item::String(users[t]->name), Mirx2Item::Password(users[t]->password),
                Mirx2Item::String(std::string("sshd")), Mirx2Item::Bool(false)});
      return o.kind == Mirx2Outcome::kReply && o.items == Mirx2Items{Mirx2Item::Bool(true)};
    };
    auto access = [&](int t) {
      Mirx2Outcome o = conns[t]->request(
          703, {Mirx2Item::String(users[t]->name), Mirx2Item::String(std::string("sshd"))});
      return o.kind == Mirx2Outcome::kReply && !o.items.empty() &&
             o.items[0] == Mirx2Item::Bool(true);
    };
    // Warm: every user cached with a saved hash.
    for (int t = 0; t < kUsers; ++t) ok = verify(t) && access(t) && ok;
    Row online1 = benchdc::Measure(1, 30, verify);
    Row online16 = benchdc::Measure(kUsers, 10, verify);
    Row access1 = benchdc::Measure(1, 300, access);
    Row access16 = benchdc::Measure(kUsers, 100, access);
    relay.down();
    // The first request after the loss finds the controller gone.
    for (int t = 0; t < kUsers; ++t) ok = verify(t) && ok;
    Row offline1 = benchdc::Measure(1, 30, verify);
    Row offline16 = benchdc::Measure(kUsers, 10, verify);
    relay.up();
    conns.clear();

    printf("%-46s %9s %9s %10s\n", "request", "p50 ms", "p99 ms", "per s");
    Print("702 online, 1 connection", online1);
    Print("702 online, 16 connections", online16);
    Print("702 offline (cached hash), 1 connection", offline1);
    Print("702 offline (cached hash), 16 connections", offline16);
    Print("703 warm, 1 connection", access1);
    Print("703 warm, 16 connections", access16);
    Print("in-process validatePlainTextUser (online)", inProcess);
    printf("anchor: the peer's PAM module in-process, %.0f-%.0f ms per online login, "
           "%.0f-%.0f ms per cached login\n",
           kPeerOnline, kPeerOnlineHigh, kPeerCached, kPeerCachedHigh);
    printf("        (given, not measured: that peer cannot run here)\n");
    // The peer's rate with 16 logins at once, taken as 16 independent
    // in-process logins of its online time.
    const double peerRate16 = kUsers * 1000.0 / kPeerOnline;
    Goal("702 online p50 <= 0.6 x 164 ms", online1.p50, online1.p50 <= 0.6 * kPeerOnline);
    Goal("702 offline p50 <= 0.5 x 69 ms", offline1.p50, offline1.p50 <= 0.5 * kPeerCached);
    printf("goal 702 online, 16 connections, per s >= 2 x the peer's (16 x 1000/164 = %.1f)\n",
           peerRate16);
    Goal("    measured", online16.perSecond, online16.perSecond >= 2 * peerRate16);
    Goal("703 warm p50 < 1 ms", access1.p50, access1.p50 < 1.0);
    fflush(stdout);
    ok = ok && online1.good && online16.good && offline1.good && offline16.good &&
         access1.good && access16.good && inProcess.good;
    torvic::ADAgent::DeleteADAgent();
    if (!ok) _exit(1);
  });
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "PAM rows", Rows) ? 0 : 1; }
