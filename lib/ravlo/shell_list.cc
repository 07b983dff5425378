#include "ravlo/shell_list.h"

#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "lib/ravlo/ravlo_throw.h"
#include "ravlo/host_paths.h"
#include "ravlo/shell_inventory.h"
#include "mirx/full_io.h"
#include "mirx/random.h"
#include "zolt/file_util.h"
#include "zolt/zolt_string.h"

namespace ravlo {

namespace {

const char kAuditorLogger[] = "qvm.auditsvcd.auditor";
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Copies made by this process, listed in "/etc/shells" by addValidShellToEtcShells.
std::vector<std::string> etc_qvmx_shell_list;

std::string QvmxDir(const std::string& shell) {
  return zolt::dirname(shell) + PRIVATE_COPY_DIR;
}

bool Contains(const ShellList& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string Lines(const ShellList& list) {
  std::string out;
  for (const std::string& s : list) out += s + "\n";
  return out;
}

// Copies the `size` bytes of `in` to `out`: 0, or the error number of the
// failing read or write (a shorter file ends the copy early).
int CopyContent(int in, int out, off_t size) {
  char buf[1024];
  for (off_t copied = 0; copied < size;) {
    size_t want = static_cast<size_t>(std::min<off_t>(size - copied, sizeof buf));
    ssize_t n = ReadFull(in, buf, want);
    if (n < 0) return errno;
    if (n == 0) break;
    if (WriteFull(out, buf, static_cast<size_t>(n)) != 0) return errno;
    copied += n;
  }
  return 0;
}

}  // namespace

std::string qvmxShellPath(const std::string& shell) { return QvmxDir(shell) + base(shell); }

int copy_file(const char* source, const char* destination) {
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat sst;
  if (fstat(in, &sst) != 0) {
    int e = errno;
    close(in);
    return e;
  }
  struct stat dst;
  if (stat(destination, &dst) == 0) {
    if (dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino) {
      close(in);
      return 0;
    }
    if (unlink(destination) != 0) {
      int e = errno;
      close(in);
      return e;
    }
  }
  mode_t mode = sst.st_mode & 07777;
  int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    int e = errno;
    close(in);
    return e;
  }
  int err = CopyContent(in, out, sst.st_size);
  if (err == 0 && fchmod(out, mode) != 0) err = errno;
  if (err == 0 && fsync(out) != 0) err = errno;
  close(in);
  close(out);
  return err;
}

void updateQvmxShell(const std::string& c) {
  struct stat bst;
  if (stat(WRAPPER_BINARY, &bst) != 0)
    ZOLT_THROW(SystemException, 0, "Fail to stat %s: error %d", WRAPPER_BINARY, errno);
  struct stat cst;
  if (stat(c.c_str(), &cst) != 0) {
    int r = copy_file(WRAPPER_BINARY, c.c_str());
    if (r != 0) ZOLT_THROW(SystemException, 0, "Fail to replace file %s: error %d", c.c_str(), r);
    return;
  }
  if (cst.st_size == bst.st_size && !DoFilesDiffer(WRAPPER_BINARY, c)) return;
  // Replaced in one rename, so the copy is never missing under its name (a
  // running shell keeps its old file); mode and owner as copy_file gives them.
  int in = open(WRAPPER_BINARY, O_RDONLY | O_CLOEXEC);
  if (in < 0) ZOLT_THROW(SystemException, 0, "Fail to replace file %s: error %d", c.c_str(), errno);
  FileReplaceOptions options;
  options.mode = bst.st_mode & 07777;
  options.keepExisting = false;
  options.tempMarker = WRAPPER_COPY_NEW_SUFFIX;
  int r = ReplaceFile(
      c,
      [&](int out) {
        int err = CopyContent(in, out, bst.st_size);
        errno = err;
        return err == 0 ? 0 : -1;
      },
      options);
  int e = errno;
  close(in);
  if (r != 0) ZOLT_THROW(SystemException, 0, "Fail to replace file %s: error %d", c.c_str(), e);
}

void makeQvmOwnShell(const zolt::LoggerPtr& lg) {
  ShellList shells = getAvailableShells(true, true, true, true);
  ZOLT_LOG(lg, zolt::Logger::TRACE, "Creating QVMX shells");
  std::string d, p;
  for (const std::string& s : shells) {
    std::string q = QvmxDir(s);
    std::string c = qvmxShellPath(s);
    if (q != d) {
      d = q;
      ZOLT_LOG(lg, zolt::Logger::DEBUG, "Creating %s for %s", c.c_str(), s.c_str());
      if (!FileExists(q)) {
        if (mkdir(q.c_str(), 0755) != 0) {
          int e = errno;
          ZOLT_LOG(lg, zolt::Logger::DEBUG, "Fail to create directory : %s, Error : %s (%d)",
                   q.c_str(), strerror(e), e);
        } else if (chmod(q.c_str(), 0755) != 0) {
          int e = errno;
          ZOLT_LOG(lg, zolt::Logger::DEBUG, "Change permission of %s is failed, Error : %s (%d)",
                   q.c_str(), strerror(e), e);
        }
      }
      if (!FileExists(WRAPPER_SHELL))
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s is not found.", WRAPPER_SHELL);
      else
        updateQvmxShell(c);
      p = c;
    } else {
      ZOLT_LOG(lg, zolt::Logger::DEBUG, "Linking %s to %s", p.c_str(), c.c_str());
      struct stat pst, cst;
      // A name that already is the same file stays: on a merged /usr the
      // two directories of a pair are one.
      if (stat(p.c_str(), &pst) == 0 && stat(c.c_str(), &cst) == 0 && pst.st_dev == cst.st_dev &&
          pst.st_ino == cst.st_ino)
        continue;
      unlink(c.c_str());
      if (link(p.c_str(), c.c_str()) != 0)
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "Failed to hard link to %s, error: %s", p.c_str(),
                 strerror(errno));
    }
  }
  for (const std::string& s : shells) etc_qvmx_shell_list.push_back(qvmxShellPath(s));
  etc_qvmx_shell_list.push_back(WRAPPER_SHELL);
}

