// The NIS server's RPC path beside Debian's ypserv, one run, two sibling NIS
// hosts (network namespaces of their own): ours serves 10,000 passwd.byname
// and 10,000 hosts.byaddr entries from memory through our transport and
// procedures; ypserv serves the same entries from makedbm files. Rows, the
// two servers alternating:
//   MATCH on both maps, UDP and TCP, 1, 4 and 16 clients: p50 and p99 (us)
//   ALL of both maps: in-process (libtirpc client) and "ypcat -h" wall time
// Goal: ours/ypserv at least 1.0 in every row (a speed ratio: ypserv's time
// over ours).
//
// Usage: yp_bench [calls per row, default 4000]
#include <arpa/inet.h>
#include <fcntl.h>
#include <rpc/rpc.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "daemons/ypbridged/rpc/yp_rpc_functions.h"
#include "harness/isolated.h"
#include "tests/daemons/ypbridged/nis_host.h"
#include "tests/daemons/ypbridged/rpc/fake_server.h"

namespace {

const char* const D = "bench.example.test";

std::string PasswdKey(int i) { return "u" + std::to_string(10000 + i); }
std::string HostKey(int i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250); }

void Fill(ypfake::Server& s) {
  for (int i = 0; i < 10000; ++i) {
    s.maps["passwd.byname"][PasswdKey(i)] = PasswdKey(i) + ":x:" + std::to_string(20000 + i) +
                                            ":10000:User " + std::to_string(i) + ":/home/" +
                                            PasswdKey(i) + ":/bin/bash";
    s.maps["hosts.byaddr"][HostKey(i)] = HostKey(i) + "\thost" + std::to_string(i);
  }
}

double Now() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The ypserv host: own mount, network and UTS namespace; ypserv over
// makedbm files of the same entries. Returns its pid (it waits to be killed).
pid_t StartYpservHost(const ypfake::Server& maps) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    bool ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("tmpfs", "/run", "tmpfs", 0, nullptr) == 0 &&
              mount("tmpfs", "/var/yp", "tmpfs", 0, nullptr) == 0 && nishost::EnterHost(D);
    std::string dir = std::string("/var/yp/") + D;
    ok = ok && mkdir(dir.c_str(), 0755) == 0;
    for (const auto& m : maps.maps) {
      std::string text = "/run/" + m.first + ".txt";
      {
        std::ofstream out(text);
        for (const auto& e : m.second) out << e.first << " " << e.second << "\n";
      }
      ok = ok && nishost::Run({"/usr/lib/yp/makedbm", text, dir + "/" + m.first}).rc == 0;
    }
    if (ok) {
      nishost::StartRpcbind();
      nishost::Start({"/usr/sbin/ypserv", "-f"});
      for (int i = 0; i < 250; ++i) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (pmap_getport(&a, YPPROG, YPVERS, IPPROTO_UDP) != 0) break;
        usleep(20000);
      }
    }
    char b = ok ? 1 : 0;
    (void)!write(ready[1], &b, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char b = 0;
  bool ok = read(ready[0], &b, 1) == 1 && b == 1;
  close(ready[0]);
  if (!ok) {
    fprintf(stderr, "yp_bench: the ypserv host did not start\n");
    return -1;
  }
  return pid;
}

// Runs `f` on `n` threads, each in the network namespace `netns` (-1: ours).
void OnThreads(int n, int netns, const std::function<void(int)>& f) {
  std::vector<std::thread> t;
  for (int i = 0; i < n; ++i)
    t.emplace_back([&, i] {
      if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) return;
      f(i);
    });
  for (auto& x : t) x.join();
}

struct Latency {
  double p50 = 0, p99 = 0;
};

Latency Match(int netns, const char* proto, const char* map, int clients, int calls) {
  std::vector<std::vector<double>> per(static_cast<size_t>(clients));
  bool passwd = std::string(map) == "passwd.byname";
  OnThreads(clients, netns, [&](int c) {
    CLIENT* cl = clnt_create("127.0.0.1", YPPROG, YPVERS, proto);
    if (cl == nullptr) return;
    for (int i = 0; i < calls / clients; ++i) {
      int k = (i * 7919 + c * 104729) % 10000;
      std::string key = passwd ? PasswdKey(k) : HostKey(k);
      ypreq_key req{};
      req.domain = const_cast<char*>(D);
      req.map = const_cast<char*>(map);
      req.key.keydat_val = &key[0];
      req.key.keydat_len = static_cast<u_int>(key.size());
      ypresp_val val{};
      timeval tv{5, 0};
      double t0 = Now();
      clnt_stat st = clnt_call(cl, YPPROC_MATCH, reinterpret_cast<xdrproc_t>(xdr_ypreq_key),
                               reinterpret_cast<char*>(&req), reinterpret_cast<xdrproc_t>(xdr_ypresp_val),
                               reinterpret_cast<char*>(&val), tv);
      double t1 = Now();
      if (st == RPC_SUCCESS && val.stat == YP_TRUE)
        per[static_cast<size_t>(c)].push_back(t1 - t0);
      else if (i == 0)
        fprintf(stderr, "yp_bench: MATCH %s %s: rpc %d, status %d\n", map, key.c_str(), st, val.stat);
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_ypresp_val), reinterpret_cast<char*>(&val));
    }
    clnt_destroy(cl);
  });
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  if (all.size() < static_cast<size_t>(calls / clients * clients)) fprintf(stderr, "yp_bench: failed calls\n");
  return {benchstat::Percentile(all, 50), benchstat::Percentile(all, 99)};
}

