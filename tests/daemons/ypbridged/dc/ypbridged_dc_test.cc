// The NIS server program on a NIS host of its own (network and UTS
// namespace, rpcbind, the real NIS clients), reading the test DC's zone
// through idlinkd's legacy socket.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/tag_signer.h"
#include "platform/libmirx/pn.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/daemons/ypbridged/nis_host.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"

namespace {

using namespace daemonrun;

const char* const kYpbridged = OSTREL_BINARY_DIR "/daemons/ypbridged/ypbridged";
const char* const D = "ypdom.example.test";
const char* const kMapguardArgs = "/var/ostrel/mapguard.args";
const std::string kAlice = "alice:!:10001:10000:alice:/home/alice:/bin/bash";

// The recording watchdog: its pid and arguments, then a wait.
const char* const kMapguardStandIn =
    "#!/bin/sh\n"
    "echo \"$$ $*\" > /var/ostrel/mapguard.args.tmp\n"
    "mv /var/ostrel/mapguard.args.tmp /var/ostrel/mapguard.args\n"
    "exec sleep 600\n";

uint16_t YpPort(int proto) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return pmap_getport(&a, 100004, 2, static_cast<u_int>(proto));
}

bool Registered() { return YpPort(IPPROTO_UDP) != 0 && YpPort(IPPROTO_TCP) != 0; }

// The daemon's first update of its maps from the directory has ended.
bool FirstUpdateDone() {
  return nishost::WaitUntil([] { return LogCount("Update complete") >= 1; }, 180000);
}

class YpbridgedDc : public DaemonFixture {
 protected:
  std::string Settings(const std::string& extra = "") {
    return "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE_DN") +
           "\nkset.zone: " + dc_.var("DC_ZONE_GUID") + "\n" + extra;
  }
  void NisHost(const std::string& extra, const std::function<void()>& body) {
    InDaemonNamespace(Settings(extra), body, [](harness::Isolated& iso) {
      iso.tmpfs("/var/yp");
      iso.file("/usr/share/ostrel/sbin/mapguard", kMapguardStandIn, 0755);
    });
  }
  void RestartWithTheDirectoryGone(bool restartIdlinkd);
};

TEST_F(YpbridgedDc, ServesTheZoneToRealClientsAndStopsInOrder) {
  NisHost("", [] {
    Start();
    ASSERT_TRUE(nishost::EnterHost(D));
    mkdir("/var/run", 0755);

    // Without rpcbind the program cannot register: exit 4.
    nishost::Result none = nishost::Run({kYpbridged, "-d"}, 120000);
    std::string log = ReadAll(kLog);
    EXPECT_EQ(4, none.rc) << none.err << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_NE(std::string::npos, none.err.find("network config problem")) << none.err;
    // The watchdog it started is left running, as after any failed start.
    long leftGuard = 0;
    std::istringstream(ReadAll(kMapguardArgs)) >> leftGuard;
    if (leftGuard > 0 && harness::InOurNamespace(static_cast<pid_t>(leftGuard)))
      kill(static_cast<pid_t>(leftGuard), SIGKILL);
    unlink(kMapguardArgs);

    pid_t rpcbind = nishost::StartRpcbind();
    pid_t daemon = nishost::Start({kYpbridged, "-d"});
    ASSERT_TRUE(nishost::WaitUntil(Registered, 60000)) << ReadAll(kLog);
    EXPECT_LT(YpPort(IPPROTO_UDP), 1024);
    // The first run serves once its first update from the directory is done;
    // before that a whole-map call may outlast the client's time-out on a
    // loaded host.
    ASSERT_TRUE(FirstUpdateDone()) << ReadAll(kLog);

    nishost::Result r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"}, 120000);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(kAlice + "\n")) << r.out;
    r = nishost::Run({"rpcinfo", "-u", "127.0.0.1", "100004", "1"});
    EXPECT_NE(std::string::npos, (r.out + r.err).find("low version = 2, high version = 2"));

    char host[257] = {0};
    gethostname(host, 256);
    r = nishost::Run({"yppoll", "-h", "127.0.0.1", "-d", D, "passwd.byname"});
    EXPECT_NE(std::string::npos, r.out.find(std::string("master server is ") + host)) << r.out;

    pid_t ypbind = nishost::StartYpbind(D);
    ASSERT_GT(ypbind, 0);
    r = nishost::Run({"getent", "-s", "passwd:nis", "passwd", "alice"});
    EXPECT_EQ(kAlice + "\n", r.out) << r.err;
    r = nishost::Run({"getent", "-s", "passwd:nis", "passwd", "10001"});
    EXPECT_EQ(kAlice + "\n", r.out) << r.err;
    r = nishost::Run({"getent", "-s", "group:nis", "group", "bigteam"});
    EXPECT_EQ("bigteam:x:10100:", r.out.substr(0, 16)) << r.err;
    r = nishost::Run({"getent", "-s", "netgroup:nis", "netgroup", "ng-outer"});
    EXPECT_NE(std::string::npos, r.out.find("(h1.example.test,alice,example.test)")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("bob")) << r.out;
    r = nishost::Run({"ypwhich", "-d", D, "-m"});
    EXPECT_NE(std::string::npos, r.out.find("passwd.byname " + std::string(host))) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("netgroup.byhost ")) << r.out;
    EXPECT_EQ(std::string::npos, ("\n" + r.out).find("\npasswd ")) << r.out;
    nishost::Stop(ypbind);

    // A second instance is refused; the first keeps its pid file.
    r = nishost::Run({kYpbridged, "-d"});
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("ypbridged is already running")) << r.err;
    EXPECT_EQ(std::to_string(daemon), ReadAll("/var/run/ypbridged.pid"));
    struct stat st;
    ASSERT_EQ(0, stat("/var/run/ypbridged.pid", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // The watchdog got the daemon's pid and arguments.
    std::istringstream args(ReadAll(kMapguardArgs));
    long guard = 0;
    std::string pidArg, rest;
    args >> guard >> pidArg;
    std::getline(args, rest);
    EXPECT_EQ(std::to_string(daemon), pidArg);
    EXPECT_EQ(" -d", rest);

    EXPECT_EQ(0, nishost::Stop(daemon, 20000));
    EXPECT_NE(0, access("/var/run/ypbridged.pid", F_OK));
    EXPECT_FALSE(Registered());
    EXPECT_FALSE(guard > 0 && Alive(static_cast<pid_t>(guard)));

    // A restart answers from the caches the first run left.
    daemon = nishost::Start({kYpbridged, "-d"});
    ASSERT_TRUE(nishost::WaitUntil(Registered, 60000));
    long start = nishost::NowMs();
    r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"}, 60000);
    EXPECT_NE(std::string::npos, r.out.find(kAlice + "\n"));
    EXPECT_LT(nishost::NowMs() - start, 10000);
    EXPECT_EQ(0, nishost::Stop(daemon, 20000));
    nishost::Stop(rpcbind);
  });
}

