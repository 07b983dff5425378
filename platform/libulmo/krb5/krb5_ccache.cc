#include "platform/libulmo/krb5/krb5_ccache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "mirx/full_io.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache_clean.h"
#include "platform/libulmo/krb5/krb5_kcm.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/ad_names.h"
#include "ulmo/ad_object.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"
#include "zolt/file_util.h"

namespace {

const char kLogger[] = "ulmo.krb5.ccache";
const char kDefaultUserCCache[] = "FILE:/tmp/krb5cc_%{uid}";

[[noreturn]] void Refuse(krb5_error_code code, const std::string& text) {
  throw KerberosException(code, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

// "FILE:/x" and "/x" give "/x"; other types give "".
std::string FilePath(const std::string& ccname) {
  if (ccname.compare(0, 5, "FILE:") == 0) return ccname.substr(5);
  if (ccname.find(':') == std::string::npos) return ccname;
  return std::string();
}

// A FILE cache belongs to uid and gid when it is a regular file with that
// owner and group that only its owner can read or write.
void CheckFileOwner(const struct stat& st, const std::string& path, uid_t uid, gid_t gid) {
  if (!S_ISREG(st.st_mode) || st.st_uid != uid || st.st_gid != gid || (st.st_mode & 077) != 0)
    Refuse(KRB5_FCC_PERM, "credential cache " + path + " is not owned by uid " +
                              std::to_string(uid) + " gid " + std::to_string(gid));
}

// Opens a FILE cache without following a link and checks the opened file.
int OpenOwnedFile(const std::string& path, uid_t uid, gid_t gid) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    int err = errno;
    if (fd >= 0) close(fd);
    Refuse(err == ELOOP ? KRB5_FCC_PERM : KRB5_FCC_NOFILE,
           "credential cache " + path + " cannot be read");
  }
  try {
    CheckFileOwner(st, path, uid, gid);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}

// Writes `creds` into the KCM cache `ccname` from a child process running as
// uid and gid, so that the KCM server gives the cache to the user.
void WriteKcmCache(krb5_context ctx, const std::string& ccname, krb5_creds* creds, uid_t uid,
                   gid_t gid) {
  if (!torvic::KcmServerRunning(torvic::KcmSocketPath()))
    Refuse(KRB5_CC_NOSUPP, "no KCM server answers for credential cache " + ccname);
  pid_t pid = fork();
  if (pid < 0) Refuse(KRB5_CC_IO, std::string("cannot start the KCM writer: ") + strerror(errno));
  if (pid == 0) {
    int rc = 1;
    if (setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
        setresuid(uid, uid, uid) == 0) {
      try {
        torvic::StoreCredentials(ctx, ccname, creds);
        rc = 0;
      } catch (...) {
      }
    }
    _exit(rc);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Refuse(KRB5_CC_IO, "cannot write KCM credential cache " + ccname);
}

class FileCCacheOps : public Krb5CCacheOps {
 public:
  void checkOwnership(krb5_context ctx, krb5_ccache cc, uid_t uid, gid_t gid) const override {
    const char* path = krb5_cc_get_name(ctx, cc);
    if (path == nullptr) Refuse(KRB5_FCC_NOFILE, "credential cache cannot be read");
    close(OpenOwnedFile(path, uid, gid));
  }
};

}  // namespace

Krb5CCacheOps::~Krb5CCacheOps() = default;

void Krb5CCacheOps::checkOwnership(krb5_context ctx, krb5_ccache cc, uid_t uid,
                                   gid_t gid) const {
  const char* type = krb5_cc_get_type(ctx, cc);
  Refuse(KRB5_FCC_PERM, std::string("the owner of a ") + (type ? type : "") +
                            " credential cache cannot be checked (uid " + std::to_string(uid) +
                            " gid " + std::to_string(gid) + ")");
}

Krb5CredentialsCache* Krb5CredentialsCache::GetCCache() {
  static Krb5CredentialsCache* instance = new Krb5CredentialsCache;
  return instance;
}

namespace {
std::mutex gMachineMutex;
std::string* gMachineCCache = new std::string;
}  // namespace

std::string Krb5CredentialsCache::GetMachineCCache() {
  std::lock_guard<std::mutex> l(gMachineMutex);
  return *gMachineCCache;
}

void Krb5CredentialsCache::SetMachineCCache(const std::string& name) {
  std::lock_guard<std::mutex> l(gMachineMutex);
  *gMachineCCache = name;
}

Krb5CredentialsCache::CCType Krb5CredentialsCache::CCTypeFromName(const std::string& name) {
  size_t colon = name.find(':');
  if (colon == std::string::npos) return CC_FILE;
  std::string type = name.substr(0, colon);
  if (type == "FILE") return CC_FILE;
  if (type == "DIR") return CC_DIR;
  if (type == "KEYRING") return CC_KEYRING;
  if (type == "KCM") return CC_KCM;
  if (type == "MEMORY") return CC_MEMORY;
  return CC_OTHER;
}

const Krb5CCacheOps& Krb5CredentialsCache::getCCacheOps(CCType type) {
  static const FileCCacheOps fileOps;
  static const Krb5CCacheOps otherOps;
  return type == CC_FILE ? static_cast<const Krb5CCacheOps&>(fileOps) : otherOps;
}

void ResolveCCache(krb5_context ctx, const std::string& name, KerberosCCache& cc) {
  krb5_error_code rc = krb5_cc_resolve(ctx, name.c_str(), &cc);
  if (rc != 0) {
    const char* text = krb5_get_error_message(ctx, rc);
    char buf[512];
    snprintf(buf, sizeof buf, "%s:%s", "resolve cache", text != nullptr ? text : "");
    krb5_free_error_message(ctx, text);
    throw KerberosException(rc, buf, __FILE__, __LINE__, "KerberosException");
  }
  cc.okToFree();
}

void Krb5CredentialsCache::CheckOwnership(const std::string& name, uid_t uid, gid_t gid) {
  OpenOwned(name, uid, gid);
}

CheckedCCache Krb5CredentialsCache::OpenOwned(const std::string& name, uid_t uid, gid_t gid) {
  CCType type = CCTypeFromName(name);
  std::string path = FilePath(name);
  if (type == CC_FILE && !path.empty()) {
    int fd = OpenOwnedFile(path, uid, gid);
    return CheckedCCache(fd, std::string("FILE:") + torvic::PROC_SELF_FD_DIR + std::to_string(fd));
  }
  KerberosContext ctx;
  KerberosCCache cc(ctx.get());
  ResolveCCache(ctx.get(), name, cc);
  getCCacheOps(type).checkOwnership(ctx.get(), cc, uid, gid);
  return CheckedCCache(-1, name);
}

Krb5CredentialsCache::KRB5_CCACHE_TYPE Krb5CredentialsCache::GetUserCCType() {
  std::string name = torvic::Props().getProperty(torvic::PN::KRB5_CCACHE_FILE_NAME,
                                                  kDefaultUserCCache);
  return CCTypeFromName(name) == CC_KCM ? KRB5_CCACHE_KCM : KRB5_CCACHE_FILE;
}

std::string Krb5CredentialsCache::FileCCacheDirectory() {
  std::string templ = torvic::Props().getProperty(torvic::PN::KRB5_CCACHE_FILE_NAME,
                                                   kDefaultUserCCache);
  std::string dir, prefix, suffix;
  if (torvic::SplitUserCCacheTemplate(templ, &dir, &prefix, &suffix)) return dir;
  std::string path = FilePath(templ);
  size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return "/tmp";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Krb5CredentialsCache::newUserCCacheName(uid_t uid) {
  std::string dir = FileCCacheDirectory();
  std::string path = dir + (dir == "/" ? "" : "/") + "krb5cc_" + std::to_string(uid) + "_XXXXXX";
  std::vector<char> tmpl(path.begin(), path.end());
  tmpl.push_back('\0');
  // Reserved by an empty file of ours until the cache replaces it.
  int fd = mkstemp(tmpl.data());
  if (fd < 0) Refuse(KRB5_CC_IO, "cannot create a credential cache in " + dir + ": " + strerror(errno));
  close(fd);
  return std::string("FILE:") + tmpl.data();
}

std::string Krb5CredentialsCache::genUserDefaultCCache(krb5_context /*ctx*/, uid_t uid) {
  std::string name = torvic::Props().getProperty(torvic::PN::KRB5_CCACHE_FILE_NAME,
                                                  kDefaultUserCCache);
  const std::string token = "%{uid}";
  for (size_t at; (at = name.find(token)) != std::string::npos;)
    name.replace(at, token.size(), std::to_string(uid));
  if (name.find(':') == std::string::npos) name = "FILE:" + name;
  return name;
}

void Krb5CredentialsCache::writeUserCCache(krb5_context ctx, const std::string& ccname,
                                           krb5_creds* creds, uid_t uid, gid_t gid) {
  if (CCTypeFromName(ccname) == CC_KCM) {
    WriteKcmCache(ctx, ccname, creds, uid, gid);
    return;
  }
  std::string path = FilePath(ccname);
  if (path.empty() || path[0] != '/')
    Refuse(KRB5_CC_BADNAME, "user credential caches must be FILE caches with a full path: " +
                                ccname);
  std::vector<char> tmpl(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  tmpl.insert(tmpl.end(), suffix, suffix + sizeof suffix);
  int fd = mkstemp(tmpl.data());
  if (fd < 0) Refuse(KRB5_FCC_PERM, "cannot create a cache beside " + path + ": " + strerror(errno));
  close(fd);
  fd = -1;
  std::string tmp(tmpl.data());
  // The Kerberos library writes a cache only by name, so it fills a private
  // file of ours, whose bytes then replace the user's cache in one rename
  // already owned by the user: the cache is never missing, half-written or
  // someone else's.
  std::string content;
  try {
    torvic::StoreCredentials(ctx, "FILE:" + tmp, creds);
    // The temporary file is ours (root's) in a directory where others cannot
    // replace it.
    fd = open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      Refuse(KRB5_FCC_PERM, "credential cache " + tmp + " was replaced while being written");
    content.resize(static_cast<size_t>(st.st_size));
    if (!content.empty() &&
        ReadFull(fd, &content[0], content.size()) != static_cast<ssize_t>(content.size()))
      Refuse(KRB5_FCC_INTERNAL, "cannot read credential cache " + tmp + ": " + strerror(errno));
    close(fd);
    fd = -1;
    unlink(tmp.c_str());
    // A link planted at the cache's name is removed, never followed; one
    // planted again meanwhile makes ReplaceFile refuse (ELOOP).
    struct stat at;
    if (lstat(path.c_str(), &at) == 0 && S_ISLNK(at.st_mode)) unlink(path.c_str());
    FileReplaceOptions options;
    options.mode = 0600;
    options.uid = uid;
    options.gid = gid;
    options.keepExisting = false;
    if (ReplaceFile(path, content, options) != 0)
      Refuse(KRB5_FCC_INTERNAL, "cannot put credential cache " + path + " in place: " +
                                    strerror(errno));
    // ReplaceFile lets a refused owner change pass; a cache the user cannot
    // read is no use to the user.
    int statRc = lstat(path.c_str(), &st);
    if (statRc != 0 || st.st_uid != uid || st.st_gid != gid) {
      int err = statRc != 0 ? errno : EPERM;
      unlink(path.c_str());
      Refuse(KRB5_FCC_PERM, "cannot give credential cache " + path + " to its user: " +
                                strerror(err));
    }
    if (!content.empty()) explicit_bzero(&content[0], content.size());
  } catch (...) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    if (!content.empty()) explicit_bzero(&content[0], content.size());
    throw;
  }
  std::lock_guard<std::mutex> l(mutex_);
  caches_["FILE:" + path] = uid;
}

void Krb5CredentialsCache::clearCCache(const std::string& user, const std::string& ccname) {
  ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "clearing credential cache %s of %s", ccname.c_str(),
            user.c_str());
  std::string path = FilePath(ccname);
  if (!path.empty()) {
    // unlink never follows a symbolic link; the library's destroy might
    // write through one first.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      Refuse(KRB5_FCC_PERM, "cannot remove credential cache " + path + ": " + strerror(errno));
  } else {
    KerberosContext ctx;
    KerberosCCache cc(ctx.get());
    krb5_error_code rc = krb5_cc_resolve(ctx.get(), ccname.c_str(), &cc);
    if (rc != 0) torvic::ThrowKerberos(ctx.get(), rc, "resolve cache");
    rc = krb5_cc_destroy(ctx.get(), cc);
    if (rc != 0 && rc != KRB5_FCC_NOFILE && rc != KRB5_CC_NOTFOUND) {
      torvic::ThrowKerberos(ctx.get(), rc, "destroy cache");
    }
  }
  std::lock_guard<std::mutex> l(mutex_);
  caches_.erase(path.empty() ? ccname : "FILE:" + path);
}

void Krb5CredentialsCache::clearOwnedCCache(const std::string& user, const std::string& ccname,
                                            uid_t uid, gid_t gid) {
  std::string path = FilePath(ccname);
  if (CCTypeFromName(ccname) != CC_FILE || path.empty()) {
    CheckOwnership(ccname, uid, gid);
    clearCCache(user, ccname);
    return;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..")
    Refuse(KRB5_CC_BADNAME, "credential cache " + path + " names no file");
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) Refuse(KRB5_FCC_NOFILE, "credential cache " + path + " cannot be read");
  struct stat st;
  int rc = fstatat(dfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  int err = errno;
  if (rc != 0) {
    close(dfd);
    if (err == ENOENT) return;  // already gone
    Refuse(KRB5_FCC_NOFILE, "credential cache " + path + " cannot be read");
  }
  try {
    CheckFileOwner(st, path, uid, gid);
  } catch (...) {
    close(dfd);
    throw;
  }
  ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "clearing credential cache %s of %s", ccname.c_str(),
            user.c_str());
  rc = unlinkat(dfd, base.c_str(), 0);
  err = errno;
  close(dfd);
  if (rc != 0 && err != ENOENT)
    Refuse(KRB5_FCC_PERM, "cannot remove credential cache " + path + ": " + strerror(err));
  std::lock_guard<std::mutex> l(mutex_);
  caches_.erase("FILE:" + path);
}

std::set<std::string> Krb5CredentialsCache::knownCaches() {
  std::lock_guard<std::mutex> l(mutex_);
  std::set<std::string> names;
  for (const auto& c : caches_) names.insert(c.first);
  return names;
}

int Krb5CredentialsCache::cleanCCaches() {
  KerberosContext ctx;
  time_t now = zolt::Now();
  int removed = 0;
  // Every cache made under the default name, also those of an earlier run
  // of the daemon and those whose logout left them to this clean-up.
  std::string templ = torvic::Props().getProperty(torvic::PN::KRB5_CCACHE_FILE_NAME,
                                                   kDefaultUserCCache);
  std::string dir, prefix, suffix;
  if (torvic::SplitUserCCacheTemplate(templ, &dir, &prefix, &suffix)) {
    removed += torvic::CleanEndedUserCCaches(ctx.get(), dir, prefix, suffix, now);
  } else {
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG,
              "credential cache clean-up: %s names no directory of FILE caches", templ.c_str());
  }
  // The caches written under other names, each against the uid it was
  // written for; those gone by now are forgotten.
  std::map<std::string, uid_t> known;
  {
    std::lock_guard<std::mutex> l(mutex_);
    known = caches_;
  }
  for (const auto& c : known) {
    std::string path = FilePath(c.first);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) continue;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    int dirfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) continue;
    std::string base = path.substr(slash + 1);
    if (torvic::RemoveEndedCCache(ctx.get(), dirfd, base, c.second, now)) ++removed;
    struct stat st;
    bool gone = fstatat(dirfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    close(dirfd);
    if (gone) {
      std::lock_guard<std::mutex> l(mutex_);
      caches_.erase(c.first);
    }
  }
  ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "credential cache clean-up removed %d caches", removed);
  return removed;
}

