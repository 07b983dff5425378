// The cloud client's request path against the HTTPS test server
// (tests/servers/cloud_test_server.py answering every request with an
// out-of-band "pending" summary), 16 threads, one run and one server:
//   pool   1.0 polls through the process's pool: getCurl, advance,
//          releaseCurl per request;
//   bare   one keep-alive libcurl handle per thread posting the same body;
//   fresh  a new connection per request.
// Prints req/s, p50 and p99 (ms) of each and the pool's share of the bare
// rate (goal: at least 0.8). Then, in the same run:
//   refresh  the connector locator's search over 100 connectors (half in
//            the host's site) of the tests' fake directory, one thread:
//            refreshes/s, p50 and p99 of one refresh;
//   events   privilege events posted by the cloud processor, signed on to a
//            second test server: 100 events accepted, then the one pass that
//            sends all that wait (one request each), ten times: events/s,
//            p50 and p99 of the 100 events' acceptance and pass.
//
//   cloud_bench [requests per thread, default 200]
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "daemons/idlinkd/cloud/cloud_auth_v1.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/cloud/cloud_peers.h"
#include "tests/daemons/idlinkd/cloud/fake_directory.h"
#include "ulmo/torvic_shredder.h"

namespace {

const int kThreads = 16;
const int kConnectors = 100;
const int kRefreshes = 200;
const int kEventsPerPass = 100;
const int kPasses = 10;
const char kPolicy[] =
    R"({"success": true, "Result": {"SessionId": "S1", "TenantId": "T1", "Version": "1.0",
        "Challenges": [{"Mechanisms": [{"Name": "SMS", "MechanismId": "sms1"}]}]}})";
const char kBody[] = R"({"Action":"Poll","MechanismId":"sms1","SessionId":"S1","TenantId":"T1"})";
const char kPollScenario[] =
    R"({"requests": [{"method": "POST", "path": "/security/AdvanceAuthentication",)"
    R"( "repeat": true, "reply": {"body": "{\"success\": true, \"Result\": )"
    R"({\"Summary\": \"OobPending\"}}"}}]})";
// Site check and single sign-on once, then every event accepted, each
// request checked for the machine cookie.
const char kEventScenario[] = R"({"requests": [
    {"path": "/conn/iwa/SiteCheck", "reply": {"body": "{\"result\": \"success\", \"otc\": \"b1\"}"}},
    {"path": "/security/sso?OneTimePass=b1", "reply": {"body": "{\"success\": true}",
     "headers": [["Set-Cookie", ".ASPXAUTH=B1; path=/"]]}},
    {"method": "POST", "path": "/kvsintegration/LogPrivEvent", "repeat": true,
     "headers": {"Cookie": ".ASPXAUTH=B1;"}, "reply": {"body": "{\"success\": true}"}}]})";

// A handler whose conversation stands at its out-of-band challenge.
class Poller : public torvic::CloudAuthV1 {
 public:
  explicit Poller(const std::string& url) : CloudAuthV1(url, "1.0", "bench") {
    reply.Parse(kPolicy);
    parsePolicyFromJson();
    CloudMFA::AuthChallenge c;
    prepareChallenge(c);
  }
};

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

struct Figures {
  double rate = 0, p50 = 0, p99 = 0;
  long failures = 0;
};

// Runs `one` (true: it succeeded) `perThread` times on each of `threads`
// threads; the rate counts `units` per run of `one`.
Figures Run(int threads, int perThread, const std::function<std::function<bool()>()>& makeWorker,
            int units = 1) {
  std::vector<std::vector<double>> samples(threads);
  std::vector<long> failures(threads, 0);
  std::vector<std::thread> workers;
  auto begin = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::function<bool()> one = makeWorker();
      for (int i = 0; i < perThread; ++i) {
        auto a = std::chrono::steady_clock::now();
        if (!one()) ++failures[t];
        samples[t].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                .count());
      }
    });
  }
  for (std::thread& t : workers) t.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::vector<double> all;
  Figures f;
  for (int t = 0; t < threads; ++t) {
    all.insert(all.end(), samples[t].begin(), samples[t].end());
    f.failures += failures[t];
  }
  f.rate = all.size() * units / seconds;
  f.p50 = benchstat::Percentile(all, 50);
  f.p99 = benchstat::Percentile(all, 99);
  return f;
}

// A libcurl handle that posts the poll body as the pool's connections do.
CURL* BareHandle(const std::string& url, const std::string& ca, curl_slist* headers) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return h;
}

bool Perform(CURL* h) {
  long code = 0;
  return curl_easy_perform(h) == CURLE_OK &&
         curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
}

void Print(const char* name, const Figures& f, const char* unit = "req/s") {
  printf("%-6s %9.0f %s  p50 %7.2f ms  p99 %7.2f ms  failures %ld\n", name, f.rate, unit, f.p50,
         f.p99, f.failures);
}

