#include "platform/libulmo/krb5/user_keytab.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "mirx/full_io.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/file_util.h"

const char* const USER_KEYTAB_DIR = torvic::USER_KEYTABS_DIR;

namespace {

const char kLogger[] = "ulmo.krb5.keytab";
const char kSuffix[] = ".keytab";
const size_t kSuffixLen = sizeof kSuffix - 1;

bool FileSafeName(const std::string& user) {
  if (user.empty() || user[0] == '.' || user.size() > 200) return false;
  for (char c : user) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              strchr("._-@$", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool IsInInfiniteRenewalList(const std::string& user) {
  auto list = torvic::Props().getValueList(torvic::PN::KRB5_INFINITE_RENEWAL_USERS, "");
  if (!list || user.empty()) return false;
  for (const std::string& u : *list) {
    if (strcasecmp(u.c_str(), user.c_str()) == 0) return true;
  }
  return false;
}

std::string InfiniteRenewalUserKeytabPath(const std::string& user) {
  if (!FileSafeName(user)) return std::string();
  return std::string(USER_KEYTAB_DIR) + "/" + user + kSuffix;
}

namespace {

[[noreturn]] void IoFailure(const std::string& text) {
  throw BaseException(BE_IO_ERROR, text.c_str(), __FILE__, __LINE__, "BaseException");
}

// The principal's key of `password` as the KDC would check it.
void PasswordKey(krb5_context ctx, krb5_principal principal, torvic::SecretView password,
                 krb5_keyblock* key) {
  krb5_enctype enctype = 0;
  krb5_data salt = {KV5M_DATA, 0, nullptr};
  krb5_data params = {KV5M_DATA, 0, nullptr};
  krb5_error_code rc = krb5_get_etype_info(ctx, principal, nullptr, &enctype, &salt, &params);
  if (rc != 0) torvic::ThrowKerberos(ctx, rc, "asking the KDC for the salt");
  krb5_data pw;
  pw.magic = KV5M_DATA;
  pw.data = const_cast<char*>(password.data());
  pw.length = static_cast<unsigned int>(password.size());
  rc = krb5_c_string_to_key_with_params(ctx, enctype, &pw, &salt, &params, key);
  krb5_free_data_contents(ctx, &salt);
  krb5_free_data_contents(ctx, &params);
  if (rc != 0) torvic::ThrowKerberos(ctx, rc, "making the key");
}

}  // namespace

void WriteInfiniteRenewalUserKeytab(krb5_context ctx, const std::string& user,
                                    torvic::SecretView password) {
  std::string path = InfiniteRenewalUserKeytabPath(user);
  if (path.empty()) IoFailure("no keytab name for user '" + user + "'");
  krb5_principal principal = nullptr;
  krb5_error_code rc = krb5_parse_name(ctx, user.c_str(), &principal);
  if (rc != 0) torvic::ThrowKerberos(ctx, rc, "parsing the user's name");
  krb5_keytab_entry entry;
  memset(&entry, 0, sizeof entry);
  try {
    PasswordKey(ctx, principal, password, &entry.key);
  } catch (...) {
    krb5_free_principal(ctx, principal);
    throw;
  }
  entry.principal = principal;
  entry.vno = 1;
  if (mkdir(USER_KEYTAB_DIR, 0700) != 0 && errno != EEXIST) {
    int err = errno;
    krb5_free_keytab_entry_contents(ctx, &entry);
    IoFailure(std::string("cannot make ") + USER_KEYTAB_DIR + ": " + strerror(err));
  }
  FileReplaceOptions options;
  options.mode = 0600;
  options.uid = 0;
  options.gid = 0;
  options.keepExisting = false;
  krb5_error_code added = 0;
  auto write = [&](int fd) {
    // The file format's version (0x0502) first; the library appends the
    // entry through the descriptor's own name.
    const unsigned char header[2] = {0x05, 0x02};
    if (WriteFull(fd, header, sizeof header) != 0) return -1;
    krb5_keytab kt = nullptr;
    std::string name = std::string("WRFILE:") + torvic::PROC_SELF_FD_DIR + std::to_string(fd);
    added = krb5_kt_resolve(ctx, name.c_str(), &kt);
    if (added == 0) added = krb5_kt_add_entry(ctx, kt, &entry);
    if (kt != nullptr) krb5_kt_close(ctx, kt);
    if (added != 0) errno = EIO;
    return added == 0 ? 0 : -1;
  };
  int replaced = ReplaceFile(path, write, options);
  int err = errno;
  krb5_free_keytab_entry_contents(ctx, &entry);
  if (added != 0) torvic::ThrowKerberos(ctx, added, "writing the user's keytab");
  if (replaced != 0) IoFailure("cannot write " + path + ": " + strerror(err));
}

int CleanUnusedInfiniteRenewalUserKeytab() {
  int dirfd = open(USER_KEYTAB_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) {
    if (errno == ENOENT) return 0;
    std::string text = std::string("cannot open ") + USER_KEYTAB_DIR + ": " + strerror(errno);
    throw BaseException(BE_IO_ERROR, text.c_str(), __FILE__, __LINE__, "BaseException");
  }
  std::vector<std::string> names;
  int listfd = dup(dirfd);
  DIR* d = listfd >= 0 ? fdopendir(listfd) : nullptr;
  if (d == nullptr) {
    int err = errno;
    if (listfd >= 0) close(listfd);
    close(dirfd);
    std::string text = std::string("cannot read ") + USER_KEYTAB_DIR + ": " + strerror(err);
    throw BaseException(BE_IO_ERROR, text.c_str(), __FILE__, __LINE__, "BaseException");
  }
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > kSuffixLen && n.compare(n.size() - kSuffixLen, kSuffixLen, kSuffix) == 0)
      names.push_back(n);
  }
  closedir(d);
  int removed = 0;
  for (const std::string& n : names) {
    std::string user = n.substr(0, n.size() - kSuffixLen);
    if (FileSafeName(user) && IsInInfiniteRenewalList(user)) continue;
    struct stat st;
    if (fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
      ZOLT_LOGN(kLogger, zolt::Logger::WARN,
                "%s/%s is not a user keytab file of this system, left alone", USER_KEYTAB_DIR,
                n.c_str());
      continue;
    }
    if (unlinkat(dirfd, n.c_str(), 0) != 0) {
      ZOLT_LOGN(kLogger, zolt::Logger::WARN, "cannot remove unused user keytab %s/%s: %s",
                USER_KEYTAB_DIR, n.c_str(), strerror(errno));
      continue;
    }
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "removed unused user keytab %s/%s", USER_KEYTAB_DIR,
              n.c_str());
    ++removed;
  }
  close(dirfd);
  return removed;
}