// With the directory gone, a restarted server answers at once from the
// caches its last run left: the only controller is behind a relay of the
// test's own, which it closes before the restart. With `restartIdlinkd` the
// directory client starts again too and has nothing of the zone in memory.
void YpbridgedDc::RestartWithTheDirectoryGone(bool restartIdlinkd) {
  NisHost("nisd.watch.enabled: false\n", [this, restartIdlinkd] {
    TcpRelay relay(389);
    std::ofstream(torvic::OSTREL_CONF_PATH, std::ios::app)
        << torvic::PN::AGENT_DC_STATIC << ": " << dc_.host() << ":" << relay.port() << "\n"
        << torvic::PN::AGENT_DC_USE_DNS << ": false\n";
    Start();
    // The relay's thread stays in this network namespace; the host gets its own.
    ASSERT_TRUE(nishost::EnterHost(D));
    mkdir("/var/run", 0755);
    pid_t rpcbind = nishost::StartRpcbind();
    pid_t daemon = nishost::Start({kYpbridged, "-d"});
    ASSERT_TRUE(nishost::WaitUntil(Registered, 60000)) << ReadAll(kLog);
    ASSERT_TRUE(FirstUpdateDone()) << ReadAll(kLog);
    nishost::Result r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"}, 120000);
    ASSERT_EQ(0, r.rc) << r.err;
    ASSERT_NE(std::string::npos, r.out.find(kAlice + "\n")) << r.out;
    EXPECT_EQ(0, nishost::Stop(daemon, 20000));

    relay.down();
    if (restartIdlinkd) {
      ASSERT_EQ(0, RunDaemon({"-x"}).rc);
      ASSERT_TRUE(nishost::WaitUntil([] { return !LegacyPing(); }, 30000));
      Start();
    }
    auto failed = [] { return LogCount("Update failed") + LogCount("Update from AD failed"); };
    int updatesBefore = LogCount("Update begin"), failedBefore = failed();
    long start = nishost::NowMs();
    daemon = nishost::Start({kYpbridged, "-d"});
    ASSERT_TRUE(nishost::WaitUntil(Registered, 60000)) << ReadAll(kLog);
    r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"}, 60000);
    long served = nishost::NowMs() - start;
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(kAlice + "\n")) << r.out;
    EXPECT_LT(served, 10000) << ReadAll(kLog);

    // Through ypbind: the users and groups, and a key not there.
    pid_t ypbind = nishost::StartYpbind(D);
    ASSERT_GT(ypbind, 0) << ReadAll(kLog);
    r = nishost::Run({"ypmatch", "-d", D, "alice", "passwd.byname"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(kAlice + "\n", r.out);
    r = nishost::Run({"ypmatch", "-d", D, "10001", "passwd.byuid"});
    EXPECT_EQ(kAlice + "\n", r.out) << r.err;
    r = nishost::Run({"ypmatch", "-d", D, "bigteam", "group.byname"});
    EXPECT_EQ("bigteam:x:10100:", r.out.substr(0, 16)) << r.err;
    r = nishost::Run({"ypmatch", "-d", D, "nosuchuser", "passwd.byname"});
    EXPECT_NE(0, r.rc) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("nosuchuser")) << r.err;
    nishost::Stop(ypbind);

    // A refresh meets the missing directory: it fails and leaves the maps
    // served.
    kill(daemon, SIGUSR2);
    EXPECT_TRUE(nishost::WaitUntil([&] {
      return LogCount("Update begin") > updatesBefore && failed() > failedBefore;
    }, 120000)) << ReadAll(kLog);
    r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"}, 60000);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(kAlice + "\n"));
    EXPECT_EQ(0, nishost::Stop(daemon, 20000));
    nishost::Stop(rpcbind);
  });
}