// Refreshes of a locator whose directory holds kConnectors connectors of
// the zone's tenant, half in the host's site and half in the next closest;
// a refresh fails when it does not find them all.
Figures LocatorRefreshes() {
  auto directory = std::make_shared<cloudtest::FakeDirectory>();
  directory->nextSite = "SiteB";
  for (int i = 0; i < kConnectors; ++i) {
    char host[16];
    snprintf(host, sizeof host, "bconn%03d", i);
    directory->Add(host, i % 2 == 0 ? directory->hostSite : directory->nextSite);
  }
  harness::TempDir state;
  torvic::CloudConnectorLocator locator(directory, state.sub("kset.cloudconnectors"));
  // The poll rows' idle connections go before the timing, not in its first refresh.
  torvic::CloudConnPool::getCloudConnPoolHandle()->reapCurls(false);
  return Run(1, kRefreshes, [&] {
    return [&] {
      // As the scheduled refresh: the search, then idle pooled connections reaped.
      locator.searchCloudConnetors();
      torvic::CloudConnPool::getCloudConnPoolHandle()->reapCurls(false);
      return locator.siteTryList().size() + locator.otherSiteTryList().size() ==
             static_cast<size_t>(kConnectors);
    };
  });
}

// Passes of the processor's event posting; a pass fails when events stay
// pending after it.
Figures EventPosting() {
  using torvic::HLXProcessor;
  namespace PN = torvic::PN;
  cloudtest::CloudPeer peer(kEventScenario);
  harness::TempDir caDir;
  torvic::Properties& props = torvic::Props();
  props.setProperty(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, "true");
  props.setProperty(PN::CLOUD_DIRECT_CONNECTION, "true");
  props.setProperty(PN::CLOUD_IWA_URL_OVERRIDE, peer.url("/conn/"));
  props.setProperty(PN::REZOV_CERT_DIR, cloudtest::HashedCaDir(peer, caDir));
  props.setProperty(PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
  torvic::CloudConnectorLocator::SetProcessDirectory(std::make_shared<cloudtest::FakeDirectory>());
  HLXProcessor::CreateHLXP();
  HLXProcessor* processor = HLXProcessor::GetHLXP();
  std::string url = peer.url("/");
  processor->initProc(url);
  Figures f;
  if (processor->getMachineCookie().empty()) {
    fprintf(stderr, "the cloud processor did not sign on\n");
    f.failures = kPasses;
  } else {
    f = Run(1, kPasses, [&] {
      return [&] {
        for (int i = 0; i < kEventsPerPass; ++i) {
          HLXProcessor::Event event{{"Version", "1"},        {"EventType", "PrivilegeElevation"},
                                    {"User", "alice"},       {"Command", "/usr/bin/id"},
                                    {"Host", "testhost.example.test"}, {"Granted", "true"}};
          processor->handleLogPrivEvent(event);
        }
        processor->postLogPrivEvent();
        return processor->pendingPrivEvents() == 0;
      };
    }, kEventsPerPass);
  }
  HLXProcessor::DeleteHLXP();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int perThread = argc > 1 ? atoi(argv[1]) : 200;
  curl_global_init(CURL_GLOBAL_ALL);
  std::unique_ptr<cloudtest::CloudPeer> server;
  try {
    server.reset(new cloudtest::CloudPeer(kPollScenario));
  } catch (const std::exception&) {
    fprintf(stderr, "the test server did not start\n");
    return 1;
  }
  const std::string base = server->url("/");
  const std::string ca = server->caFile();
  torvic::Props().setProperty(torvic::PN::IDLINKD_CLOUD_CERT_STORE, ca);
  torvic::Props().setProperty(torvic::PN::IDLINKD_CLOUD_AUTH_CONN_MAX, std::to_string(kThreads));
  torvic::Props().setProperty(torvic::PN::TORVICD_MAX_CLIENT_THREADS, std::to_string(kThreads));

  Figures pool = Run(kThreads, perThread, [&] {
    auto poller = std::make_shared<Poller>(base);
    return [poller] {
      poller->getCurl("bench", "sshd");
      bool ok = poller->advanceAuthentication("sms1", 1, Shredder("")) == 3;
      poller->releaseCurl();
      return ok;
    };
  });

  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "X-QUORVANE-NATIVE-CLIENT: 1");
  const std::string url = base + "security/AdvanceAuthentication";
  Figures bare = Run(kThreads, perThread, [&] {
    std::shared_ptr<CURL> h(BareHandle(url, ca, headers), curl_easy_cleanup);
    return [h] { return Perform(h.get()); };
  });
  Figures fresh = Run(kThreads, perThread, [&] {
    return [&] {
      std::shared_ptr<CURL> h(BareHandle(url, ca, headers), curl_easy_cleanup);
      return Perform(h.get());
    };
  });
  curl_slist_free_all(headers);
  server.reset();

  Figures refresh = LocatorRefreshes();
  Figures events;
  try {
    events = EventPosting();
  } catch (const std::exception& e) {
    fprintf(stderr, "event posting: %s\n", e.what());
    events.failures = kPasses;
  }

  printf("cloud_bench: %d threads x %d requests\n", kThreads, perThread);
  Print("pool", pool);
  Print("bare", bare);
  Print("fresh", fresh);
  printf("pool / bare: %.2f (goal >= 0.80)\n", bare.rate > 0 ? pool.rate / bare.rate : 0);
  printf("locator refresh over %d connectors, %d refreshes:\n", kConnectors, kRefreshes);
  Print("refresh", refresh, "refreshes/s");
  printf("privilege events, %d passes of %d (latency of one pass):\n", kPasses, kEventsPerPass);
  Print("events", events, "events/s");
  return 0;
}
