// nameregister's command line, server choice, record lifetime and update
// lock, with the Python DNS peer in place of a domain's DNS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "tests/tools/directory/common/program_run.h"
#include "tests/tools/directory/nameregister/dns_peer.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kLock[] = "/run/nameregister.lock";

// Runs `body` with private settings (a lock wait of 2 s), /run, /tmp and a
// hosts file naming the peers.
void InNamespace(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.tmpfs("/run").tmpfs("/tmp").tmpfs("/etc/ostrel").tmpfs("/var/ostrel").passable(OSTREL_BINARY_DIR);
  iso.file("/etc/ostrel/ostrel.conf", "idlinkd.nameregister.wait.time: 2\nnameregister.tcp.timeout: 2\n");
  iso.file("/etc/hosts", "127.0.0.1 localhost\n127.0.5.21 peer.example.test\n");
  iso.file("/etc/resolv.conf", "nameserver 127.0.5.29\n");
  ASSERT_TRUE(iso.run(body));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Nameregister, BadCommandLinesEndBeforeAnyServerIsAsked) {
  InNamespace([] {
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      std::string err;  // a line of standard error
      std::string out;  // the start of standard output
    } cases[] = {
        {{}, -1, 7, "", "nameregister: Implements secure and nonsecure dynamic DNS updates.\n"},
        {{"-U", "-i", "999.1.1.1"}, -1, 157, "Invalid IP '999.1.1.1'.\n", ""},
        {{"-U", "-e", "nosuch"}, -1, 160, "Invalid interface name 'nosuch'.\n", ""},
        {{"-U", "operand"}, -1, 7, "Error: Too many non-option arguments.\n", "nameregister: Implements"},
        {{"-U", "-n", "h.example.test", "-e", "eth0"}, -1, 7,
         "Error: '-n' and '-e' option must not be supplied together.\n", ""},
        {{"-e", "eth0", "-U", "-n", "h"}, -1, 7, "Error: '-n' and '-e' option must not be supplied together.\n", ""},
        {{"-f"}, -1, 7, "Error: '-U' or '-D' or '-A' or 'L' option must be supplied.\n", ""},
        {{"-U", "-x"}, -1, 7, "Invalid argument '-x'. Run nameregister -h for help.\n", ""},
        {{"-U", "-t"}, -1, 7, "Invalid argument '-t'. Run nameregister -h for help.\n", ""},
        {{"-v", "-f"}, -1, 0, "", "Ostrel 5.7.0-209\n"},
        {{"-m", "-U"}, 65534, 9, "Error: Only root can use machine credentials.\n", ""},
        {{"-x", "-m"}, 65534, 7, "Invalid argument '-x'. Run nameregister -h for help.\n", ""},
        {{"-N", "-U", "-n", "h.example.test", "-i", "127.0.0.1", "-s", "nosuch.invalid"}, -1, 7,
         "Error: Failed to resolve server name: nosuch.invalid\n", ""},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(NAMEREGISTER, c.args, "", c.uid);
      std::string what;
      for (const std::string& a : c.args) what += a + " ";
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_TRUE(Has(r.err, c.err)) << what << r.err;
      EXPECT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << what << r.out;
      if (c.out.empty()) {
        EXPECT_EQ(r.out, "") << what;
      }
    }
  });
}

