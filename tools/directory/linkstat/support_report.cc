#include "tools/directory/linkstat/support_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "mirx/secrets/secret_files.h"
#include "tools/directory/linkstat/domain_report.h"
#include "tools/directory/linkstat/host_report.h"
#include "tools/directory/linkstat/install_check.h"
#include "tools/directory/linkstat/join_status.h"
#include "tools/directory/linkstat/sysinfo_report.h"
#include "tools/directory/linkstat/version_report.h"
#include "ulmo/torvic_exception.h"
#include "zolt/file_util.h"
#include "zolt/path.h"

namespace {

const char kLogFile[] = "/var/log/ostrel.log";
const char kKlist[] = "/usr/bin/klist";
const char kBundleScript[] = "/usr/share/ostrel/bin/linkstat_extra.sh";
const char kStackScript[] = "/usr/share/ostrel/bin/stacktrace.pl";
const char kCacheScript[] = "/usr/share/ostrel/bin/linkstat_debugcache.sh";
const char kNscdStatus[] = "/usr/share/ostrel/bin/nscdrestart.sh status";

void Section(const std::string& heading) { std::cout << "\n" << heading; }

// A descriptor closed when it goes.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  fflush(stdout);
  fflush(stderr);
}

}  // namespace

std::vector<std::string> BundleCommand(const char* extraPaths, const std::string& report) {
  std::vector<std::string> argv{kBundleScript};
  if (extraPaths != nullptr) {
    const std::string paths = extraPaths;
    for (size_t at = 0; at < paths.size();) {
      size_t start = paths.find_first_not_of(" \t", at);
      if (start == std::string::npos) break;
      size_t end = paths.find_first_of(" \t", start);
      if (end == std::string::npos) end = paths.size();
      argv.push_back(paths.substr(start, end - start));
      at = end;
    }
  }
  argv.push_back(report);
  return argv;
}

void ShowPamDContent() {
  struct stat st;
  if (stat("/etc/pam.d/", &st) != 0) return;
  Directory dir("/etc/pam.d/");
  for (struct dirent* e; (e = dir.readdir()) != nullptr;) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name.find(".pre_qhn") != std::string::npos) continue;
    const std::string path = "/etc/pam.d/" + name;
    try {
      if (!zolt::Path::is_directory(zolt::Path(path))) {
        std::cout << "\n" << path << ":\n";
        ContentsOf(path);
      }
    } catch (const std::exception& ex) {
      std::cout << "Error: " << ex.what() << "\n";
    }
  }
}

int ShowSupportInfo(LinkstatContext& ctx, const char* server, std::ostream* verbose) {
  ShowCurrentDateTime();
  ShowVersion();
  Section("Join Status:\n");
  ShowAllJoinStatus(ctx, server, verbose);
  Section("Diagnostics:\n");
  ShowDiagnosticInfo(ctx, server, verbose);
  Section("Installation Integrity:\n");
  ShowInstallationIntegrity();
  Section("Configuration:\n");
  ShowConfigFile();
  Section("/etc/hosts:\n");
  ContentsOf("/etc/hosts");
  Section("/etc/resolv.conf:\n");
  ContentsOf("/etc/resolv.conf");
  if (!ctx.isJoined) {
    Section("Showing content of the previous kset files ..... ");
    ShowPrevKSetContent();
  }
  const std::string keytab = GetKeytabFileName();
  Section("Cached Kerberos tickets (" + keytab + "):\n");
  const char* const klist[] = {kKlist, "-ket", keytab.c_str(), nullptr};
  std::cout.flush();
  int status = RunCommand(klist, false);
  if (status == -1) {
    std::cout << "Error: unable to fork\n";
  } else if (status != 0) {
    std::cout << "Error: klist exited with status " << WEXITSTATUS(status) << "\n";
  }
  const std::string kconf = GetKConfFileName();
  Section(kconf + ":\n");
  ContentsOf(kconf);
  Section(std::string("/etc/nsswitch.conf") + ":\n");
  ContentsOf("/etc/nsswitch.conf");
  Section(std::string("/etc/pam.conf") + ":\n");
  ContentsOf("/etc/pam.conf");
  ShowPamDContent();
  PopenCmd("nscd status:\n", kNscdStatus, INDENT0);
  Section("PAM library reference information:\n");
  ShowPamLddInfo();
  Section("NSS library reference information:\n");
  ShowNssLddInfo();
  Section("System Patch Levels:\n");
  ShowPatchLevels();
  Section("Ostrel package verify results:\n");
  ShowPKGVerify();
  std::cout << "\n";
  DumpDiagsEnv();
  Section(std::string(kLogFile) + ":\n");
  ContentsOf(kLogFile);
  std::cout.flush();
  return 0;
}

int ShowSupportInfo(LinkstatContext& ctx, const char* output, const char* extraPaths, const char* server,
                    std::ostream* verbose) {
  char tmp[256] = {0};
  if (GetQuorvaneTempDirForCurrentUser(tmp, sizeof tmp) != 0) {
    const int err = errno;
    char msg[512];
    snprintf(msg, sizeof msg, "Failed to create directory:'%s'\n: %s", tmp, strerror(err));
    throw torvic::IOException(err, msg, "cli_info", __LINE__, "torvic::IOException");
  }
  if (output != nullptr && strcmp(output, "-") == 0) return ShowSupportInfo(ctx, server, verbose);
  const std::string report = output != nullptr ? output : std::string(tmp) + "/linkstat_support.txt";
  const std::string stackFile = std::string(tmp) + "/stacktrace.txt";
  int result = 6;
  FlushAll();
  Fd savedOut{dup(1)};
  if (savedOut.fd < 0) {
    perror("Unable to dup(1)");
    return 6;
  }
  Fd savedErr{dup(2)};
  if (savedErr.fd < 0) {
    perror("Unable to dup(2)");
    return 6;
  }
  unlink(report.c_str());
  // Made new: a file put there in between is not opened, nor a link followed.
  Fd file{open(report.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400)};
  if (file.fd < 0) {
    perror(("Unable to open " + report).c_str());
    return 6;
  }
  if (dup2(file.fd, 1) < 0) {
    perror("Unable to dup2(1)");
    return 6;
  }
  if (dup2(file.fd, 2) < 0) {
    dup2(savedOut.fd, 1);
    perror("Unable to dup2(2)");
    return 6;
  }
  result = ShowSupportInfo(ctx, server, verbose);
  FlushAll();
  if (dup2(savedErr.fd, 2) < 0) {
    perror("Problem while restoring stderr");
    result = 6;
  }
  FlushAll();
  if (dup2(savedOut.fd, 1) < 0) {
    perror("Problem while restoring stdout");
    result = 6;
  }
  try {
    if (GetFileSize(kLogFile) == 0) std::cerr << "WARNING: " << kLogFile << " is empty\n";
  } catch (const std::exception&) {
    std::cerr << "WARNING: " << kLogFile << " does not exist\n";
  }
  std::cerr.flush();
  // The scripts get their arguments as they stand: no shell sees the
  // paths, so no word of them is ever interpreted.
  PopenArgv("Collecting stack trace information via stacktrace.pl:\n", {kStackScript, stackFile}, INDENT1);
  PopenArgv("Collecting support information via linkstat_extra.sh:\n", BundleCommand(extraPaths, report), INDENT1);
  return result;
}

int ShowDebugCache(LinkstatContext&) {
  PopenArgv("Collecting support information via linkstat_debugcache.sh:\n", {kCacheScript}, INDENT1);
  return 0;
}
