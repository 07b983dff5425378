// auditmode run as a program in a private mount namespace: scratch
// "/var/pellum", "/etc/pellum", "/var/run", "/opt" (the commands),
// "/usr/share/ostrel" (the command wrapper, the name-service edit script,
// the trail library) and overlays of "/etc", "/usr/bin" and "/usr/sbin";
// the audit daemon's stand-in records the audit-trail events.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/isolated.h"
#include "tools/audit/tool_run.h"
#include "zolt/directory_guid.h"
#include "zolt/guid.h"
#include "harness/spawn.h"
#include "harness/tempdir.h"

namespace {

using tooltest::ReadText;
using tooltest::Result;
using tooltest::Stub;
using tooltest::WriteText;

const std::string kAuditmode = AUDITMODE;
const std::string kMarker = OSTREL_SOURCE_DIR "/README.md";
const std::string kNssScript = OSTREL_SOURCE_DIR "/tests/tools/audit/auditmode/nss_edit_stub.sh";
const char kHello[] = "/opt/bin/hello";
const char kHelloText[] = "#!/bin/sh\necho hello\n";
const char kList[] = "/etc/pellum/audited.lst";
constexpr int kNobody = 65534;

harness::Isolated Namespace() {
  harness::Isolated iso = tooltest::ToolNamespace(
      "fallback.shell.name: /var/pellum/vn.emergency.shell\nfallback.shell.source: /bin/sh\n");
  iso.tmpfs("/var/run").tmpfs("/opt").tmpfs("/usr/share/ostrel")
      .bind("/etc/.auditmode-test-overlay", kMarker)
      .bind("/usr/bin/.auditmode-test-overlay", kMarker)
      .bind("/usr/sbin/.auditmode-test-overlay", kMarker);
  return iso;
}

// The host of every case: a bin directory with a program and two shells,
// the command wrapper, and the name-service files.
void MakeHost() {
  ASSERT_EQ(system("mkdir -p /opt/bin /opt/dir /usr/share/ostrel/bin /usr/share/ostrel/scripts/vn "
                   "/usr/share/ostrel/lib"), 0);
  WriteText(kHello, kHelloText, 0755);
  WriteText("/opt/bin/other", "#!/bin/sh\necho other\n", 0755);
  WriteText("/opt/bin/bash", "#!/bin/sh\necho bash\n", 0755);
  WriteText("/opt/bin/ksh", "#!/bin/sh\necho ksh\n", 0755);
  ASSERT_EQ(symlink("/opt/bin/other", "/opt/bin/elsewhere"), 0);
  WriteText("/usr/share/ostrel/bin/cmdwrap", "#!/bin/sh\necho wrapped\n", 0755);
  WriteText("/etc/shells", "/opt/bin/bash\n/opt/bin/ksh\n");
  WriteText("/etc/nsswitch.conf", "passwd:         files systemd\ngroup:          files\n");
  ASSERT_NO_THROW(harness::CopyFile(kNssScript, "/usr/share/ostrel/scripts/vn/autoedit_default_nss.pl"));
  ASSERT_NO_THROW(harness::CopyFile(TRAILPROXY_LIB, "/usr/share/ostrel/lib/libtrailproxy.so"));
}

Result Auditmode(const std::vector<std::string>& args, int uid = -1) {
  return tooltest::RunTool(kAuditmode, args, uid);
}

// The events recorded by the stand-in daemon: id and the message's line.
std::vector<std::pair<int, std::string>> Events(const std::string& record) {
  std::vector<std::pair<int, std::string>> out;
  const std::string mark = "\"value\": \"Quorvane Commands\"}, {\"tag\": 3, \"value\": ";
  size_t start = 0;
  for (size_t end = record.find('\n'); end != std::string::npos; start = end + 1, end = record.find('\n', start)) {
    std::string line = record.substr(start, end - start);
    size_t at = line.find(mark);
    if (at != std::string::npos) out.emplace_back(atoi(line.c_str() + at + mark.size()), line);
  }
  return out;
}

// The program is there under its name, run as itself or through the wrapper.
bool Intact(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return ReadText(path) == kHelloText;
  char target[256] = {};
  return S_ISLNK(st.st_mode) && readlink(path, target, sizeof target - 1) > 0 &&
         std::string(target) == "sesswrap" &&
         ReadText(std::string(path) + ".vnaudit") == kHelloText && access(path, X_OK) == 0;
}

TEST(AuditmodeCommandLine, Refusals) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    const std::string usage = "usage: auditmode [options]\n";
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      std::string out;  // standard output begins with this
      std::string err;  // standard error is this
    };
    const Case cases[] = {
        {{"-v"}, kNobody, 0, "auditmode (Pellum 3.7.0-172)\n", ""},
        {{"-h"}, kNobody, 1, usage, ""},
        {{"-q", "-s"}, -1, 1, usage, "Error: multiple action are not allowed.\n\n"},
        {{"-e", "-d"}, -1, 1, usage, ""},
        {{"-q", "extra"}, -1, 1, usage, "Invalid extra parameters.\n"},
        {{"-x"}, -1, 1, usage, "Invalid/Unsupported option - x\n"},
        // An unknown long option has no option character: the word as typed.
        {{"--bogus"}, -1, 1, usage, "Invalid/Unsupported option - --bogus\n"},
        {{"-i"}, -1, 1, usage, "Option requires an argument - i\n"},
        {{"--installation"}, -1, 1, usage, "Option requires an argument - i\n"},
        {{"-e", "-a"}, -1, 1,
         "Varmont no longer supports auditing shells using symbolic links.\n"
         "Please use NSS module (auditmode -e) instead.\n", ""},
        {{"-d", "-a"}, kNobody, 1, usage, "auditmode must be run as root.\n\n"},
        {{"-e", "-c", kHello}, kNobody, 1, usage, "auditmode must be run as root.\n\n"},
    };
    Stub stub("{}");
    for (const Case& c : cases) {
      Result r = Auditmode(c.args, c.uid);
      std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
    auto events = Events(stub.record());
    ASSERT_EQ(events.size(), 2u) << stub.record();
    EXPECT_EQ(events[0].first, 101);
    EXPECT_NE(events[0].second.find("all commands"), std::string::npos);
    EXPECT_NE(events[0].second.find("auditmode must be run as root"), std::string::npos);
    EXPECT_EQ(events[1].first, 1);
    EXPECT_NE(events[1].second.find(kHello), std::string::npos);
    EXPECT_EQ(ReadText(kHello), kHelloText);
  }));
}