TEST_F(YpbridgedDc, RestartWithTheDirectoryGoneServesFromTheCaches) {
  RestartWithTheDirectoryGone(false);
}

TEST_F(YpbridgedDc, RestartOfBothDaemonsWithTheDirectoryGoneServesFromTheCaches) {
  RestartWithTheDirectoryGone(true);
}

// The real watchdog aborts a server that stops answering (here stopped by
// SIGSTOP: it must be continued to take the abort, else it would be killed
// only after the death time-out), and the real mappurge starts a new one that
// serves.
TEST_F(YpbridgedDc, RealWatchdogAbortsAStoppedServerAndMappurgeStartsAnother) {
  const std::string watch =
      "nisd.watch.check.timeout: 5\nnisd.watch.check.frequency: 1\nnisd.watch.retry.max: 0\n"
      "nisd.watch.death.timeout: 60\nnisd.startup.delay: 0\n";
  InDaemonNamespace(Settings(watch), [] {
    Start();
    ASSERT_TRUE(nishost::EnterHost(D));
    mkdir("/var/run", 0755);
    // An abort leaves no core file behind.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    pid_t rpcbind = nishost::StartRpcbind();
    pid_t first = nishost::Start({kYpbridged, "-d"});
    ASSERT_TRUE(nishost::WaitUntil(Registered, 60000)) << ReadAll(kLog);
    ASSERT_TRUE(FirstUpdateDone()) << ReadAll(kLog);
    // The watchdog has its settings once it watches; the server mappurge
    // starts reads the file anew and runs without one, so that no watchdog
    // of its own (whose probes a loaded host may leave unanswered during the
    // new server's first update) replaces it while the test looks.
    ASSERT_TRUE(nishost::WaitUntil([] { return LogCount("Starting watchdog on ypbridged") >= 1; },
                                   60000))
        << ReadAll(kLog);
    std::ofstream("/etc/ostrel/ostrel.conf", std::ios::app) << "nisd.watch.enabled: false\n";

    kill(first, SIGSTOP);
    int status = 0;
    pid_t reaped = 0;
    long end = nishost::NowMs() + 45000;
    while ((reaped = waitpid(first, &status, WNOHANG)) == 0 && nishost::NowMs() < end) usleep(20000);
    ASSERT_EQ(first, reaped) << ReadAll(kLog);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;

    // mappurge's server writes its own pid file and registers again.
    pid_t second = 0;
    ASSERT_TRUE(nishost::WaitUntil([&] {
      second = static_cast<pid_t>(atol(ReadAll("/var/run/ypbridged.pid").c_str()));
      return second > 0 && second != first && harness::InOurNamespace(second) && Registered();
    }, 60000)) << ReadAll(kLog);
    nishost::Result r;
    ASSERT_TRUE(nishost::WaitUntil([&] {
      r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"}, 60000);
      return r.rc == 0;
    }, 120000)) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(kAlice + "\n")) << r.out;
    EXPECT_EQ(1, LogCount("Starting watchdog on ypbridged"));
    EXPECT_EQ(second, static_cast<pid_t>(atol(ReadAll("/var/run/ypbridged.pid").c_str())));
    // A stop waits for a running map update, which on a loaded host may take
    // as long as a first one.
    kill(second, SIGTERM);
    EXPECT_TRUE(nishost::WaitUntil([] { return access("/var/run/ypbridged.pid", F_OK) != 0; }, 180000))
        << LogCount("Update begin") << " updates begun, " << LogCount("Update complete")
        << " complete";
    nishost::Stop(rpcbind);
  }, [](harness::Isolated& iso) {
    iso.tmpfs("/var/yp");
    iso.bind("/usr/share/ostrel/sbin/mapguard", OSTREL_BINARY_DIR "/watchdogs/mapguard/mapguard");
    iso.bind("/usr/share/ostrel/bin/mappurge", OSTREL_SOURCE_DIR "/platform/servicescripts/mappurge");
    iso.bind("/usr/sbin/ypbridged", kYpbridged);
  });
}

