// The cloud client's request path against the HTTPS test server
// (tests/servers/cloud_test_server.py answering every request with an
// out-of-band "pending" summary), 16 threads, one run and one server:
//   pool   1.0 polls through the process's pool: getCurl, advance,
//          releaseCurl per request;
//   bare   one keep-alive libcurl handle per thread posting the same body;
//   fresh  a new connection per request.
// Prints req/s, p50 and p99 (ms) of each and the pool's share of the bare
// rate (goal: at least 0.8).
//
//   cloud_bench [requests per thread, default 200]
#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/cloud/cloud_auth_v1.h"
#include "ulmo/torvic_shredder.h"

namespace {

const int kThreads = 16;
const char kPending[] = R"({"success": true, "Result": {"Summary": "OobPending"}})";
const char kPolicy[] =
    R"({"success": true, "Result": {"SessionId": "S1", "TenantId": "T1", "Version": "1.0",
        "Challenges": [{"Mechanisms": [{"Name": "SMS", "MechanismId": "sms1"}]}]}})";
const char kBody[] = R"({"Action":"Poll","MechanismId":"sms1","SessionId":"S1","TenantId":"T1"})";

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

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
};

Server StartServer() {
  Server s;
  char tmpl[] = "/tmp/cloud_bench.XXXXXX";
  s.dir = mkdtemp(tmpl);
  std::ofstream(s.dir + "/scenario.json")
      << R"({"requests": [{"method": "POST", "path": "/security/AdvanceAuthentication",)"
      << R"( "repeat": true, "reply": {"body": )" << '"' << R"({\"success\": true, \"Result\": )"
      << R"({\"Summary\": \"OobPending\"}})" << '"' << "}}]}";
  int fds[2];
  if (pipe(fds) != 0) exit(1);
  s.pid = fork();
  if (s.pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl("/usr/bin/python3", "python3", OSTREL_SOURCE_DIR "/tests/servers/cloud_test_server.py",
          "--dir", s.dir.c_str(), "--scenario", (s.dir + "/scenario.json").c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (line.rfind("PORT ", 0) == 0) s.port = atoi(line.c_str() + 5);
  return s;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

struct Figures {
  double rate = 0, p50 = 0, p99 = 0;
  long failures = 0;
};

// Runs `one` (true: the request succeeded) `perThread` times on each thread.
Figures Run(int perThread, const std::function<std::function<bool()>()>& makeWorker) {
  std::vector<std::vector<double>> samples(kThreads);
  std::vector<long> failures(kThreads, 0);
  std::vector<std::thread> threads;
  auto begin = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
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
  for (std::thread& t : threads) t.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::vector<double> all;
  Figures f;
  for (int t = 0; t < kThreads; ++t) {
    all.insert(all.end(), samples[t].begin(), samples[t].end());
    f.failures += failures[t];
  }
  f.rate = all.size() / seconds;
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

void Print(const char* name, const Figures& f) {
  printf("%-6s %9.0f req/s  p50 %7.2f ms  p99 %7.2f ms  failures %ld\n", name, f.rate, f.p50,
         f.p99, f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  int perThread = argc > 1 ? atoi(argv[1]) : 200;
  curl_global_init(CURL_GLOBAL_ALL);
  Server server = StartServer();
  if (server.port == 0) {
    fprintf(stderr, "the test server did not start\n");
    return 1;
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port) + "/";
  const std::string ca = server.dir + "/ca.pem";
  torvic::Props().setProperty(torvic::PN::IDLINKD_CLOUD_CERT_STORE, ca);
  torvic::Props().setProperty(torvic::PN::IDLINKD_CLOUD_AUTH_CONN_MAX, std::to_string(kThreads));
  torvic::Props().setProperty(torvic::PN::TORVICD_MAX_CLIENT_THREADS, std::to_string(kThreads));

  Figures pool = Run(perThread, [&] {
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
  Figures bare = Run(perThread, [&] {
    std::shared_ptr<CURL> h(BareHandle(url, ca, headers), curl_easy_cleanup);
    return [h] { return Perform(h.get()); };
  });
  Figures fresh = Run(perThread, [&] {
    return [&] {
      std::shared_ptr<CURL> h(BareHandle(url, ca, headers), curl_easy_cleanup);
      return Perform(h.get());
    };
  });
  curl_slist_free_all(headers);

  printf("cloud_bench: %d threads x %d requests\n", kThreads, perThread);
  Print("pool", pool);
  Print("bare", bare);
  Print("fresh", fresh);
  printf("pool / bare: %.2f (goal >= 0.80)\n", bare.rate > 0 ? pool.rate / bare.rate : 0);

  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  std::string rm = "rm -rf " + server.dir;
  if (system(rm.c_str()) != 0) return 1;
  return 0;
}