namespace {

// The renewed TGT of `cc` in `fresh`; false when it cannot be renewed any
// more (ended, or past its renewal limit). Throws KerberosException.
bool RenewTgt(krb5_context ctx, krb5_ccache cc, krb5_creds* fresh) {
  krb5_timestamp now = static_cast<krb5_timestamp>(zolt::Now());
  krb5_timestamp end = 0, till = 0;
  KerberosPrincipal client(ctx);
  if (!torvic::CCacheTgtTimes(ctx, cc, &end, &till, &client)) return false;
  client.okToFree(true);
  if (till <= now || end <= now) return false;
  krb5_error_code rc = krb5_get_renewed_creds(ctx, fresh, client, cc, nullptr);
  if (rc != 0) torvic::ThrowKerberos(ctx, rc, "renew credentials");
  return true;
}

// Renews the FILE cache at `path` of `uid` (any owner when `anyOwner`) in
// place. The file is read through a descriptor opened after its checks
// (regular, one link, the owner's only, never a link followed), and the
// renewed cache is written beside it and renamed over, so a link or another
// user's cache swapped in under the name is neither read nor written.
bool RenewFileCache(krb5_context ctx, const std::string& path, uid_t uid, bool anyOwner) {
  size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return false;
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  std::string base = path.substr(slash + 1);
  int dirfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return false;
  struct stat st;
  if (anyOwner) {
    if (fstatat(dirfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      close(dirfd);
      return false;
    }
    uid = st.st_uid;
  }
  int fd = torvic::OpenUserCCacheFile(dirfd, base, uid, &st);
  close(dirfd);
  if (fd < 0) return false;
  KerberosCredentials fresh(ctx);
  bool renewed = false;
  try {
    KerberosCCache cc(ctx);
    krb5_error_code rc = krb5_cc_resolve(ctx, torvic::CCacheNameOfOpenFile(fd).c_str(), &cc);
    if (rc != 0) torvic::ThrowKerberos(ctx, rc, "resolve cache");
    cc.okToFree();
    renewed = RenewTgt(ctx, cc, &fresh);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  if (renewed)
    Krb5CredentialsCache::GetCCache()->writeUserCCache(ctx, "FILE:" + path, &fresh, uid,
                                                       st.st_gid);
  return renewed;
}

}  // namespace

bool Krb5CredentialsCache::cacheOwner(const std::string& ccname, uid_t* uid) {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = caches_.find(ccname);
  if (it == caches_.end()) return false;
  *uid = it->second;
  return true;
}

int renewKrb5Credentials(torvic::TorvicCache* /*cache*/, const std::string& /*server*/,
                         krb5_context ctx, const std::string& ccname) {
  Krb5CredentialsCache* mgr = Krb5CredentialsCache::GetCCache();
  std::set<std::string> names = mgr->knownCaches();
  if (!ccname.empty()) names.insert(ccname);
  int renewed = 0;
  for (const std::string& name : names) {
    try {
      std::string path = FilePath(name);
      if (!path.empty()) {
        uid_t uid = 0;
        bool known = mgr->cacheOwner("FILE:" + path, &uid);
        if (RenewFileCache(ctx, path, uid, !known)) ++renewed;
        continue;
      }
      KerberosCCache cc(ctx);
      krb5_error_code rc = krb5_cc_resolve(ctx, name.c_str(), &cc);
      if (rc != 0) torvic::ThrowKerberos(ctx, rc, "resolve cache");
      cc.okToFree();
      KerberosCredentials fresh(ctx);
      if (!RenewTgt(ctx, cc, &fresh)) continue;
      torvic::StoreCredentials(ctx, name, &fresh);
      ++renewed;
    } catch (const TORVICException& e) {
      ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "credential cache %s not renewed: %s",
                name.c_str(), e.what());
    }
  }
  // The machine's own credentials: a fresh ticket from the keytab. Its
  // failure is the caller's to handle (the old ticket stays in use).
  if (ccname.empty()) {
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(false, true);
    if (agent != nullptr) {
      agent->renewTicket();
      ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "machine credentials renewed");
      ++renewed;
    }
  }
  return renewed;
}