TEST(AuditmodeCommands, HookQueryUnhook) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    Stub stub("{}");
    Result on = Auditmode({"-e", "-c", kHello});
    EXPECT_EQ(on.status, 0) << on.out << on.err;
    char target[64] = {};
    ASSERT_GT(readlink(kHello, target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "sesswrap");
    EXPECT_EQ(ReadText("/opt/bin/sesswrap"), "#!/bin/sh\necho wrapped\n");
    EXPECT_EQ(ReadText("/opt/bin/hello.vnaudit"), kHelloText);
    EXPECT_EQ(ReadText(kList), std::string(kHello) + "\n");
    EXPECT_EQ(tooltest::Run({kHello}).out, "wrapped\n");
    EXPECT_EQ(access("/var/pellum/vn.emergency.shell", X_OK), 0);

    Result query = Auditmode({"-c", kHello});
    EXPECT_EQ(query.status, 0);
    EXPECT_EQ(query.out, std::string("Varmont has enabled auditing of ") + kHello + "\n");
    Result again = Auditmode({"-e", "-c", kHello, "-V"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("has already been audited by Varmont. Ignore."), std::string::npos) << again.out;
    Result report = Auditmode({});
    EXPECT_EQ(report.status, 0);
    EXPECT_NE(report.out.find("Varmont is configured to audit the following command(s): \n   /opt/bin/hello\n"),
              std::string::npos) << report.out;

    Result off = Auditmode({"-d", "-c", kHello});
    EXPECT_EQ(off.status, 0) << off.err;
    struct stat st;
    ASSERT_EQ(lstat(kHello, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadText(kHello), kHelloText);
    EXPECT_NE(access("/opt/bin/hello.vnaudit", F_OK), 0);
    EXPECT_EQ(ReadText(kList), "");
    Result notAudited = Auditmode({"-c", kHello});
    EXPECT_EQ(notAudited.status, 2);
    // Not audited, quietly: 0 and event 100; with -V the line and 101.
    EXPECT_EQ(Auditmode({"-d", "-c", kHello}).status, 0);
    Result verbose = Auditmode({"-d", "-c", kHello, "-V"});
    EXPECT_EQ(verbose.status, 2);
    EXPECT_EQ(verbose.out, std::string("Command ") + kHello + " is not being audited.\n");

    auto events = Events(stub.record());
    std::vector<int> ids;
    for (const auto& e : events) ids.push_back(e.first);
    EXPECT_EQ(ids, (std::vector<int>{0, 0, 100, 100, 101})) << stub.record();
  }));
}

