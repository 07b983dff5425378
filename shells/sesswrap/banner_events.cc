#include "shells/sesswrap/banner_events.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <list>
#include <vector>

#include "ravlo/audit_trail_proxy_libloader.h"
#include "shells/sesswrap/session_backend.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"
#include "zolt/getip.h"
#include "zolt/inet.h"
#include "zolt/zolt_string.h"

namespace swrap {

namespace {

// The blank-separated fields of `text`, empty ones included.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  zolt::StringSplit(' ', text, out);
  return out;
}

}  // namespace

int pumpBanner(int argc, char** argv, const std::string& given) {
  bool fromGiven = !given.empty();
  std::string banner = fromGiven ? given : (argc > 0 && argv[0] != nullptr ? argv[0] : "");
  banner += " ";
  for (int i = 1; i < argc; ++i) {
    banner += argv[i];
    banner += " ";
  }
  if (gGlobals.backend != nullptr) {
    gGlobals.backend->Write(BE_DATA, banner.data(), static_cast<unsigned>(banner.size()));
    gGlobals.backend->Flush();
    gGlobals.backend->Write(BE_DATA, "\r\n", 2);
  }
  SWLOG(DEBUG, "Banner = %s; argv[0] source = %s", banner.c_str(), fromGiven ? "given" : "argv[0]");
  return argc;
}

void SesswrapAuditTrail() {
  char parent[256];
  ::GetProcessName(parent, sizeof parent, static_cast<int>(getppid()));
  ravlo::SendAuditTrailEvent2(EVENT_CATEGORY, EVENT_WRAPPER, nullptr, nullptr, ravlo::AT_PARAM_UTF8STRING, parent,
                              ravlo::AT_PARAM_UTF8STRING, gGlobals.stdoutAttr.ttyName.c_str(), ravlo::AT_PARAM_END);
}

int getSshClientPort() {
  std::string port;
  const char* client = getenv("SSH_CLIENT");
  const char* connection = getenv("SSH_CONNECTION");
  std::vector<std::string> f;
  if (client != nullptr && (f = Fields(client)).size() == 3) {
    port = f[1];
  } else if (connection != nullptr && (f = Fields(connection)).size() == 4) {
    port = f[1];
  }
  return atoi(port.c_str());
}

std::string dnsNameToIpAddr(const std::string& name) {
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (res->ai_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  } else if (res->ai_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(res->ai_addr)->sin6_addr, text, sizeof text);
  }
  freeaddrinfo(res);
  return text;
}

bool isLocalIpAddr(const std::string& address) {
  if (address.empty()) return false;
  std::list<zolt::InterfaceDescription> ifs;
  try {
    zolt::GetIpAddresses(ifs, 0, false);
  } catch (const std::exception&) {
    return false;
  }
  for (const zolt::InterfaceDescription& i : ifs) {
    if (zolt::AddrToString(i.sockAddr) == address) return true;
  }
  return false;
}

bool isIpAddress(const std::string& text) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::string getShortUsername(const std::string& name) {
  if (name.empty()) return "";
  errno = 0;
  struct passwd* pw = getpwnam(name.c_str());
  if (pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  if (errno != 0) {
    SWLOG(DEBUG, "Failed to get the Unix short name of username %s - error (%s)", name.c_str(), strerror(errno));
  } else {
    SWLOG(DEBUG, "username %s is not found.", name.c_str());
  }
  return "";
}

}  // namespace swrap