// Counts the records of an ALL reply as it is decoded.
bool_t xdr_all_count(XDR* x, int* n) {
  for (;;) {
    bool_t more = FALSE;
    if (!xdr_bool(x, &more)) return FALSE;
    if (!more) return TRUE;
    ypresp_key_val kv{};
    if (!xdr_ypresp_key_val(x, &kv)) return FALSE;
    bool ok = kv.stat == YP_TRUE;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ypresp_key_val), reinterpret_cast<char*>(&kv));
    if (!ok) return TRUE;
    ++*n;
  }
}

double AllInProcess(int netns, const char* map) {
  double took = 0;
  OnThreads(1, netns, [&](int) {
    CLIENT* cl = clnt_create("127.0.0.1", YPPROG, YPVERS, "tcp");
    if (cl == nullptr) return;
    ypreq_nokey req{const_cast<char*>(D), const_cast<char*>(map)};
    int n = 0;
    timeval tv{30, 0};
    double t0 = Now();
    clnt_call(cl, YPPROC_ALL, reinterpret_cast<xdrproc_t>(xdr_ypreq_nokey), reinterpret_cast<char*>(&req),
              reinterpret_cast<xdrproc_t>(xdr_all_count), reinterpret_cast<char*>(&n), tv);
    took = Now() - t0;
    if (n != 10000) fprintf(stderr, "yp_bench: ALL of %s gave %d records\n", map, n);
    clnt_destroy(cl);
  });
  return took;
}

double YpcatWall(int netns, const char* map) {
  double took = 0;
  OnThreads(1, netns, [&](int) {
    double t0 = Now();
    nishost::Result r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, map}, 60000);
    took = Now() - t0;
    if (r.rc != 0) fprintf(stderr, "yp_bench: ypcat %s failed\n", map);
  });
  return took;
}

// The order number of passwd.byname: ours answers 1234, ypserv the file's
// time, which tells that each side reaches its own server.
unsigned Order(int netns) {
  unsigned order = 0;
  OnThreads(1, netns, [&](int) {
    CLIENT* cl = clnt_create("127.0.0.1", YPPROG, YPVERS, "udp");
    if (cl == nullptr) return;
    ypreq_nokey req{const_cast<char*>(D), const_cast<char*>("passwd.byname")};
    ypresp_order res{};
    timeval tv{5, 0};
    if (clnt_call(cl, YPPROC_ORDER, reinterpret_cast<xdrproc_t>(xdr_ypreq_nokey), reinterpret_cast<char*>(&req),
                  reinterpret_cast<xdrproc_t>(xdr_ypresp_order), reinterpret_cast<char*>(&res), tv) == RPC_SUCCESS)
      order = res.ordernum;
    clnt_destroy(cl);
  });
  return order;
}

void Row(const std::string& name, double ours, double theirs) {
  printf("%-44s ypbridged %10.1f  ypserv %10.1f  ratio %.2f\n", name.c_str(), ours, theirs,
         ours > 0 ? theirs / ours : 0);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? atoi(argv[1]) : 4000;
  if (!harness::CanIsolate()) {
    fprintf(stderr, "yp_bench: needs root\n");
    return 2;
  }
  harness::Isolated iso;
  iso.tmpfs("/run").tmpfs("/var/yp").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  bool ok = iso.run([calls] {
    nis::logger = torvic::getLogger("ypbridged");  // as the daemon holds it
    ypfake::Server server(D);
    Fill(server);
    pid_t ypservHost = StartYpservHost(server);
    if (ypservHost < 0) exit(1);
    int theirs = open(("/proc/" + std::to_string(ypservHost) + "/ns/net").c_str(), O_RDONLY);
    if (!nishost::EnterHost(D)) exit(1);
    pid_t rpcbind = nishost::StartRpcbind();
    {
      ypfake::Serving serving(&server, 4);
      nishost::WaitUntil([] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return pmap_getport(&a, YPPROG, YPVERS, IPPROTO_TCP) != 0;
      }, 10000);
      unsigned ours = Order(-1), theirsOrder = Order(theirs);
      if (ours != 1234 || theirsOrder == 1234 || theirsOrder == 0) {
        fprintf(stderr, "yp_bench: the hosts do not reach their own servers (%u, %u)\n", ours, theirsOrder);
        exit(1);
      }
      printf("yp_bench: %d MATCH calls per row; times in microseconds\n", calls);
      for (const char* map : {"passwd.byname", "hosts.byaddr"})
        for (const char* proto : {"udp", "tcp"})
          for (int clients : {1, 4, 16}) {
            Latency a = Match(-1, proto, map, clients, calls);
            Latency b = Match(theirs, proto, map, clients, calls);
            std::string base = std::string("MATCH ") + map + " " + proto + " " + std::to_string(clients);
            Row(base + " p50", a.p50, b.p50);
            Row(base + " p99", a.p99, b.p99);
          }
      for (const char* map : {"passwd.byname", "hosts.byaddr"}) {
        double a = 0, b = 0;
        for (int r = 0; r < 3; ++r) {
          a += AllInProcess(-1, map);
          b += AllInProcess(theirs, map);
        }
        Row(std::string("ALL in-process ") + map, a / 3, b / 3);
        a = b = 0;
        for (int r = 0; r < 3; ++r) {
          a += YpcatWall(-1, map);
          b += YpcatWall(theirs, map);
        }
        Row(std::string("ALL ypcat -h ") + map, a / 3, b / 3);
      }
    }
    nishost::Stop(rpcbind);
    kill(ypservHost, SIGKILL);
    waitpid(ypservHost, nullptr, 0);
  });
  return ok ? 0 : 1;
}