TEST(AuditmodeCommands, RefusedHooksChangeNothing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    WriteText("/opt/bin/tool.vnaudit", kHelloText, 0755);
    ASSERT_EQ(system("mkdir -p /opt/ro && cp /opt/bin/hello /opt/ro/hello"), 0);
    ASSERT_EQ(mount("/opt/ro", "/opt/ro", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/opt/ro", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    struct Case {
      std::string path;
      std::string message;  // in standard output or standard error
    };
    const Case cases[] = {
        {"/opt/bin/missing", "Unable to enable auditing of /opt/bin/missing. File not found."},
        {"/opt/dir", "Unable to enable auditing of /opt/dir. It is a directory."},
        {"/opt/bin/ksh", "Unable to enable auditing of /opt/bin/ksh. It is a shell."},
        {"/opt/bin/elsewhere", "/opt/bin/elsewhere is a link to /opt/bin/other.\n"
                               "Please enable auditing of /opt/bin/other instead."},
        {"/opt/bin/tool.vnaudit", "Cannot enable auditing on /opt/bin/tool.vnaudit as it may cause a recursive reference"},
        // The wrapper copy is the first thing a read-only directory refuses.
        {"/opt/ro/hello", "Unable to place sesswrap at:/opt/ro/sesswrap. Skipping /opt/ro/hello"},
    };
    for (const Case& c : cases) {
      Result r = Auditmode({"-e", "-c", c.path});
      EXPECT_EQ(r.status, 2) << c.path;
      EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.path << "\n" << r.out << r.err;
    }
    EXPECT_EQ(ReadText("/opt/ro/hello"), kHelloText);
    char target[64] = {};
    EXPECT_GT(readlink("/opt/bin/elsewhere", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/opt/bin/other");
    EXPECT_NE(access("/opt/bin/ksh.vnaudit", F_OK), 0);
    EXPECT_NE(access("/opt/bin/tool.vnaudit.vnaudit", F_OK), 0);
    EXPECT_EQ(ReadText(kList), "");
  }));
}

TEST(AuditmodeCommands, SuspendResumeAndDisableAll) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    ASSERT_EQ(Auditmode({"-e", "-c", kHello}).status, 0);
    ASSERT_EQ(Auditmode({"-e", "-c", "/opt/bin/other"}).status, 0);
    Result suspend = Auditmode({"-s"});
    EXPECT_EQ(suspend.status, 0) << suspend.out << suspend.err;
    EXPECT_EQ(ReadText(kHello), kHelloText);
    EXPECT_EQ(ReadText("/etc/pellum/audited.spd"), std::string(kHello) + "\n/opt/bin/other\n");
    EXPECT_EQ(ReadText(kList), "");
    Result twice = Auditmode({"-s"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.out, "Some commands are already suspended. Please resume first.\n");
    // -s with -c is the command's query.
    EXPECT_EQ(Auditmode({"-s", "-c", kHello}).out, std::string("Varmont has not enabled auditing of ") + kHello + "\n");

    unlink("/opt/bin/other");
    Result resume = Auditmode({"-r"});
    EXPECT_EQ(resume.status, 0);
    EXPECT_NE(resume.out.find("Failed to resume auditing command /opt/bin/other\n"), std::string::npos) << resume.out;
    EXPECT_TRUE(Intact(kHello));
    EXPECT_EQ(ReadText(kList), std::string(kHello) + "\n");
    EXPECT_NE(access("/etc/pellum/audited.spd", F_OK), 0);
    Result nothing = Auditmode({"-r"});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_EQ(nothing.out, "No audited command is being suspended.\n");

    Result all = Auditmode({"-d", "-a"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(ReadText(kHello), kHelloText);
    EXPECT_EQ(ReadText(kList), "");
    Result empty = Auditmode({"-s"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.out, "Varmont is not configured for per command auditing.\n");
  }));
}