namespace {

// The credential of `cc` that is a TGT of its client's realm and has not
// ended, moved into `tgt`.
bool TakeLiveTgt(krb5_context ctx, krb5_ccache cc, krb5_creds* tgt) {
  KerberosPrincipal client(ctx);
  if (krb5_cc_get_principal(ctx, cc, &client) != 0) return false;
  client.okToFree(true);
  const krb5_data* realm = krb5_princ_realm(ctx, static_cast<krb5_principal>(client));
  KerberosPrincipal server(ctx);
  if (krb5_build_principal_ext(ctx, &server, realm->length, realm->data, KRB5_TGS_NAME_SIZE,
                               KRB5_TGS_NAME, realm->length, realm->data, 0) != 0)
    return false;
  server.okToFree(true);
  krb5_timestamp now = static_cast<krb5_timestamp>(zolt::Now());
  bool found = false;
  krb5_cc_cursor cur;
  if (krb5_cc_start_seq_get(ctx, cc, &cur) != 0) return false;
  krb5_creds c;
  while (!found && krb5_cc_next_cred(ctx, cc, &cur, &c) == 0) {
    if (krb5_principal_compare(ctx, c.server, server) &&
        krb5_principal_compare(ctx, c.client, client) && c.times.endtime > now) {
      *tgt = c;
      found = true;
    } else {
      krb5_free_cred_contents(ctx, &c);
    }
  }
  krb5_cc_end_seq_get(ctx, cc, &cur);
  return found;
}

}  // namespace

