// Switching session auditing on and off as the audit control tool does: the
// name-service hook through the installation's scripts, the per-shell
// wrapper copies and the shell list.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/shell_list.h"
#include "tests/lib/ravlo/ravlo_fixture.h"
#include "zolt/error_util.h"

namespace {

using ravlotest::Slurp;
using ravlotest::Spit;

const char kSwitch[] = "# switch\npasswd:         files systemd\ngroup:          files\n";
const char kShells[] =
    "# shells\n/usr/share/ostrel/t1/bash\n/usr/share/ostrel/t1/sh\n/usr/share/ostrel/t2/zsh\n";

harness::Isolated AuditHost() {
  const std::string scripts = std::string(OSTREL_SOURCE_DIR) + "/platform/hookscripts/";
  harness::Isolated iso = ravlotest::Host();
  iso.bind(ravlo::NSS_CONFIG_SCRIPT, scripts + "autoedit_default_nss.pl");
  iso.bind(ravlo::SVCCFG_CONFIG_SCRIPT, scripts + "autoedit_default_svccfg.pl");
  iso.bind(ravlo::NSCD_SCRIPT_QHN, scripts + "nscdrestart.sh");
  iso.file("/etc/nsswitch.conf", kSwitch);
  iso.file("/etc/shells", kShells, 0644);
  iso.file("/usr/share/ostrel/t1/bash", "bash", 0755);
  iso.file("/usr/share/ostrel/t1/sh", "sh", 0755);
  iso.file("/usr/share/ostrel/t2/zsh", "zsh", 0755);
  iso.file("/usr/bin/pellum", "wrapper v1", 04755);
  iso.file("/usr/sbin/idlinkd", "", 0755);
  return iso;
}

void Enable() {
  zolt::LoggerPtr lg = zolt::getLogger("cli.auditmode");
  ravlo::EnableSessionAudit();
  ravlo::ProcessNscdRequest(lg, ravlo::NSCD_RESTART_AND_FLUSH);
  ravlo::MarkHook(lg);
  ravlo::makeQvmOwnShell(lg);
  ravlo::addValidShellToEtcShells();
}

void Disable() {
  zolt::LoggerPtr lg = zolt::getLogger("cli.auditmode");
  ravlo::DisableSessionAudit();
  ravlo::ProcessNscdRequest(lg, ravlo::NSCD_RESTART_AND_FLUSH);
  ravlo::MarkUnhook(lg);
  ravlo::removeOldQvmxShell(lg);
  ravlo::removeSesswrapFromEtcShells();
}

ino_t Inode(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SessionAudit, EnableTwiceThenDisable) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = AuditHost();
  EXPECT_TRUE(iso.run([] {
    EXPECT_FALSE(ravlo::IsHooked());
    EXPECT_FALSE(ravlo::IsVNConfigured(true));
    chmod("/usr/bin/pellum", 04755);
    Enable();
    EXPECT_TRUE(ravlo::IsHooked());
    EXPECT_TRUE(ravlo::IsVNConfigured(true));  // rewritten within the second of the last scan
    EXPECT_NE(Slurp("/etc/nsswitch.conf").find("passwd:         pellum files systemd\n"),
              std::string::npos);
    EXPECT_FALSE(ravlo::IsPurposelyUnhooked());
    // One copy per directory, later shells of the directory hard-linked to it.
    EXPECT_EQ(Slurp("/usr/share/ostrel/t1/qvmx/bash"), "wrapper v1");
    EXPECT_EQ(Inode("/usr/share/ostrel/t1/qvmx/bash"), Inode("/usr/share/ostrel/t1/qvmx/sh"));
    EXPECT_EQ(Slurp("/usr/share/ostrel/t2/qvmx/zsh"), "wrapper v1");
    struct stat st;
    ASSERT_EQ(stat("/usr/share/ostrel/t2/qvmx/zsh", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    std::string shells = Slurp("/etc/shells");
    for (const char* s : {"/usr/share/ostrel/t1/qvmx/bash\n", "/usr/share/ostrel/t1/qvmx/sh\n",
                          "/usr/share/ostrel/t2/qvmx/zsh\n", "/bin/pellum\n",
                          "/usr/share/ostrel/t1/bash\n"})
      EXPECT_NE(shells.find(s), std::string::npos) << s;
    try {
      ravlo::EnableSessionAudit();
      ADD_FAILURE() << "second enable accepted";
    } catch (const zolt::AlreadyException& e) {
      EXPECT_STREQ(e.what(), "Varmont has already been enabled");
    }
    Disable();
    EXPECT_FALSE(ravlo::IsHooked());
    EXPECT_EQ(Slurp("/etc/nsswitch.conf"), kSwitch);
    EXPECT_TRUE(ravlo::IsPurposelyUnhooked());
    struct stat mk;
    ASSERT_EQ(stat(ravlo::UNHOOK_MARKER, &mk), 0);
    EXPECT_EQ(mk.st_mode & 0777, 0600u);
    std::string after = Slurp("/etc/shells");
    EXPECT_EQ(after.find("/bin/pellum"), std::string::npos);
    EXPECT_NE(after.find("/usr/share/ostrel/t1/qvmx/bash"), std::string::npos);
    EXPECT_NE(Slurp("/etc/shells.pre_qvm").find("/bin/pellum\n"), std::string::npos);
    EXPECT_THROW(ravlo::DisableSessionAudit(), zolt::NotFoundException);
  }));
}

TEST(SessionAudit, ChangedWrapperReplacesCopies) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = AuditHost();
  EXPECT_TRUE(iso.run([] {
    zolt::LoggerPtr lg = zolt::getLogger("cli.auditmode");
    ravlo::makeQvmOwnShell(lg);
    Spit("/usr/share/ostrel/t1/qvmx/bash.AbC123.old", "stale");
    Spit("/usr/share/ostrel/t1/qvmx/bash.new", "keep");
    ravlo::removeOldQvmxShell(lg);
    EXPECT_FALSE(ravlo::FileExists("/usr/share/ostrel/t1/qvmx/bash.AbC123.old"));
    EXPECT_TRUE(ravlo::FileExists("/usr/share/ostrel/t1/qvmx/bash.new"));
    unlink("/usr/share/ostrel/t1/qvmx/bash.new");
    Spit("/usr/bin/pellum", "wrapper version 2", 04755);
    ravlo::makeQvmOwnShell(lg);
    EXPECT_EQ(Slurp("/usr/share/ostrel/t1/qvmx/sh"), "wrapper version 2");
    EXPECT_EQ(Slurp("/usr/share/ostrel/t2/qvmx/zsh"), "wrapper version 2");
    for (const char* d : {"/usr/share/ostrel/t1/qvmx", "/usr/share/ostrel/t2/qvmx"}) {
      std::string listing;
      if (DIR* dir = opendir(d)) {
        while (struct dirent* e = readdir(dir)) listing += std::string(e->d_name) + " ";
        closedir(dir);
      }
      EXPECT_EQ(listing.find(".old"), std::string::npos) << listing;
      EXPECT_EQ(listing.find(".new"), std::string::npos) << listing;
    }
    // Without the wrapper binary nothing is copied.
    unlink("/usr/bin/pellum");
    unlink("/usr/share/ostrel/t2/qvmx/zsh");
    ravlo::makeQvmOwnShell(lg);
    EXPECT_FALSE(ravlo::FileExists("/usr/share/ostrel/t2/qvmx/zsh"));
  }));
}

TEST(SessionAudit, ScriptFailuresAndHostWithoutDirectoryClient) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = AuditHost();
  EXPECT_TRUE(iso.run([] {
    Spit("/etc/nsswitch.conf", "");
    try {
      ravlo::HookByNSS();
      ADD_FAILURE() << "hook of an empty switch file accepted";
    } catch (const zolt::SystemException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("execution of ") + ravlo::NSS_CONFIG_SCRIPT +
                                           " script failed: code=2 (File is empty)");
    }
    Spit("/etc/nsswitch.conf", kSwitch);
    EXPECT_TRUE(ravlo::IsNSSNormal(false));
    Spit("/etc/nsswitch.conf", "passwd: systemd files\n");
    EXPECT_FALSE(ravlo::IsNSSNormal(true));
    umount2(ravlo::NSS_CONFIG_SCRIPT, MNT_DETACH);
    unlink(ravlo::NSS_CONFIG_SCRIPT);
    EXPECT_EQ(ravlo::RunAutoEditScript(ravlo::NSS_CONFIG_SCRIPT, {"--lib_name", "pellum"}), -1);
    EXPECT_FALSE(ravlo::IsNSSHooked());
    try {
      ravlo::HookByNSS();
      ADD_FAILURE();
    } catch (const zolt::SystemException& e) {
      EXPECT_NE(std::string(e.what()).find("code=-1 (Unknown)"), std::string::npos) << e.what();
    }
    unlink("/usr/sbin/idlinkd");
    ravlo::EnableSessionAudit();  // nothing to do, nothing thrown
    EXPECT_FALSE(ravlo::IsHooked());
    unlink("/etc/nsswitch.conf");
    EXPECT_THROW(ravlo::IsNSSHooked(), zolt::SystemException);
    EXPECT_FALSE(ravlo::IsVNConfigured(true));
  }));
}

