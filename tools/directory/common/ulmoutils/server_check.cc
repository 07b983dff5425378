#include "tools/directory/common/ulmoutils/server_check.h"

#include <stdio.h>

#include <memory>
#include <vector>

#include "mirx/safe_string.h"
#include "platform/libulmo/network_state.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {

int VerifyServer(const std::string& server, bool needGC, bool needWritable, bool refuseAddress,
                 const std::string& domain) {
  if (server.empty()) return SERVER_OK;
  if (refuseAddress) {
    bool address = true;
    for (char c : server) address = address && (IsDigitChar(static_cast<unsigned char>(c)) || c == '.');
    if (address) return SERVER_IS_ADDRESS;
  }
  try {
    NetworkState state;
    std::shared_ptr<const DCInfo> info = state.getDCInfo(server, true);
    if (!info || !info->good) return SERVER_UNREACHABLE;
    if (needGC && (info->flags & DS_GC_FLAG) == 0) return SERVER_NOT_GC;
    if (needWritable && (info->flags & DS_WRITABLE_FLAG) == 0) return SERVER_NOT_WRITABLE;
    if (!domain.empty() && zolt::upper(domain) != zolt::upper(info->domainName)) return SERVER_OTHER_DOMAIN;
  } catch (const TORVICException&) {
    return SERVER_UNREACHABLE;
  }
  return SERVER_OK;
}

bool ValidateServer(const LoggerPtr& logger, const std::string& server, bool needGC, bool needWritable,
                    bool refuseAddress, const std::string& domain) {
  int code = VerifyServer(server, needGC, needWritable, refuseAddress, domain);
  std::vector<std::string> lines;
  switch (code) {
    case SERVER_OK: return true;
    case SERVER_UNREACHABLE: lines = {"Server '" + server + "' is not reachable"}; break;
    case SERVER_NOT_GC: lines = {"Server '" + server + "' must be a global catalog server"}; break;
    case SERVER_NOT_WRITABLE: lines = {"Server '" + server + "' is not a writable server"}; break;
    case SERVER_IS_ADDRESS:
      lines = {"Server '" + server + "' appears to be an IP address", "Server must be a fully qualified DNS name",
               "For example, dc1.example.com"};
      break;
    default:
      lines = {"Server '" + server + "' does not host AD domain '" + domain, "Please select a server that does"};
      break;
  }
  for (const std::string& line : lines) {
    TORVIC_LOG(logger, Logger::DEBUG, "%s", line.c_str());
    fprintf(stderr, "%s\n", line.c_str());
  }
  return false;
}

}  // namespace torvic