// Secure nets and excluded maps follow the settings on SIGHUP.
TEST_F(YpbridgedDc, SighupRereadsSecureNetsAndExcludedMaps) {
  NisHost("nisd.watch.enabled: false\nnisd.threads: abc\n", [] {
    Start();
    ASSERT_TRUE(nishost::EnterHost(D));
    nishost::VethPeer peer;
    ASSERT_TRUE(peer.ok());
    pid_t rpcbind = nishost::StartRpcbind();
    pid_t daemon = nishost::Start({kYpbridged, "-d"});
    ASSERT_TRUE(nishost::WaitUntil(Registered, 60000)) << ReadAll(kLog);
    ASSERT_TRUE(FirstUpdateDone()) << ReadAll(kLog);
    // A thread count that is no number gives the default four threads.
    EXPECT_EQ(1, LogCountWritten("RunServer: starting thread client-3"));
    EXPECT_EQ(0, LogCount("RunServer: starting thread client-4"));
    nishost::Result r =
        nishost::Run({"ypcat", "-k", "-h", "127.0.0.1", "-d", D, "auto.home"}, 120000);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("alice ")) << r.out;

    // The neighbour is outside the secure nets: no answer, one WARN.
    std::vector<std::string> ping = peer.OnPeer({"rpcinfo", "-u", "10.231.0.1", "100004", "2"});
    r = nishost::Run(ping, 60000);
    EXPECT_NE(0, r.rc) << r.out;
    EXPECT_GE(LogCountWritten("Dropping call from unauthorized address 10.231.0.2: ypNull()"), 1)
        << ReadAll(kLog);

    std::ofstream("/etc/ostrel/ostrel.conf", std::ios::app)
        << "nisd.securenets: 10.231.0.0/255.255.255.0\n"
        << "nisd.exclude.maps: auto.home\n";
    int before = LogCount("Re-reading config file /etc/ostrel/ostrel.conf");
    kill(daemon, SIGHUP);
    EXPECT_GT(LogCountWritten("Re-reading config file /etc/ostrel/ostrel.conf", before + 1), before);
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i) {
      r = nishost::Run(ping, 20000);
      answered = r.rc == 0;
      if (!answered) usleep(200000);
    }
    EXPECT_TRUE(answered) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("ready and waiting")) << r.out;
    bool dropped = false;
    for (int i = 0; i < 50 && !dropped; ++i) {
      dropped = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "auto.home"}, 20000).rc != 0;
      if (!dropped) usleep(200000);
    }
    EXPECT_TRUE(dropped);

    // A new NIS domain is reported once and taken at the next start; the
    // running server keeps serving its own.
    std::ofstream("/etc/ostrel/ostrel.conf", std::ios::app) << "nisd.domain.name: other.example\n";
    const char* changed = "NIS domain changed from 'ypdom.example.test' to 'other.example'";
    kill(daemon, SIGHUP);
    // Signals are taken between updates: the update that the first reload
    // forced may still run, for long on a loaded host.
    EXPECT_EQ(1, LogCountWritten(changed, 1, 180000));
    kill(daemon, SIGUSR2);
    EXPECT_GE(LogCountWritten("Refresh existing maps", 1, 180000), 1);
    r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"}, 60000);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(1, LogCount(changed));
    EXPECT_EQ(0, nishost::Stop(daemon, 20000));
    nishost::Stop(rpcbind);
  });
}

