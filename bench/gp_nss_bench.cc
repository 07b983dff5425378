// Name-service look-ups of the daemon program while group policy runs: the
// latency of 500 alice (warm) at 4 client threads, on a kept connection and
// on a new connection each (as a name-service client makes them), first
// with no policy run going on, then while the logins (711) of ten directory
// users member001 to member010 each run their user policy with a mapper
// driver that takes 10 s. The loaded rows are measured only while all ten
// drivers run (both rows together take less than the drivers' 10 s); the
// ratio of the p99s, loaded over quiet, is printed. The daemon is joined as
// the tests' testhost (the domain's policy objects apply), with the build
// tree's SYSVOL helper and user policy on. Needs root.
// Usage: gp_nss_bench [seconds per row, default 2, at most 4]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/socket_rows.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "harness/tempdir.h"

namespace {

using namespace benchrows;

constexpr int kLogins = 10;
constexpr int kClients = 4;
constexpr double kMaxSeconds = 4;  // two loaded rows within the drivers' 10 s
const char kDriver[] = "/var/ostrel/mappers/runmappers";
const char kDriverLog[] = "/var/ostrel/mappers.log";
const char kUser[] = "alice";

bool Passwd(SessionClientData* s) {
  return Answered(Request(s, 500, [](MsgData* m) { MsgWriteString(m, kUser); }));
}

// 716 (machine policy ready) or 711 (a user's login) as root: the reply's
// first field, or -2 when there is none.
int Ask(MsgType type, const char* user) {
  SessionPtr s = Open(daemonrun::kSocket2);
  if (s == nullptr) return -2;
  // A login's run waits for its driver.
  MsgData* reply = Request(
      s.get(), type, [user](MsgData* m) { if (user != nullptr) MsgWriteString(m, user); }, 60);
  int value = -2;
  if (reply != nullptr) {
    MsgType got = 0;
    int32_t i = 0;
    int b = 0;
    if (MsgReadMsgType(reply, &got) == 0 &&
        (user != nullptr ? MsgReadInt32(reply, &i) == 0 : MsgReadBool(reply, &b) == 0))
      value = user != nullptr ? i : b;
    MsgFree(reply);
  }
  return value;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void Rows(const harness::TestDc& dc, double seconds) {
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  std::vector<const harness::DcAccount*> users;
  if (!benchdc::Members(dc, kLogins, "gp name-service rows", &users)) return;
  // Machine runs end at once; each user's driver takes 10 s.
  if (system("mkdir -p /var/ostrel/mappers && chmod 0755 /var/ostrel/mappers") != 0) benchdaemon::Fail();
  try {
    harness::CopyFile(OSTREL_BINARY_DIR "/daemons/idlinkd/gp/gpfetch/gpfetch", "/usr/share/ostrel/sbin/gpfetch");
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
    benchdaemon::Fail();
  }
  FILE* driver = fopen(kDriver, "w");
  if (driver == nullptr) benchdaemon::Fail();
  fprintf(driver,
          "#!/bin/sh\n[ \"$1\" = user ] || exit 0\necho \"start $*\" >> %s\nsleep 10\n"
          "echo \"done $*\" >> %s\n",
          kDriverLog, kDriverLog);
  fclose(driver);
  chmod(kDriver, 0755);
  for (const harness::DcAccount* u : users) {
    const std::string kinit = "echo '" + u->password + "' | kinit -c FILE:/tmp/krb5cc_" +
                              std::to_string(u->uid) + " " + u->name + "@" + dc.realm() +
                              " >/dev/null";
    if (system(kinit.c_str()) != 0) {
      printf("kinit as %s failed\n", u->name.c_str());
      benchdaemon::Fail();
    }
  }

  benchdaemon::StartDaemon(false);
  // The start-up machine run over before the quiet rows.
  if (!daemonrun::WaitFor([] { return Ask(716, nullptr) == 1; }, 120000)) {
    printf("the machine policy never became ready\n%s\n",
           daemonrun::ReadAll(daemonrun::kLog).c_str());
    benchdaemon::Fail();
  }
  {
    SessionPtr s = Open(daemonrun::kSocket2);
    if (s == nullptr || !Passwd(s.get())) {
      printf("warm-up look-up of %s failed\n", kUser);
      benchdaemon::Fail();
    }
  }
  const pid_t daemon = daemonrun::DaemonPid();
  const std::string path = daemonrun::kSocket2;
  std::vector<Row> rows;
  rows.push_back(Measure("500 alice, kept, quiet", kClients, seconds, Kept(path, Passwd), daemon));
  rows.push_back(
      Measure("500 alice, new each, quiet", kClients, seconds, NewEach(path, Passwd), daemon));

  std::atomic<int> loggedIn{0};
  std::vector<std::thread> logins;
  for (const harness::DcAccount* u : users) {
    logins.emplace_back([u, &loggedIn] {
      if (Ask(711, u->name.c_str()) == 0) ++loggedIn;
    });
  }
  const bool running = daemonrun::WaitFor(
      [] { return Count(daemonrun::ReadAll(kDriverLog), "start user ") >= kLogins; }, 60000);
  if (running) {
    rows.push_back(
        Measure("500 alice, kept, 10 logins' mappers", kClients, seconds, Kept(path, Passwd), daemon));
    rows.push_back(Measure("500 alice, new each, 10 logins' mappers", kClients, seconds,
                           NewEach(path, Passwd), daemon));
  }
  // The loaded rows count only when no driver ended before them.
  const int ended = Count(daemonrun::ReadAll(kDriverLog), "done user ");
  for (std::thread& t : logins) t.join();
  PrintRows(rows);
  printf("logins answered 0: %d of %d; drivers ended during the loaded rows: %d\n",
         loggedIn.load(), kLogins, ended);
  if (!running || ended != 0) {
    printf("the ten drivers did not all run through the loaded rows\n%s\n",
           daemonrun::ReadAll(daemonrun::kLog).c_str());
    benchdaemon::Fail();
  }
  for (const char* how : {"kept", "new each"}) {
    const Row* quiet = FindRow(rows, std::string("500 alice, ") + how + ", quiet", kClients);
    const Row* loaded =
        FindRow(rows, std::string("500 alice, ") + how + ", 10 logins' mappers", kClients);
    if (quiet != nullptr && loaded != nullptr && quiet->p99 > 0)
      printf("500 %s p99 with 10 logins' mappers / without: %.2f\n", how, loaded->p99 / quiet->p99);
  }
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  return benchdaemon::Main(argc, argv,
                           [](const harness::TestDc&) {
                             return std::string("gp.mappers.runmappers: ") + kDriver +
                                    "\ngp.user.disabled: false\n";
                           },
                           Rows);
}