// Killed at any moment of hooking or unhooking, the program keeps its name.
TEST(AuditmodeCommands, KilledAmidHookAndUnhookNeverLosesTheProgram) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    for (int i = 0; i < 20; ++i) {
      bool hooking = i % 2 == 0;
      if (!hooking) {
        ASSERT_EQ(Auditmode({"-e", "-c", kHello}).status, 0);
      }
      pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(kAuditmode.c_str(), "auditmode", hooking ? "-e" : "-d", "-c", kHello, static_cast<char*>(nullptr));
        harness::ChildFailed("cannot run ", 127, kAuditmode.c_str());
      }
      // Spread the kills over the run (a run takes some milliseconds).
      usleep(static_cast<useconds_t>(1000 + i * 700));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      EXPECT_TRUE(Intact(kHello)) << "kill " << i;
      // Whatever the kill left, the next run puts things in order.
      ASSERT_EQ(Auditmode({"-d", "-c", kHello}).status, 0) << i;
      struct stat st;
      ASSERT_EQ(lstat(kHello, &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << i;
      EXPECT_NE(access("/opt/bin/hello.vnaudit", F_OK), 0) << i;
    }
  }));
}

// A hook killed after its first step leaves the program's second name
// beside it; unhooking the (not hooked) program drops that name, and only
// when it is the very same file.
TEST(AuditmodeCommands, UnhookDropsTheSecondNameAnInterruptedHookLeft) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    ASSERT_EQ(link(kHello, "/opt/bin/hello.vnaudit"), 0);
    EXPECT_EQ(Auditmode({"-d", "-c", kHello}).status, 0);
    EXPECT_NE(access("/opt/bin/hello.vnaudit", F_OK), 0);
    EXPECT_TRUE(Intact(kHello));
    // Another file under the extended name is not the program's: it stays.
    int fd = open("/opt/bin/hello.vnaudit", O_WRONLY | O_CREAT | O_EXCL, 0755);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(Auditmode({"-d", "-c", kHello}).status, 0);
    EXPECT_EQ(access("/opt/bin/hello.vnaudit", F_OK), 0);
    EXPECT_TRUE(Intact(kHello));
  }));
}

TEST(AuditmodeCommands, TerminatedMidHookExitsThree) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    // The list is a FIFO: the hook stops when it records the command.
    ASSERT_EQ(mkfifo(kList, 0644), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      execl(kAuditmode.c_str(), "auditmode", "-e", "-c", kHello, static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, kAuditmode.c_str());
    }
    double until = tooltest::Now() + 10;
    struct stat st;
    while ((lstat(kHello, &st) != 0 || !S_ISLNK(st.st_mode)) && tooltest::Now() < until) usleep(10000);
    usleep(100000);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_TRUE(Intact(kHello));
  }));
}

TEST(AuditmodeSessions, EnableAndDisable) {
  ISOLATED_OR_SKIP();
  struct stat bin;
  if (lstat("/bin", &bin) != 0 || !S_ISLNK(bin.st_mode)) GTEST_SKIP() << "needs /bin linked to /usr/bin";
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    WriteText("/bin/pellum", "#!/bin/sh\necho session wrapper\n", 0755);
    WriteText("/usr/sbin/idlinkd", "", 0755);
    Stub stub("{}");
    Result on = Auditmode({"-e"});
    EXPECT_EQ(on.status, 0) << on.out << on.err;
    EXPECT_EQ(on.out, "NSS's file /etc/nsswitch.conf has been modified.\n"
                      "You may need to restart other services that rely upon NSS\n"
                      "or reboot the computer for proper operation.\n");
    EXPECT_NE(ReadText("/etc/nsswitch.conf").find("passwd:         files systemd pellum\n"), std::string::npos)
        << ReadText("/etc/nsswitch.conf");
    EXPECT_EQ(ReadText("/opt/bin/qvmx/bash"), "#!/bin/sh\necho session wrapper\n");
    std::string shells = ReadText("/etc/shells");
    EXPECT_NE(shells.find("/opt/bin/qvmx/bash\n"), std::string::npos) << shells;
    EXPECT_NE(access("/var/pellum/NSSPurposelyInactivated", F_OK), 0);

    Result off = Auditmode({"-d"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(ReadText("/etc/nsswitch.conf").find("pellum"), std::string::npos);
    EXPECT_EQ(access("/var/pellum/NSSPurposelyInactivated", F_OK), 0);
    // Disabling a host that is not hooked: the same success.
    EXPECT_EQ(Auditmode({"-d"}).status, 0);
    std::vector<int> ids;
    for (const auto& e : Events(stub.record())) ids.push_back(e.first);
    EXPECT_EQ(ids, (std::vector<int>{0, 100, 100})) << stub.record();
    EXPECT_NE(Events(stub.record())[0].second.find("NSS"), std::string::npos);
  }));
}