// An entry added in the directory is served after SIGUSR2, and no longer
// after the administration tools' removal (the entry renamed to a spare one,
// its name led by the byte 0x01) and the next SIGUSR2. The NIS server's own
// zone (nz) is the one written: no other test reads its hosts map by this
// key. The NIS host has no route to the controller, so the directory is
// written by a child forked before the host is entered.
TEST_F(YpbridgedDc, AnEntryAddedInTheDirectoryIsServedAfterARefresh) {
  if (dc_.var("DC_ZONE_NZ_GUID").empty()) GTEST_SKIP() << "test DC without zone nz";
  const std::string settings = "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE_NZ_DN") +
                               "\nkset.zone: " + dc_.var("DC_ZONE_NZ_GUID") + "\n";
  const std::string entry = "CN=refreshed-" + std::to_string(getpid()) + "_1,CN=hosts,CN=NisMaps," +
                            dc_.var("DC_ZONE_NZ_DN");
  InDaemonNamespace(settings, [&] {
    const char* const nz = "nzdom.example.test";
    dc_.exportEnv();
    setenv("KRB5CCNAME", "FILE:/var/ostrel/admin.cc", 1);
    ASSERT_EQ(0, torvictest::RunTool({"kinit", "Administrator@" + dc_.realm()},
                                     dc_.adminPassword() + "\n"));
    const std::string add = "dn: " + entry +
                            "\nchangetype: add\nobjectClass: classStore\ndescription: refreshed\n"
                            "adminDescription: 10.1.2.77 refreshed\n";
    const std::string spare = "CN=\x01spare-" + std::to_string(getpid());
    const std::string remove = "dn: " + entry + "\nchangetype: modrdn\nnewrdn:: " + harness::Base64(spare) +
                               "\ndeleteoldrdn: 1\n";
    const std::string spareDn = spare + entry.substr(entry.find(','));
    // The spare entry goes at the end; its DN holds the 0x01 byte.
    const std::string drop = "dn:: " + harness::Base64(spareDn) + "\nchangetype: delete\n";
    // The writer: one LDIF per byte read ('a' add, 's' spare, 'd' delete),
    // its exit status byte back.
    int ask[2], told[2];
    ASSERT_EQ(0, pipe2(ask, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(told, O_CLOEXEC));
    pid_t writer = fork();
    if (writer == 0) {
      close(ask[1]);
      close(told[0]);
      char c;
      while (read(ask[0], &c, 1) == 1) {
        std::string log;
        char rc = static_cast<char>(torvictest::RunTool(
            {"ldapmodify", "-Q", "-Y", "GSSAPI", "-H", "ldap://" + dc_.host()},
            c == 'a' ? add : c == 's' ? remove : drop, &log));
        if (write(told[1], &rc, 1) != 1) _exit(1);
      }
      _exit(0);
    }
    close(ask[0]);
    close(told[1]);
    auto write_dc = [&](char what) {
      char rc = 1;
      return write(ask[1], &what, 1) == 1 && read(told[0], &rc, 1) == 1 && rc == 0;
    };
    Start();
    ASSERT_TRUE(nishost::EnterHost(nz));
    pid_t rpcbind = nishost::StartRpcbind();
    pid_t daemon = nishost::Start({kYpbridged, "-d"});
    ASSERT_TRUE(nishost::WaitUntil(Registered, 60000)) << ReadAll(kLog);
    ASSERT_TRUE(FirstUpdateDone()) << ReadAll(kLog);
    auto match = [&] {
      return nishost::Run({"ypmatch", "-d", nz, "refreshed", "hosts.byname"}, 20000).out;
    };
    pid_t ypbind = nishost::StartYpbind(nz);
    ASSERT_GT(ypbind, 0);
    EXPECT_EQ("", match());

    ASSERT_TRUE(write_dc('a'));
    int before = LogCount("Refresh existing maps");
    kill(daemon, SIGUSR2);
    EXPECT_GT(LogCountWritten("Refresh existing maps", before + 1), before);
    EXPECT_TRUE(nishost::WaitUntil([&] { return match() == "10.1.2.77 refreshed\n"; }, 60000))
        << ReadAll(kLog);

    EXPECT_TRUE(write_dc('s'));
    kill(daemon, SIGUSR2);
    EXPECT_TRUE(nishost::WaitUntil([&] { return match().empty(); }, 60000)) << ReadAll(kLog);
    EXPECT_TRUE(write_dc('d'));
    close(ask[1]);
    waitpid(writer, nullptr, 0);
    nishost::Stop(ypbind);
    EXPECT_EQ(0, nishost::Stop(daemon, 20000));
    nishost::Stop(rpcbind);
  }, [](harness::Isolated& iso) {
    iso.tmpfs("/var/yp");
    iso.file("/usr/share/ostrel/sbin/mapguard", kMapguardStandIn, 0755);
  });
}

}  // namespace