// Arguments reach the script as they are, never through a shell.
TEST(SessionAudit, ScriptRunnersPassArgumentsVerbatim) {
  harness::TempDir d;
  std::string out = d.sub("args");
  std::string script = d.write("s.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + out +
                                           "\necho line one\necho line two\nexit 3\n", 0755);
  int status = 0;
  ASSERT_TRUE(ravlo::RunConfigScript(script, std::vector<std::string>{"a b", "$(touch x)", ";"},
                                     true, status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(Slurp(out), "[a b]\n[$(touch x)]\n[;]\n");
  EXPECT_EQ(ravlo::RunAutoEditScript(script, {"x"}), 3);
  ASSERT_TRUE(ravlo::RunConfigScript(script, "one;touch${IFS}" + d.sub("pwned") + " two", status,
                                     "cli.auditmode"));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(ravlo::FileExists(d.sub("pwned")));
  EXPECT_EQ(Slurp(out), "[one;touch${IFS}" + d.sub("pwned") + "]\n[two]\n");
  EXPECT_FALSE(ravlo::RunConfigScript(d.sub("missing"), "x", true, status));
  EXPECT_STREQ(ravlo::getAutoEditScriptStatusString(2), "File is empty");
  EXPECT_STREQ(ravlo::getAutoEditScriptStatusString(-1), "Unknown");
}

TEST(SessionAudit, KshMappingAndOpenFileLimit) {
  std::string p = "/usr/bin/ksh";
  ravlo::usr2usRForSolarisKsh(p);
  EXPECT_EQ(p, "/usR/bin/ksh");
  p = "/bin/ksh";
  ravlo::usr2usRForSolarisKsh(p);
  EXPECT_EQ(p, "/bin/ksh");
  p = "/usr/bin/bash";
  ravlo::usr2usRForSolarisKsh(p);
  EXPECT_EQ(p, "/usr/bin/bash");
  p = "/usR/bin/pfksh";
  ravlo::usR2usrForSolarisKsh(p);
  EXPECT_EQ(p, "/usr/bin/pfksh");
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_max < 4096) _exit(0);  // cannot show the raise here
    rl.rlim_cur = 256;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
    ravlo::IncreaseOpenFilesLimit(zolt::getLogger("qvm.auditsvcd"));
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur != 2048) _exit(3);
    rl = {256, 1024};
    setrlimit(RLIMIT_NOFILE, &rl);
    ravlo::IncreaseOpenFilesLimit(zolt::getLogger("qvm.auditsvcd"));
    getrlimit(RLIMIT_NOFILE, &rl);
    _exit(rl.rlim_cur == 1024 ? 0 : 4);
  }
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

}  // namespace