TEST(AuditmodeMarker, ContinueWithoutDaemon) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Namespace();
  iso.bind("/var/.auditmode-test-overlay", kMarker);
  EXPECT_TRUE(iso.run([] {
    MakeHost();
    const char* marker = "/var/VarmontSessionContWithoutAuditsvcd";
    Result first = Auditmode({"--sesswrapContWithoutAuditsvcd"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "Session will continue working without auditsvcd now.\n");
    EXPECT_EQ(access(marker, F_OK), 0);
    EXPECT_EQ(Auditmode({"--sesswrapContWithoutAuditsvcd"}).out, "Session will continue working without auditsvcd.\n");
    EXPECT_EQ(Auditmode({"--sesswrapHangWithoutAuditsvcd"}).status, 0);
    EXPECT_NE(access(marker, F_OK), 0);
  }));
}

TEST(AuditmodeInstallations, BindListAndGroupPolicy) {
  ISOLATED_OR_SKIP();
  const std::string guid = "10000000-2000-3000-4000-500000000001";
  const std::string table =
      "Person\tinst1\t_dn=CN=Inst1,CN=Program Data,DC=example,DC=test\t_GUID=" +
      zolt::AdGuid(guid).GetGuid().toSwappedDN() +
      "\tkeywords=Version:Quorvane.Brisca.Installation.1\tkeywords=InstallationId:id-1"
      "\tkeywords=InstallationName:Inst1\tServiceBindingInformation=InstanceName:S1,BindingType:1\n"
      "Person\tinst2\t_dn=CN=Inst2,CN=Program Data,DC=example,DC=test\t_GUID=" +
      zolt::AdGuid("10000000-2000-3000-4000-500000000002").GetGuid().toSwappedDN() +
      "\tkeywords=Version:Quorvane.Brisca.Installation.1\tkeywords=InstallationId:id-2"
      "\tkeywords=InstallationName:Inst2\tServiceBindingInformation=InstanceName:S2,BindingType:1\n";
  EXPECT_TRUE(Namespace().run([&] {
    MakeHost();
    ASSERT_NO_THROW(harness::CopyFile(QUIL_LIB, "/usr/share/ostrel/lib/libquil.so"));
    WriteText("/var/pellum/quil.table", table);
    setenv("QUIL_TABLE_FILE", "/var/pellum/quil.table", 1);
    const std::string id = "/var/pellum/kset.vn.installation.id";
    const std::string name = "/var/pellum/kset.vn.installation.name";

    Result wrongCase = Auditmode({"-i", "INST1"});
    EXPECT_EQ(wrongCase.status, 2);
    EXPECT_EQ(wrongCase.out, "The installation name 'INST1' is not valid.\nValid installations:\n   Inst1\n   Inst2\n");
    EXPECT_NE(access(id.c_str(), F_OK), 0);

    Result bound = Auditmode({"-i", "Inst2"});
    EXPECT_EQ(bound.status, 0) << bound.out << bound.err;
    struct stat st;
    ASSERT_EQ(stat(id.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadText(id).substr(0, 4), "id-2");
    EXPECT_EQ(ReadText(name).substr(0, 5), "Inst2");
    EXPECT_EQ(Auditmode({}).out.substr(0, 68),
              "This machine has been configured locally to use installation 'Inst2'");

    // Group policy decides: refused, the files unchanged.
    WriteText("/var/pellum/Registry.pol", "InstallationGuid;1;2;" + guid + "\n");
    Result policy = Auditmode({"-i", "Inst1"});
    EXPECT_EQ(policy.status, 2);
    EXPECT_EQ(policy.out, "This machine has been configured through group policy to use installation 'Inst1'.\n"
                          "You may not override this configuration locally.\n");
    EXPECT_EQ(ReadText(id).substr(0, 4), "id-2");
  }));
}

// Another instance holds the lock through every retry: 5 + 10 + 20 + 40 s.
TEST(AuditmodeLock, HeldLockGivesUpAfterTheRetries) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MakeHost();
    int fd = open("/var/run/auditmode.lock", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    pid_t holder = fork();
    if (holder == 0) {
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
      pause();
      _exit(0);
    }
    usleep(200000);
    double start = tooltest::Now();
    Result r = Auditmode({"-q"});
    double spent = tooltest::Now() - start;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Another instance of auditmode is currently being used to enable or disable auditing. "
                     "Please try again later.\n");
    EXPECT_GE(spent, 75.0);
    EXPECT_LT(spent, 90.0);
  }));
}

}  // namespace
