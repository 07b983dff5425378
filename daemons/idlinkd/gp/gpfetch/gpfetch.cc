// gpfetch SERVER DOMAIN: fetches group policy files from SMB shares of one
// server for the daemon, over one SMB session, with the Kerberos
// credentials of the cache that KRB5CCNAME names (the daemon hands the
// helper an exact environment). Requests come on standard input, replies go
// to standard output (platform/libulmo/gp_fetch_protocol.h); it ends when
// standard input ends.
//
// Only Kerberos is used (no NTLM, guest or anonymous fall-back), on SMB 2 or
// later with signing required. libsmbclient reports failures as errno
// values; they are answered as the NT status each stands for.
#include <errno.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mirx/full_io.h"
#include "platform/libulmo/krb5/ccache_copy.h"
#include "platform/libulmo/smb2/gp_fetch_protocol.h"

namespace {

// Settings no system or user smb.conf may loosen.
const char kClientConf[] =
    "[global]\n"
    "\tclient min protocol = SMB2_02\n"
    "\tclient signing = required\n"
    "\tclient ipc signing = required\n"
    "\tclient use kerberos = required\n"
    "\tclient lanman auth = no\n"
    "\tclient plaintext auth = no\n"
    "\tclient ntlmv2 auth = yes\n";
constexpr int kTimeoutMs = 30000;
constexpr size_t kChunk = 64 * 1024;

std::string gDomain;
std::string gPrincipal;

void Auth(SMBCCTX*, const char*, const char*, char* workgroup, int wgLen, char* user,
          int userLen, char* password, int pwLen) {
  // The cache's own client, without a password: an empty name would make
  // libsmbclient log on anonymously.
  snprintf(workgroup, static_cast<size_t>(wgLen), "%s", gDomain.c_str());
  snprintf(user, static_cast<size_t>(userLen), "%s", gPrincipal.c_str());
  if (pwLen > 0) password[0] = '\0';
}

bool HostNameOk(const char* name) {
  if (*name == '\0' || *name == '-' || *name == '.') return false;
  for (const char* p = name; *p; ++p) {
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '-') return false;
  }
  return strlen(name) < 256;
}

// smb://server/share/path, "\" as "/", every other byte outside the
// unreserved set percent-encoded (libsmbclient decodes each component).
std::string Url(const std::string& server, const std::string& share, const std::string& path) {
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

uint32_t StatusOf(int err) {
  switch (err) {
    case ENOENT: return torvic::NT_STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR: return torvic::NT_STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return torvic::NT_STATUS_ACCESS_DENIED;
    case EINVAL: return torvic::NT_STATUS_OBJECT_NAME_INVALID;
    case ENODEV:
    case ENXIO: return torvic::NT_STATUS_BAD_NETWORK_NAME;
    case ETIMEDOUT: return torvic::NT_STATUS_IO_TIMEOUT;
    case ECONNREFUSED: return torvic::NT_STATUS_CONNECTION_REFUSED;
    case EFBIG: return torvic::NT_STATUS_FILE_TOO_LARGE;
    default: return torvic::NT_STATUS_UNSUCCESSFUL;
  }
}

bool WriteAll(const std::string& data) {
  return WriteFull(STDOUT_FILENO, data.data(), data.size()) == 0;
}

// The whole file, or the status of the failure.
uint32_t Fetch(SMBCCTX* ctx, const std::string& url, std::string* data) {
  SMBCFILE* file = smbc_getFunctionOpen(ctx)(ctx, url.c_str(), O_RDONLY, 0);
  if (file == nullptr) return StatusOf(errno);
  uint32_t status = torvic::NT_STATUS_OK;
  char buf[kChunk];
  for (;;) {
    ssize_t n = smbc_getFunctionRead(ctx)(ctx, file, buf, sizeof buf);
    if (n < 0) {
      status = StatusOf(errno);
      break;
    }
    if (n == 0) break;
    if (data->size() + static_cast<size_t>(n) > torvic::kMaxFetchSize) {
      status = torvic::NT_STATUS_FILE_TOO_LARGE;
      break;
    }
    data->append(buf, static_cast<size_t>(n));
  }
  smbc_getFunctionClose(ctx)(ctx, file);
  if (status != torvic::NT_STATUS_OK) data->clear();
  return status;
}

SMBCCTX* NewContext() {
  SMBCCTX* ctx = smbc_new_context();
  if (ctx == nullptr) return nullptr;
  // A private configuration through a memory file: nothing on disk to trust.
  int conf = memfd_create("gpfetch.conf", MFD_CLOEXEC);
  if (conf < 0 || write(conf, kClientConf, sizeof kClientConf - 1) !=
                      static_cast<ssize_t>(sizeof kClientConf - 1)) {
    return nullptr;
  }
  const std::string confPath = "/proc/self/fd/" + std::to_string(conf);
  if (smbc_setConfiguration(ctx, confPath.c_str()) != 0) return nullptr;
  close(conf);
  smbc_setDebug(ctx, 0);
  smbc_setOptionDebugToStderr(ctx, 1);
  smbc_setOptionUseKerberos(ctx, 1);
  smbc_setOptionFallbackAfterKerberos(ctx, 0);
  smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
  smbc_setOptionUseCCache(ctx, 0);
  smbc_setTimeout(ctx, kTimeoutMs);
  smbc_setFunctionAuthDataWithContext(ctx, Auth);
  if (smbc_init_context(ctx) == nullptr) {
    smbc_free_context(ctx, 1);
    return nullptr;
  }
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !HostNameOk(argv[1])) {
    fprintf(stderr, "usage: gpfetch SERVER DOMAIN\n");
    return 2;
  }
  const std::string server = argv[1];
  gDomain = argv[2];
  gPrincipal = torvic::DefaultCCachePrincipal();
  if (gPrincipal.empty()) {
    // Every request is refused rather than tried without credentials.
    fprintf(stderr, "gpfetch: no Kerberos credentials in %s\n",
            getenv("KRB5CCNAME") ? getenv("KRB5CCNAME") : "the default cache");
  }
  SMBCCTX* ctx = gPrincipal.empty() ? nullptr : NewContext();
  if (ctx == nullptr && !gPrincipal.empty()) {
    fprintf(stderr, "gpfetch: cannot set up the SMB client: %s\n", strerror(errno));
    return 1;
  }
  std::string in;
  char buf[8192];
  bool ok = true;
  while (ok) {
    ssize_t n = ReadSome(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    torvic::FetchRequest request;
    size_t used = 0;
    while (ok && torvic::GetFetchRequest(in, &request, &used)) {
      in.erase(0, used);
      std::string data;
      const uint32_t status = ctx == nullptr ? torvic::NT_STATUS_LOGON_FAILURE
                                             : Fetch(ctx, Url(server, request.share, request.path), &data);
      ok = WriteAll(torvic::PutFetchReplyHeader(status, data.size()) + data);
    }
    if (used == in.size() && used > 0) ok = false;  // an invalid request ends the session
  }
  if (ctx != nullptr) smbc_free_context(ctx, 1);
  return ok ? 0 : 1;
}