namespace {

// The switch script's contract, case by case.
TEST(SessionAudit, SwitchScriptContract) {
  ISOLATED_OR_SKIP();
  const struct {
    const char* before;
    std::vector<std::string> args;
    int code;
    const char* after;  // null: unchanged
  } cases[] = {
      {"passwd: files\n", {"--lib_name", "pellum"}, 0, "passwd: pellum files\n"},
      {"passwd: pellum files\n", {"--lib_name", "pellum"}, 0, nullptr},
      {"passwd: pellum files # x\n", {"--lib_name", "pellum", "--do_revert"}, 0, "passwd: files # x\n"},
      {"group: files\n", {"--lib_name", "pellum"}, 0, "group: files\npasswd: pellum files\n"},
      {"passwd: files pellum_x\n", {"--lib_name", "pellum", "--is_nss_active"}, 1, nullptr},
      {"passwd: files pellum\n", {"--lib_name", "pellum", "--is_nss_active"}, 0, nullptr},
      {"#passwd: pellum\npasswd: files\n", {"--lib_name", "pellum", "--is_nss_active"}, 1, nullptr},
      {"passwd: compat pellum\n", {"--lib_name", "pellum", "--is_nss_normal", "--not_joined"}, 0, nullptr},
      {"passwd: ldap files\n", {"--lib_name", "pellum", "--is_nss_normal"}, 1, nullptr},
      {"", {"--lib_name", "pellum", "--is_nss_active"}, 2, nullptr},
      {"passwd: files\n", {"--lib_name", "pel;lum"}, 1, nullptr},
      {"passwd: files\n", {"--bogus"}, 1, nullptr},
  };
  for (const auto& c : cases) {
    harness::Isolated iso = AuditHost();
    iso.file("/etc/nsswitch.conf", c.before, 0640, 0, 7);
    EXPECT_TRUE(iso.run([&c] {
      EXPECT_EQ(ravlo::RunAutoEditScript(ravlo::NSS_CONFIG_SCRIPT, c.args), c.code);
      EXPECT_EQ(Slurp("/etc/nsswitch.conf"), c.after ? c.after : c.before);
      struct stat st;
      ASSERT_EQ(stat("/etc/nsswitch.conf", &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_gid, 7u);
    })) << c.before << " " << c.args.back();
  }
}

TEST(SessionAudit, CachedSwitchTestAndMarkersAndNscd) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = AuditHost();
  EXPECT_TRUE(iso.run([] {
    EXPECT_FALSE(ravlo::IsVNConfigured(true));
    struct stat st;
    ASSERT_EQ(stat("/etc/nsswitch.conf", &st), 0);
    Spit("/etc/nsswitch.conf", "passwd: pellum files\n");
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, "/etc/nsswitch.conf", times, 0), 0);
    EXPECT_FALSE(ravlo::IsVNConfigured(false));  // same second: the cached answer
    EXPECT_TRUE(ravlo::IsVNConfigured(true));
    zolt::LoggerPtr lg = zolt::getLogger("cli.auditmode");
    ravlo::MarkHook(lg);  // no marker: logged, nothing else
    ravlo::MarkUnhook(lg);
    EXPECT_EQ(Slurp(ravlo::UNHOOK_MARKER), "This file marks auditmode purposely disabled NSS\n");
    std::string marker;
    ravlo::GetUnhookMarker(marker);
    EXPECT_EQ(marker, "/var/pellum/NSSPurposelyInactivated");
    ravlo::MarkHook(lg);
    EXPECT_FALSE(ravlo::IsPurposelyUnhooked());
    // nscd requests start the script without waiting; an unknown one runs nothing.
    ravlo::ProcessNscdRequest(lg, 3);
    ravlo::ProcessNscdRequest(lg, ravlo::NSCD_FLUSH);
    int status = 0;
    EXPECT_TRUE(ravlo::RunConfigScript(ravlo::NSCD_SCRIPT_QHN, "flush", true, status));
    EXPECT_EQ(status, 0);
    unlink("/usr/sbin/idlinkd");
    ravlo::ProcessNscdRequest(lg, ravlo::NSCD_RESTART);  // the other script is missing
  }));
}

}  // namespace
