// shareget's transfers and listing on a host joined to the test domain
// controller, with the machine's ticket, beside smbclient doing the same
// work with the same ticket: put and get of a 100 MiB file on the writable
// share (throughput, goal >= 0.8 of smbclient's) and the listing of a
// directory of 1000 entries (time, goal <= 1.5 of smbclient's), five
// alternating rounds each. Prints min and median ratios.
//
//   shareget_bench            (as root; starts the test DC when needed)
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "bench/percentile.h"
#include "bench/tools/joined_bench_host.h"
#include "bench/tools/tool_runs.h"
#include "harness/isolated.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"

namespace {

using benchrun::Seconds;
using benchrun::Tool;

constexpr int kRounds = 5;
constexpr size_t kFileSize = 100u << 20;
constexpr int kEntries = 1000;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool MakeFile(const std::string& path) {
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int in = open("/dev/urandom", O_RDONLY);
  std::string buf(1 << 20, '\0');
  bool ok = out >= 0 && in >= 0;
  for (size_t done = 0; ok && done < kFileSize; done += buf.size()) {
    ok = read(in, &buf[0], buf.size()) == static_cast<ssize_t>(buf.size()) &&
         write(out, buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

struct Ratio {
  double min = 0, median = 0;
};

// The ratios of the paired runs: smbclient's time over ours for a throughput,
// ours over smbclient's for a time.
Ratio Ratios(const std::vector<double>& ours, const std::vector<double>& theirs, bool throughput) {
  std::vector<double> r;
  for (size_t i = 0; i < ours.size(); ++i) r.push_back(throughput ? theirs[i] / ours[i] : ours[i] / theirs[i]);
  Ratio out;
  out.min = *std::min_element(r.begin(), r.end());
  out.median = benchstat::Percentile(r, 50);
  return out;
}

// The directory to list, made on the DC's side of the share before the
// host's namespace hides the DC's files behind its own view.
bool MakeEntries(const std::string& onDc) {
  if (mkdir(onDc.c_str(), 0777) != 0 || chmod(onDc.c_str(), 0777) != 0) return false;
  for (int i = 0; i < kEntries; ++i) {
    const std::string f = onDc + "/entry" + std::to_string(i) + ".txt";
    int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

void Rows(const harness::TestDc& dc, const std::string& host) {
  const std::string domain = dc.var("DC_DNS_DOMAIN");
  const std::string share = dc.var("DC_FILES_SHARE");
  const std::string dir = "sgbench";
  bool ok = Tool({HOSTENLIST, "-y", "-u", "Administrator", "-p", dc.adminPassword(), "-w", domain}) == 0;
  ok = Tool({"/usr/bin/kinit", "-k", "-c", "FILE:/tmp/machine.cc", Upper(host) + "$@" + dc.realm()}) == 0 && ok;
  ok = MakeFile("/tmp/big") && ok;
  if (!ok) printf("set-up failed: join, machine ticket or file\n");
  auto smbclient = [&](const std::string& command) {
    return Tool({"/usr/bin/env", "KRB5CCNAME=FILE:/tmp/machine.cc", "/usr/bin/smbclient", "-s", "/dev/null",
                 "--use-kerberos=required", "//" + dc.host() + "/" + share, "-c", command}) == 0;
  };
  auto shareget = [&](std::vector<std::string> args) {
    args.insert(args.begin(), SHAREGET);
    args.insert(args.end(), {"-s", share, "-m", "-h", dc.host()});
    return Tool(args) == 0;
  };
  auto ourPut = [&] { return shareget({"put", "-r", dir + "/big.bin", "-l", "/tmp/big"}); };
  auto theirPut = [&] { return smbclient("put /tmp/big " + dir + "/big2.bin"); };
  auto ourGet = [&] { return shareget({"get", "-r", dir + "/big.bin", "-l", "/tmp/got"}); };
  auto theirGet = [&] { return smbclient("get " + dir + "/big2.bin /tmp/got2"); };
  auto ourDir = [&] { return shareget({"dir", "-r", dir}); };
  auto theirDir = [&] { return smbclient("ls " + dir + "/*"); };
  // Warm: one run of each first.
  for (const std::function<bool()>& f : std::vector<std::function<bool()>>{ourPut, theirPut, ourGet, theirGet,
                                                                            ourDir, theirDir})
    if (!f()) {
      printf("a warm-up run failed\n");
      ok = false;
    }
  // What came back is what went.
  if (Tool({"/usr/bin/cmp", "/tmp/big", "/tmp/got"}) != 0 || Tool({"/usr/bin/cmp", "/tmp/big", "/tmp/got2"}) != 0) {
    printf("the files fetched differ from the one sent\n");
    ok = false;
  }
  std::vector<double> p1, p2, g1, g2, d1, d2;
  for (int i = 0; i < kRounds; ++i) {
    p1.push_back(Seconds(ourPut, &ok));
    p2.push_back(Seconds(theirPut, &ok));
    g1.push_back(Seconds(ourGet, &ok));
    g2.push_back(Seconds(theirGet, &ok));
    d1.push_back(Seconds(ourDir, &ok));
    d2.push_back(Seconds(theirDir, &ok));
  }
  daemonrun::KillDaemon();
  const double mib = static_cast<double>(kFileSize) / (1 << 20);
  printf("%-44s %12s %12s\n", "row", "p50 ms", "MiB/s");
  auto row = [&](const char* name, const std::vector<double>& t, bool rate) {
    const double p50 = benchstat::Percentile(t, 50);
    printf("%-44s %12.1f %12s\n", name, p50 * 1e3, rate ? std::to_string(mib / p50).substr(0, 7).c_str() : "");
  };
  row("shareget put 100 MiB", p1, true);
  row("smbclient put 100 MiB", p2, true);
  row("shareget get 100 MiB", g1, true);
  row("smbclient get 100 MiB", g2, true);
  row("shareget dir of 1000 entries", d1, false);
  row("smbclient ls of 1000 entries", d2, false);
  const Ratio put = Ratios(p1, p2, true), get = Ratios(g1, g2, true), list = Ratios(d1, d2, false);
  printf("put throughput ratio min %.2f median %.2f (goal >= 0.8)\n", put.min, put.median);
  printf("get throughput ratio min %.2f median %.2f (goal >= 0.8)\n", get.min, get.median);
  printf("dir time ratio min %.2f median %.2f (goal <= 1.5) over %d rounds%s\n", list.min, list.median, kRounds,
         ok ? "" : " (SOME RUNS FAILED)");
}

}  // namespace

int main() {
  std::unique_ptr<benchdc::BenchDc> found = benchdc::RootAndDc(OSTREL_DC_PY);
  if (!found) return 1;
  benchdc::BenchDc& dc = *found;
  const std::string host = harness::FreshComputerName("sb");
  harness::Isolated iso;
  benchrun::PrepareJoinedHost(iso, dc.dc(), host);
  const std::string onDc = dc.dc().var("DC_FILES_DIR") + "/sgbench";
  Tool({"/bin/rm", "-rf", onDc});
  if (!MakeEntries(onDc)) printf("cannot make the directory to list\n");
  bool ok = iso.run([&] { Rows(dc.dc(), host); });
  Tool({"/bin/rm", "-rf", onDc});
  fflush(stdout);
  return ok ? 0 : 1;
}
