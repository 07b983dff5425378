// The "print" action: a local file or standard input sent as one job to a
// shared printer through the spooler's RPC interface on "\spoolss".
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>

#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/msrpc/gss_rpc_security.h"
#include "platform/libulmo/msrpc/spoolss.h"
#include "platform/libulmo/smb2/smb2_pipe.h"
#include "tools/directory/shareget/shareget.h"

namespace {

constexpr int kPipeTimeoutSeconds = 60;
// The pieces the job's data is sent in.
constexpr size_t kPrintChunk = 4096;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string HostName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

int printFile(Globals& opts) {
  if (opts.localFile.empty()) {
    showUsage();
    return 0;
  }
  if (opts.remoteFile.empty()) opts.remoteFile = "shareget-stdin-" + std::to_string(getpid());
  ShareLog(__func__, false, "SMB print file: localFile=%s, remoteFile=%s", opts.localFile.c_str(),
           opts.remoteFile.c_str());
  FILE* in = opts.localFile == "-" ? stdin : fopen(opts.localFile.c_str(), "rb");
  if (in == nullptr) {
    char text[512];
    snprintf(text, sizeof text, "Local file %s does not exist!", opts.localFile.c_str());
    throw torvic::SMBClientException(static_cast<int>(kStatusNotFound), text, "shareget", __LINE__,
                                     "torvic::SMBClientException");
  }
  struct Input {
    FILE* f;
    ~Input() {
      if (f != stdin) fclose(f);
    }
  } input{in};

  ShareLog(__func__, opts.verboseOutput, "Opening connection to spoolss pipe for printing ...... ");
  // The pipe's SMB session is anonymous; the RPC association is sealed
  // with the caller's Kerberos ticket, which the spooler acts as.
  const std::string spn = "host/" + opts.serverName + "@" + Upper(opts.targetDomain);
  auto rpc = std::make_unique<torvic::RpcConnection>(
      std::make_unique<torvic::Smb2PipeStream>(opts.serverName, "\\spoolss", kPipeTimeoutSeconds),
      std::make_unique<torvic::GssRpcSecurity>(opts.credCacheName, spn));
  torvic::Spoolss spoolss(std::move(rpc));

  const std::string user = Krb5CredentialsCache::GetUPN(opts.credCacheName);
  ShareLog(__func__, opts.verboseOutput, "OpenPrinterEx to printer %s as user %s",
           opts.shareName.c_str(), user.c_str());
  spoolss.openPrinterEx("\\\\" + opts.serverName + "\\" + opts.shareName, user, HostName(),
                        torvic::kPrinterAccessUse);
  const uint32_t jobId = spoolss.startDocPrinter(opts.remoteFile, torvic::RPC_PRINTER_DATA_RAW);
  ShareLog(__func__, opts.verboseOutput, "Created spool file: jobId-%d", static_cast<int>(jobId));
  std::string buf(kPrintChunk, '\0');
  for (;;) {
    const size_t n = fread(&buf[0], 1, buf.size(), in);
    if (n == 0) break;
    spoolss.writeAll2Printer(buf.substr(0, n));
  }
  if (ferror(in)) {
    char text[512];
    snprintf(text, sizeof text, "Cannot read %s", opts.localFile.c_str());
    throw torvic::SMBClientException(0, text, "shareget", __LINE__, "torvic::SMBClientException");
  }
  spoolss.endDocPrinter();
  ShareLog(__func__, opts.verboseOutput, "Successfully sent all print data.");
  spoolss.closePrinter();
  return 0;
}
