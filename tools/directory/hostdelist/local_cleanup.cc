#include "tools/directory/hostdelist/local_cleanup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "mirx/secrets/secret_files.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/zone/host_restore.h"
#include "platform/libulmo/zone/host_scripts.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/hostdelist/messages.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_path.h"
#include "zolt/osport.h"

namespace {

using torvic::Logger;

const char kServiceScript[] = "/usr/share/ostrel/bin/ostrel";
const char kDevNull[] = "/dev/null";
const char kConfBackup[] = "/etc/ostrel/ostrel.conf.pre_qhn";
const char kLdapConfBackup[] = "/etc/ostrel/openldap/ldap.conf.pre_qhn";
const char kDataDir[] = "/var/ostrel/";
const char kPrevious[] = "/var/ostrel/previous";
const char kTmp[] = "/tmp";
const char kBackupName[] = "kset.backup.qhn";
const char kAllKset[] = "(kset\\.*)";
const char kDcKset[] = "(kset\\.dc\\.*)";
const char kDomainControllerKset[] = "(kset\\.domaincontroller*)";
constexpr int kWaitSeconds = 30;

torvic::LoggerPtr Log() { return HostdelistLog(); }
void Err(const std::string& line, int level = Logger::DEBUG) { SayError(line, level); }
void Verbose(const HostdelistOptions& o, const std::string& line, int level) { SayVerbose(o.verbose, line, level); }

bool IsTmp(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d == kTmp;
}

[[noreturn]] void Fail(int err, const std::string& what) {
  TORVIC_THROW_ERRNO(torvic::IOException, err, "%s", what.c_str());
}

// Copies the open regular file `in` to `to`, created new.
void CopyOpen(int in, const struct stat& st, const std::string& from, const std::string& to, bool intoTmp) {
  if (!intoTmp && unlink(to.c_str()) != 0 && errno != ENOENT) Fail(errno, "cannot replace " + to);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    if (intoTmp && (err == EEXIST || err == ELOOP)) {
      Err("Warning: " + to + " already exists and is not replaced.", Logger::WARN);
      return;
    }
    Fail(err, "cannot create " + to);
  }
  char buf[8192];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(out);
      unlink(to.c_str());
      Fail(err, "cannot read " + from);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int err = errno;
        close(out);
        unlink(to.c_str());
        Fail(err, "cannot write " + to);
      }
      done += w;
    }
  }
  if (fchmod(out, st.st_mode & 0777) != 0 || close(out) != 0) {
    const int err = errno;
    unlink(to.c_str());
    Fail(err, "cannot write " + to);
  }
}

}  // namespace

void CopyKsetFiles(const std::string& from, const std::string& to, const std::string& pattern) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) Fail(EINVAL, "bad pattern " + pattern);
  struct Free {
    regex_t* r;
    ~Free() { regfree(r); }
  } freeRe{&re};
  DIR* dir = opendir(from.c_str());
  if (dir == nullptr) Fail(errno, "cannot read directory " + from);
  struct Close {
    DIR* d;
    ~Close() { closedir(d); }
  } closeDir{dir};
  const bool fromTmp = IsTmp(from);
  const bool intoTmp = IsTmp(to);
  while (struct dirent* e = readdir(dir)) {
    if (regexec(&re, e->d_name, 0, nullptr, REG_NOTBOL | REG_NOTEOL) != 0) continue;
    const std::string source = from + "/" + e->d_name;
    // Out of "/tmp" anyone may have put a name there: never a link, and
    // only a regular file of root's, checked on the open descriptor.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (fromTmp ? O_NOFOLLOW : 0);
    const int in = open(source.c_str(), flags);
    if (in < 0) {
      if (fromTmp && (errno == ELOOP || errno == ENOENT)) {
        TORVIC_LOG(Log(), Logger::DEBUG, "%s is a link: not taken", source.c_str());
        continue;
      }
      if (errno == ENOENT) continue;
      Fail(errno, "cannot open " + source);
    }
    struct Fd {
      int fd;
      ~Fd() { close(fd); }
    } closeIn{in};
    struct stat st;
    if (fstat(in, &st) != 0) Fail(errno, "cannot read " + source);
    if (!S_ISREG(st.st_mode)) continue;
    if (fromTmp && st.st_uid != 0) {
      TORVIC_LOG(Log(), Logger::DEBUG, "%s is not owned by root: not taken", source.c_str());
      continue;
    }
    CopyOpen(in, st, source, to + "/" + e->d_name, intoTmp);
  }
}