TEST(Nameregister, SilentServersAreSkippedAndTheLifetimeIsTaken) {
  InNamespace([] {
    harness::TempDir dir;
    DnsPeer silent("127.0.5.20", "silent", dir.path() + "/silent");
    DnsPeer peer("127.0.5.21", "accept", dir.path() + "/peer");
    ASSERT_TRUE(silent.ready() && peer.ready());
    // A password on the command line is echoed masked.
    Result r = RunProgram(NAMEREGISTER, {"-N", "-A", "-n", "t1.example.test", "-i", "127.0.78.50", "-t", "abc",
                                         "-s", "127.0.5.20", "-s", "peer.example.test", "-V", "-u", "someone",
                                         "-p", "Secret-Pw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Skipping DNS server 127.0.5.20 as it is not responding\n")) << r.err;
    EXPECT_TRUE(Has(r.err, " -p *********\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "Secret-Pw"));
    // "-t abc" is a lifetime of 0, for the address and the pointer record.
    EXPECT_EQ(peer.count("UPDATE t1.example.test 1 1 0"), 1) << peer.journal();
    EXPECT_EQ(peer.count("UPDATE 50.78.0.127.in-addr.arpa 12 1 0"), 1) << peer.journal();
    EXPECT_EQ(silent.count("UPDATE"), 0);

    r = RunProgram(NAMEREGISTER, {"-N", "-U", "-n", "t1.example.test", "-i", "127.0.78.50", "-s", "127.0.5.20"});
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(Has(r.err, "The specified DNS servers are not responding. The nameregister request failed."))
        << r.err;
  });
}

TEST(Nameregister, InterfaceAddressesAreTakenOnce) {
  InNamespace([] {
    harness::TempDir dir;
    DnsPeer peer("127.0.5.24", "accept", dir.path() + "/peer");
    ASSERT_TRUE(peer.ready());
    // Every network namespace has "lo" with 127.0.0.1 alone. Addresses given
    // only by -i or -e list the pointer section alone.
    Result r = RunProgram(NAMEREGISTER, {"-L", "-d", "example.test", "-e", "lo", "-i", "127.0.0.1", "-e", "lo",
                                         "-s", "127.0.5.24"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "=====PTR Record(s)=====\n");
    EXPECT_EQ(peer.count("QUERY 1.0.0.127.in-addr.arpa 12"), 1) << peer.journal();
    EXPECT_EQ(peer.count("QUERY ") - peer.count("QUERY 1.0.0.127"), 1) << peer.journal();  // the probe
  });
}

TEST(Nameregister, TheLockWaitsForItsHolderAndGoesWithIt) {
  InNamespace([] {
    harness::TempDir dir;
    DnsPeer peer("127.0.5.22", "accept", dir.path() + "/peer");
    ASSERT_TRUE(peer.ready());
    const std::vector<std::string> list = {"-L", "-n", "t2.example.test", "-s", "127.0.5.22", "-V"};
    // Another run holds the lock for the whole wait.
    int holder = open(kLock, O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    Result r = RunProgram(NAMEREGISTER, list);
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(Has(r.err, "Waiting for current nameregister to complete (2s remaining)...\n"
                           "Waiting for current nameregister to complete (1s remaining)...\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "Timed out waiting for another nameregister process to complete\nFailed\n")) << r.err;
    // Its end frees the lock, though its file stays.
    close(holder);
    r = RunProgram(NAMEREGISTER, list);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "No other nameregister processes running: Okay to proceed.")) << r.err;
    EXPECT_FALSE(Has(r.err, "Waiting for"));
    struct stat st;
    EXPECT_NE(lstat(kLock, &st), 0);

    // A run killed while it holds the lock (it waits on a silent server)
    // blocks nobody.
    DnsPeer silent("127.0.5.23", "silent", dir.path() + "/silent");
    ASSERT_TRUE(silent.ready());
    pid_t pid = fork();
    if (pid == 0) {
      const char* argv[] = {NAMEREGISTER, "-N", "-L", "-n", "t2.example.test", "-s", "127.0.5.23", nullptr};
      harness::ExecOrReport(NAMEREGISTER, const_cast<char* const*>(argv));
    }
    for (int i = 0; i < 100 && lstat(kLock, &st) != 0; ++i) usleep(20000);
    ASSERT_EQ(lstat(kLock, &st), 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(lstat(kLock, &st), 0);
    r = RunProgram(NAMEREGISTER, list);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "Waiting for")) << r.err;

    // A link planted at the lock's path is not followed.
    const std::string target = "/run/planted";
    ASSERT_EQ(symlink(target.c_str(), kLock), 0);
    r = RunProgram(NAMEREGISTER, list);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(lstat(target.c_str(), &st), 0);
  });
}

// A primary that refuses is passed over for the zone's next one, for the
// add and the delete alike.
TEST(Nameregister, ARefusingPrimaryIsPassedForTheNext) {
  InNamespace([] {
    harness::TempDir dir;
    DnsPeer first("127.0.5.25", "refuse,primaries=127.0.5.25+127.0.5.26", dir.path() + "/first");
    DnsPeer second("127.0.5.26", "accept", dir.path() + "/second");
    ASSERT_TRUE(first.ready() && second.ready());
    Result r = RunProgram(NAMEREGISTER, {"-N", "-A", "-n", "t3.example.test", "-i", "127.0.78.60", "-s", "127.0.5.25"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first.count("UPDATE t3.example.test 1 1"), 1) << first.journal();
    EXPECT_EQ(second.count("UPDATE t3.example.test 1 1"), 1) << second.journal();
    EXPECT_EQ(second.count("UPDATE 60.78.0.127.in-addr.arpa 12 1"), 1) << second.journal();

    // The deletion is sent only for a name the zone has.
    DnsPeer deleting("127.0.5.28", "refuse,nodata,primaries=127.0.5.28+127.0.5.26", dir.path() + "/deleting");
    ASSERT_TRUE(deleting.ready());
    r = RunProgram(NAMEREGISTER, {"-N", "-D", "-n", "t3.example.test", "-s", "127.0.5.28"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(deleting.count("UPDATE t3.example.test 255 255"), 1) << deleting.journal();
    EXPECT_EQ(second.count("UPDATE t3.example.test 255 255"), 1) << second.journal();

    // Both refuse: the run fails.
    DnsPeer third("127.0.5.27", "refuse,primaries=127.0.5.27+127.0.5.25", dir.path() + "/third");
    ASSERT_TRUE(third.ready());
    r = RunProgram(NAMEREGISTER, {"-N", "-A", "-n", "t4.example.test", "-i", "127.0.78.61", "-s", "127.0.5.27"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("Failed to update host records t4.example.test: Reason Refused (5)."), std::string::npos)
        << r.err;
  });
}

}  // namespace
