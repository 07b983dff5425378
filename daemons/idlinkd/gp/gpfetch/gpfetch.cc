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
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mirx/full_io.h"
#include "platform/libulmo/krb5/ccache_copy.h"
#include "platform/libulmo/smb2/gp_fetch_protocol.h"
#include "platform/libulmo/smb2/smbc_context.h"

namespace {

constexpr int kTimeoutMs = 30000;
constexpr size_t kChunk = 64 * 1024;

bool HostNameOk(const char* name) {
  if (*name == '\0' || *name == '-' || *name == '.') return false;
  for (const char* p = name; *p; ++p) {
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '-') return false;
  }
  return strlen(name) < 256;
}

bool WriteAll(const std::string& data) {
  return WriteFull(STDOUT_FILENO, data.data(), data.size()) == 0;
}

// The whole file, or the status of the failure.
uint32_t Fetch(SMBCCTX* ctx, const std::string& url, std::string* data) {
  SMBCFILE* file = smbc_getFunctionOpen(ctx)(ctx, url.c_str(), O_RDONLY, 0);
  if (file == nullptr) return torvic::SmbcStatus(errno);
  uint32_t status = torvic::NT_STATUS_OK;
  char buf[kChunk];
  for (;;) {
    ssize_t n = smbc_getFunctionRead(ctx)(ctx, file, buf, sizeof buf);
    if (n < 0) {
      status = torvic::SmbcStatus(errno);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !HostNameOk(argv[1])) {
    fprintf(stderr, "usage: gpfetch SERVER DOMAIN\n");
    return 2;
  }
  const std::string server = argv[1];
  const std::string domain = argv[2];
  const std::string principal = torvic::DefaultCCachePrincipal();
  if (principal.empty()) {
    // Every request is refused rather than tried without credentials.
    fprintf(stderr, "gpfetch: no Kerberos credentials in %s\n",
            getenv("KRB5CCNAME") ? getenv("KRB5CCNAME") : "the default cache");
  }
  SMBCCTX* ctx = principal.empty() ? nullptr : torvic::NewSmbcContext(domain, principal, kTimeoutMs);
  if (ctx == nullptr && !principal.empty()) {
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
                                             : Fetch(ctx, torvic::SmbcUrl(server, request.share, request.path), &data);
      ok = WriteAll(torvic::PutFetchReplyHeader(status, data.size()) + data);
    }
    if (used == in.size() && used > 0) ok = false;  // an invalid request ends the session
  }
  torvic::FreeSmbcContext(ctx);
  return ok ? 0 : 1;
}