void removeOldQvmxShell(const zolt::LoggerPtr& lg) {
  regex_t re;
  int rc = regcomp(&re, ".*\\.old$", REG_EXTENDED | REG_NOSUB);
  if (rc != 0) {
    char msg[1024];
    regerror(rc, &re, msg, sizeof msg);
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "removeOldQvmxShell: Error compiling pattern: %s", msg);
    return;
  }
  std::string prev;
  for (const std::string& s : getAvailableShells(true, true, true, true)) {
    std::string q = QvmxDir(s);
    if (q == prev) continue;
    prev = q;
    DIR* dir = opendir(q.c_str());
    if (!dir) continue;
    while (struct dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      std::string full = q + e->d_name;
      if (regexec(&re, full.c_str(), 0, nullptr, 0) == 0) unlink(full.c_str());
    }
    closedir(dir);
  }
  regfree(&re);
}

void addValidShell(const std::string& shell) {
  ShellList list = getAvailableShells(true, false, false, false);
  if (Contains(list, shell)) return;
  list.push_back(shell);
  if (!ReplaceFileContent(SHELLS_FILE, Lines(list)))
    ZOLT_LOGN(kAuditorLogger, zolt::Logger::WARN,
              "Fail to open /etc/shells for adding our own shells to it.");
}

void addValidShellToEtcShells() {
  zolt::LoggerPtr lg = zolt::getLogger(kAuditorLogger);
  ShellList list = getAvailableShells(true, false, false, false);
  for (const std::string& s : etc_qvmx_shell_list)
    if (!Contains(list, s)) list.push_back(s);
  if (!ReplaceFileContent(SHELLS_FILE, Lines(list))) {
    ZOLT_LOG(lg, zolt::Logger::WARN, "Fail to open /etc/shells for adding our own shells to it.");
    return;
  }
  for (const std::string& s : list) ZOLT_LOG(lg, zolt::Logger::DEBUG, "Add %s to /etc/shells.", s.c_str());
}

void removeValidShell(const std::string& shell) {
  ShellList list = getAvailableShells(true, false, false, false);
  ShellList kept;
  for (const std::string& s : list)
    if (s != shell) kept.push_back(s);
  ReplaceFileContent(SHELLS_FILE, Lines(kept));
}

PROCESS_CONF_RESULT removeSesswrapFromEtcShellsHelper(const std::string& file,
                                                      std::string* newContent,
                                                      std::string* backup) {
  std::ifstream in;
  std::ofstream unused;
  OpenFiles(in, file, unused, "", unused, "");
  std::string line;
  while (std::getline(in, line)) {
    *backup += line + '\n';
    if (!line.empty() && line != WRAPPER_SHELL) *newContent += line + '\n';
  }
  return in.bad() ? PROCESS_CONF_FAILURE : PROCESS_CONF_SUCCESS;
}

void removeSesswrapFromEtcShells() { ModifyFile(SHELLS_FILE, removeSesswrapFromEtcShellsHelper); }

bool IsQHNInstalled() { return FileExists(IDLINKD_BINARY); }

double randDouble() { return static_cast<double>(QhnRandom()) / 2147483648.0; }

std::string base64decode(const char* text) {
  std::string out;
  if (!text) return out;
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = BIO_new_mem_buf(text, -1);
  if (!b64 || !mem) {
    BIO_free(b64);
    BIO_free(mem);
    return out;
  }
  BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO* chain = BIO_push(b64, mem);
  char buf[100];
  int n;
  while ((n = BIO_read(chain, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  BIO_free_all(chain);
  return out;
}

std::string randomString(int length) {
  std::string out;
  while (static_cast<int>(out.size()) < length) {
    unsigned char bytes[64];
    if (QhnSecureRandom(bytes, sizeof bytes) != 0) break;
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: values above it would favour the first characters.
      if (b >= 248) continue;
      out += kAlphabet[b % 62];
      if (static_cast<int>(out.size()) == length) break;
    }
  }
  return out;
}

}  // namespace ravlo
