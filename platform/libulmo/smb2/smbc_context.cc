#include "platform/libulmo/smb2/smbc_context.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/libulmo/smb2/gp_fetch_protocol.h"

namespace torvic {

namespace {

const char kClientConf[] =
    "[global]\n"
    "\tclient min protocol = SMB2_02\n"
    "\tclient signing = required\n"
    "\tclient ipc signing = required\n"
    "\tclient use kerberos = required\n"
    "\tclient lanman auth = no\n"
    "\tclient plaintext auth = no\n"
    "\tclient ntlmv2 auth = yes\n";

struct SmbcCreds {
  std::string domain;
  std::string principal;
};

void Auth(SMBCCTX* ctx, const char*, const char*, char* workgroup, int wgLen, char* user,
          int userLen, char* password, int pwLen) {
  // The cache's own client, without a password: an empty name would make
  // libsmbclient log on anonymously.
  const auto* creds = static_cast<const SmbcCreds*>(smbc_getOptionUserData(ctx));
  snprintf(workgroup, static_cast<size_t>(wgLen), "%s", creds->domain.c_str());
  snprintf(user, static_cast<size_t>(userLen), "%s", creds->principal.c_str());
  if (pwLen > 0) password[0] = '\0';
}

}  // namespace

SMBCCTX* NewSmbcContext(const std::string& domain, const std::string& principal, int timeoutMs) {
  SMBCCTX* ctx = smbc_new_context();
  if (ctx == nullptr) return nullptr;
  int conf = memfd_create("smbc.conf", MFD_CLOEXEC);
  if (conf < 0 || write(conf, kClientConf, sizeof kClientConf - 1) !=
                      static_cast<ssize_t>(sizeof kClientConf - 1)) {
    const int err = conf < 0 ? errno : EIO;
    if (conf >= 0) close(conf);
    smbc_free_context(ctx, 1);
    errno = err;
    return nullptr;
  }
  const std::string confPath = "/proc/self/fd/" + std::to_string(conf);
  const int rc = smbc_setConfiguration(ctx, confPath.c_str());
  close(conf);
  if (rc != 0) {
    smbc_free_context(ctx, 1);
    errno = EINVAL;
    return nullptr;
  }
  smbc_setDebug(ctx, 0);
  smbc_setOptionDebugToStderr(ctx, 1);
  smbc_setOptionUseKerberos(ctx, 1);
  smbc_setOptionFallbackAfterKerberos(ctx, 0);
  smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
  smbc_setOptionUseCCache(ctx, 0);
  smbc_setTimeout(ctx, timeoutMs);
  smbc_setOptionUserData(ctx, new SmbcCreds{domain, principal});
  smbc_setFunctionAuthDataWithContext(ctx, Auth);
  if (smbc_init_context(ctx) == nullptr) {
    const int err = errno;
    FreeSmbcContext(ctx);
    errno = err;
    return nullptr;
  }
  return ctx;
}

void FreeSmbcContext(SMBCCTX* ctx) {
  if (ctx == nullptr) return;
  delete static_cast<SmbcCreds*>(smbc_getOptionUserData(ctx));
  smbc_setOptionUserData(ctx, nullptr);
  smbc_free_context(ctx, 1);
}

std::string SmbcUrl(const std::string& server, const std::string& share, const std::string& path) {
  std::string url = "smb://" + server + "/";
  auto add = [&url](const std::string& part, bool slashes) {
    for (unsigned char c : part) {
      if (slashes && c == '\\') {
        url += '/';
      } else if (isalnum(c) || c == '.' || c == '_' || c == '-' || c == '~') {
        url += static_cast<char>(c);
      } else {
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", c);
        url += hex;
      }
    }
  };
  add(share, false);
  url += '/';
  add(path, true);
  return url;
}

uint32_t SmbcStatus(int err) {
  switch (err) {
    case ENOENT: return NT_STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR: return NT_STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return NT_STATUS_ACCESS_DENIED;
    case EINVAL: return NT_STATUS_OBJECT_NAME_INVALID;
    case ENODEV:
    case ENXIO: return NT_STATUS_BAD_NETWORK_NAME;
    case ETIMEDOUT: return NT_STATUS_IO_TIMEOUT;
    case ECONNREFUSED: return NT_STATUS_CONNECTION_REFUSED;
    case EFBIG: return NT_STATUS_FILE_TOO_LARGE;
    case EEXIST: return NT_STATUS_OBJECT_NAME_COLLISION;
    case ENOTEMPTY: return NT_STATUS_DIRECTORY_NOT_EMPTY;
    case EISDIR: return NT_STATUS_FILE_IS_A_DIRECTORY;
    default: return NT_STATUS_UNSUCCESSFUL;
  }
}

}  // namespace torvic
