// nameregister beside BIND's tools on the test DC's DNS, whole processes,
// alternating in one run: an update of one A and one PTR record with
// Administrator's credentials (nameregister -U against nsupdate -g sending
// the same two updates, alone and after the kinit that gives it the
// ticket nameregister obtains itself), and the listing of the same A and PTR records
// (nameregister -L against one dig +tcp asking both).
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "bench/percentile.h"
#include "harness/isolated.h"

namespace {

// Runs argv with `input` on standard input, output discarded; seconds taken,
// negative when it failed.
double Timed(const std::vector<std::string>& argv, const std::string& input = "") {
  int in[2];
  if (pipe(in) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -s;
}

bool Rows(const harness::TestDc& dc) {
  harness::Isolated iso;
  iso.tmpfs("/run").tmpfs("/tmp").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  dc.isolate(iso);
  iso.passable(OSTREL_BINARY_DIR);
  iso.file("/etc/ostrel/ostrel.conf", "log: INFO\n");
  return iso.run([&] {
    dc.exportEnv();
    const std::string pw = dc.adminPassword();
    Timed({"samba-tool", "dns", "zonecreate", "127.0.0.1", "78.0.127.in-addr.arpa", "-U", "Administrator%" + pw});
    setenv("KRB5CCNAME", "FILE:/tmp/admin.ccache", 1);
    if (Timed({"kinit", "Administrator@" + dc.realm()}, pw + "\n") < 0) {
      printf("kinit failed\n");
      _exit(1);
    }
    const int rounds = 10;
    std::vector<double> nrU, nsU, kinitU, nrL, digL;
    bool good = true;
    for (int i = 0; i < rounds; ++i) {
      const std::string a1 = "127.0.78." + std::to_string(100 + i), a2 = "127.0.78." + std::to_string(150 + i);
      const std::string r2 = std::to_string(150 + i) + ".78.0.127.in-addr.arpa";
      double t = Timed({NAMEREGISTER, "-U", "-u", "Administrator", "-p", pw, "-n", "nrbench1.example.test", "-i",
                        a1, "-s", "127.0.0.1"});
      good = good && t > 0;
      nrU.push_back(t < 0 ? -t : t);
      // The same two updates: the A record replaced, the PTR record added.
      t = Timed({"nsupdate", "-g"}, "server 127.0.0.1\nzone example.test\nupdate delete nrbench2.example.test A\n"
                                    "update add nrbench2.example.test 1200 A " + a2 + "\nsend\n"
                                    "zone 78.0.127.in-addr.arpa\nupdate add " + r2 +
                                    " 1200 PTR nrbench2.example.test.\nsend\n");
      nsU.push_back(t < 0 ? -t : t);  // nsupdate may call Samba's answer signature bad
      // nameregister obtains its ticket from the password on every run:
      // the same work on BIND's side is a kinit before nsupdate.
      const double k = Timed({"kinit", "Administrator@" + dc.realm()}, pw + "\n");
      good = good && k > 0;
      kinitU.push_back((k < 0 ? -k : k) + nsU.back());
      t = Timed({NAMEREGISTER, "-L", "-n", "nrbench1.example.test", "-i", a1, "-s", "127.0.0.1"});
      good = good && t > 0;
      nrL.push_back(t < 0 ? -t : t);
      t = Timed({"dig", "+tcp", "@127.0.0.1", "nrbench1.example.test", "A", "-x", a1});
      good = good && t > 0;
      digL.push_back(t < 0 ? -t : t);
    }
    auto median = [](std::vector<double> v) { return benchstat::Percentile(v, 50) * 1000; };
    const double u1 = median(nrU), u2 = median(nsU), u3 = median(kinitU), l1 = median(nrL), l2 = median(digL);
    printf("%-44s %10s %10s %8s\n", "row (whole process, median of 10)", "ours ms", "base ms", "ratio");
    printf("%-44s %10.1f %10.1f %8.2f (goal <= 1.20)\n", "update A+PTR: nameregister -U / nsupdate -g", u1, u2,
           u1 / u2);
    printf("%-44s %10.1f %10.1f %8.2f (goal <= 1.20)\n", "update A+PTR: nameregister -U / kinit+nsupdate", u1,
           u3, u1 / u3);
    printf("%-44s %10.1f %10.1f %8.2f (goal <= 2.00)\n", "list A+PTR: nameregister -L / dig +tcp", l1, l2, l1 / l2);
    fflush(stdout);
    if (!good) _exit(1);
  });
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "nameregister rows", Rows) ? 0 : 1; }