void MakeBackupDir(const char* directory) {
  torvic::Path p(directory);
  if (torvic::Path::exists(p)) torvic::Path::remove(p, true);
  TORVIC_LOG(torvic::getDiagLogger(Log()), Logger::DIAG, "     Create Directory %s ....",
             p.string('/', true).c_str());
  torvic::Path::createDirectories(p, 0755);
}

void BackupKsetFiles() {
  char temp[256];
  if (GetQuorvaneTempDirForCurrentUser(temp, sizeof temp) != 0) return;
  std::string backup = std::string(temp) + "/" + kBackupName;
  if (backup.size() > 255) backup.resize(255);
  MakeBackupDir(backup.c_str());
  // Where one name is in several places, the data directory's own is last.
  CopyKsetFiles(kTmp, backup, kAllKset);
  if (torvic::Path::exists(torvic::Path(kPrevious))) CopyKsetFiles(kPrevious, backup, kAllKset);
  CopyKsetFiles(kDataDir, backup, kAllKset);
  torvic::Path::remove(torvic::Path(kDataDir), true);
  MakeBackupDir(kPrevious);
  CopyKsetFiles(backup, kPrevious, kAllKset);
  CopyKsetFiles(backup, kTmp, kDcKset);
  CopyKsetFiles(backup, kTmp, kDomainControllerKset);
  torvic::Path::remove(torvic::Path(backup), true);
}

int LocalLeaveCleanup(const HostdelistOptions& o) {
  int status = 0;
  if (!o.noConf && torvic::Props().getBool(torvic::PN::TORVICD_AUTOEDIT, true) && torvic::restoreConfig() != 0)
    Err("Not all configuration files were restored, investigate previous messages");

  // The daemon stopped by the service script; with -f it prints nothing.
  int fds[3] = {-1, -1, -1};
  int count = 0;
  if (o.force) {
    fds[0] = open(kDevNull, O_RDONLY | O_CLOEXEC);
    fds[1] = open(kDevNull, O_WRONLY | O_CLOEXEC);
    fds[2] = fds[1] < 0 ? -1 : dup(fds[1]);
    count = 3;
  }
  Verbose(o, "Stopping daemon", Logger::DIAG);
  char verb[] = "leave";
  char path[sizeof kServiceScript];
  memcpy(path, kServiceScript, sizeof kServiceScript);
  char* argv[] = {path, verb, nullptr};
  int r = spawnfv_time(0, count, fds, kServiceScript, argv, torvic::kConfigScriptTimeLimit, 1, 0);
  const int err = errno;
  for (int i = 0; i < count; ++i)
    if (fds[i] >= 0) close(fds[i]);
  if (r != 0) {
    char line[512];
    snprintf(line, sizeof line, "Error: could not stop %s (%s)", kServiceScript, strerror(r == -1 ? err : r));
    Err(line);
    status = 156;
  }

  if (o.verbose) Verbose(o, "Waiting for idlinkd to exit...", Logger::DEBUG);
  int i = 0;
  while (i < kWaitSeconds && GetIdlinkdStatus() != IDLINKD_DOWN) {
    if (o.verbose) Verbose(o, "Waiting " + std::to_string(kWaitSeconds - i) + " seconds for idlinkd to exit...",
                           Logger::DEBUG);
    struct timespec second = {1, 0};
    while (nanosleep(&second, &second) != 0 && errno == EINTR) {
    }
    ++i;
  }
  if (i == kWaitSeconds) {
    Err("Idlinkd still running after 30 second wait. You may need to kill the process manually", Logger::INFO);
    status = 156;
  }

  torvic::restoreBackupFile(kConfBackup, false);
  torvic::restoreBackupFile(kLdapConfBackup, false);

  Verbose(o, "Backup related kset files for next hostenlist.", Logger::DIAG);
  try {
    BackupKsetFiles();
  } catch (const TORVICException& e) {
    Err(std::string("Fail to backup related kset files in /var/ostrel/ reason: ") + e.what() +
        ", \nnext hostenlist may fail on this");
    status = 157;
  }
  return status;
}