bool validTgt(krb5_context ctx, const std::string& ccname, krb5_creds* tgt) {
  std::string name = ccname;
  int fd = -1;
  std::string path = FilePath(ccname);
  if (Krb5CredentialsCache::CCTypeFromName(ccname) == Krb5CredentialsCache::CC_FILE) {
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return false;
    }
    name = torvic::CCacheNameOfOpenFile(fd);
  }
  bool found = false;
  krb5_ccache cc = nullptr;
  if (krb5_cc_resolve(ctx, name.c_str(), &cc) == 0) {
    found = TakeLiveTgt(ctx, cc, tgt);
    krb5_cc_close(ctx, cc);
  }
  if (fd >= 0) close(fd);
  return found;
}

void renewKrb5CredentialsByCCName(krb5_context ctx, const torvic::ADObject& user,
                                  const std::string& ccname, int option) {
  if (option != 0) Refuse(KRB5_CC_NOSUPP, "renewal option " + std::to_string(option) + " is not supported");
  std::string path = FilePath(ccname);
  if (!path.empty()) {
    if (!user.attributeExists(TORVIC_UID, true))
      Refuse(KRB5_FCC_PERM, "no uid for the owner of credential cache " + ccname);
    if (!RenewFileCache(ctx, path, user.getUInt(TORVIC_UID, 0), false))
      Refuse(KRB5_CC_NOTFOUND, "credential cache " + ccname + " has no TGT that can be renewed");
    return;
  }
  KerberosCCache cc(ctx);
  ResolveCCache(ctx, ccname, cc);
  KerberosCredentials fresh(ctx);
  if (!RenewTgt(ctx, cc, &fresh))
    Refuse(KRB5_CC_NOTFOUND, "credential cache " + ccname + " has no TGT that can be renewed");
  torvic::StoreCredentials(ctx, ccname, &fresh);
}

// Finding a command-line user's credential cache and its principal.

std::string Krb5CredentialsCache::GetUPN(const std::string& ccname) {
  if (ccname.empty()) return std::string();
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return std::string();
  std::string name;
  krb5_ccache cc = nullptr;
  if (krb5_cc_resolve(ctx, ccname.c_str(), &cc) == 0) {
    krb5_principal client = nullptr;
    if (krb5_cc_get_principal(ctx, cc, &client) == 0) {
      char* text = nullptr;
      if (krb5_unparse_name(ctx, client, &text) == 0) {
        name = text;
        krb5_free_unparsed_name(ctx, text);
      }
      krb5_free_principal(ctx, client);
    }
    krb5_cc_close(ctx, cc);
  }
  krb5_free_context(ctx);
  return name;
}

std::string Krb5CredentialsCache::findUserCCache(uid_t uid, bool) {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return std::string();
  std::string found;
  const char* def = krb5_cc_default_name(ctx);
  if (def != nullptr && !GetUPN(def).empty()) {
    found = def;
  } else {
    std::string own = genUserDefaultCCache(ctx, uid);
    if (!GetUPN(own).empty()) found = own;
  }
  krb5_free_context(ctx);
  return found;
}
