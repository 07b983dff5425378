#include "ravlo/login_records.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <vector>

#include "lib/client_common/client_properties.h"
#include "ravlo/config_status.h"
#include "ravlo/host_paths.h"
#include "ravlo/shell_inventory.h"
#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/osutil.h"

namespace ravlo {

namespace {

const size_t kDevPrefix = 5;  // "/dev/"
const char kDigits62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Copies `text` into a fixed utmpx field, NUL-padded, at most `max` bytes.
void SetField(char* field, size_t size, const std::string& text, size_t max) {
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(text.size(), std::min(max, size)));
}

std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool Live(const struct utmpx* r) {
  return r->ut_type == LOGIN_PROCESS || r->ut_type == USER_PROCESS;
}

bool FindLive(const std::string& line, struct utmpx* out) {
  setutxent();
  while (struct utmpx* r = getutxent()) {
    if (Live(r) && Field(r->ut_line, sizeof r->ut_line) == line) {
      *out = *r;
      return true;
    }
  }
  return false;
}

bool RemoveQVMRecord(struct utmpx& record) {
  zolt::Lock lock(zolt::gUTMPMutex);
  bool ok = false;
  setutxent();
  while (struct utmpx* r = getutxent()) {
    if (r->ut_pid == record.ut_pid && r->ut_id[0] != '$' && r->ut_type != DEAD_PROCESS) {
      struct utmpx dead = *r;
      dead.ut_type = DEAD_PROCESS;
      memset(dead.ut_line, 0, sizeof dead.ut_line);
      memset(dead.ut_user, 0, sizeof dead.ut_user);
      memset(&dead.ut_tv, 0, sizeof dead.ut_tv);
      memset(dead.ut_host, 0, sizeof dead.ut_host);
      setutxent();
      ok = pututxline(&dead) != nullptr;
      break;
    }
  }
  endutxent();
  return ok;
}

bool ParseIPv4(const std::string& text, struct in_addr* a) {
  return inet_pton(AF_INET, text.c_str(), a) == 1;
}

void FillFromLookup(std::string& host, std::string& address) {
  if (host.empty() && !address.empty()) {
    struct in_addr a;
    if (!ParseIPv4(address, &a)) return;
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr = a;
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<struct sockaddr*>(&sin), sizeof sin, name, sizeof name,
                    nullptr, 0, NI_NAMEREQD) == 0)
      host = name;
  } else if (address.empty() && !host.empty()) {
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
      char text[INET_ADDRSTRLEN];
      const auto* sin = reinterpret_cast<const struct sockaddr_in*>(res->ai_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) address = text;
    }
    if (res) freeaddrinfo(res);
  }
}

std::string BeforeBlank(const char* v) {
  if (!v) return std::string();
  const char* b = strchr(v, ' ');
  return b ? std::string(v, b - v) : std::string();
}

}  // namespace

std::string SessionRecordId(const std::string& pty) {
  std::string id = "$";
  const std::string pts = "/dev/pts/";
  std::string num = pty.compare(0, pts.size(), pts) == 0 ? pty.substr(pts.size()) : "";
  bool numeric = !num.empty() && num.size() <= 9 &&
                 num.find_first_not_of("0123456789") == std::string::npos;
  if (numeric && num.size() <= 3) {
    id += num;
  } else if (numeric) {
    // 1000 and above: a letter first, so no decimal identifier can match.
    unsigned long n = strtoul(num.c_str(), nullptr, 10) - 1000;
    unsigned long capacity = 52UL * 62 * 62;
    n %= capacity;
    id += kDigits62[10 + n / (62 * 62)];
    id += kDigits62[(n / 62) % 62];
    id += kDigits62[n % 62];
  } else if (pty.size() > 9) {
    id += pty.substr(9, 3);
  }
  id.resize(4, '\0');
  return id;
}

void GetUsersRemoteInfo(std::string& host, std::string& address) {
  GetUsersRemoteInfo(host, address, nullptr);
}

void GetUsersRemoteInfo(std::string& host, std::string& address, bool* fromEnvironment) {
  host.clear();
  address.clear();
  if (fromEnvironment) *fromEnvironment = false;
  const char* tty = ttyname(STDIN_FILENO);
  if (tty) {
    std::string full = tty, last = base(full);
    pid_t pid = getpid(), sid = getsid(0);
    zolt::Lock lock(zolt::gUTMPMutex);
    setutxent();
    while (struct utmpx* r = getutxent()) {
      if (!Live(r)) continue;
      std::string line = Field(r->ut_line, sizeof r->ut_line);
      bool mine = line == last || line == "pts/" + last || line == full || r->ut_pid == pid ||
                  r->ut_session == sid;
      if (!mine) continue;
      std::string h = Field(r->ut_host, sizeof r->ut_host);
      if (!h.empty()) {
        host = h;
        break;
      }
    }
    endutxent();
  }
  if (host.empty()) {
    // The peer of a network connection on standard input cannot be set by the user.
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN];
    if (getpeername(STDIN_FILENO, reinterpret_cast<struct sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
      address = text;
  }
  if (host.empty() && address.empty()) {
    address = BeforeBlank(getenv("SSH_CLIENT"));
    if (address.empty()) address = BeforeBlank(getenv("SSH_CONNECTION"));
    if (const char* rh = getenv("REMOTEHOST")) host = rh;
    if (host.empty() && address.empty())
      if (const char* d = getenv("DISPLAY")) host = d;
    if (fromEnvironment) *fromEnvironment = !host.empty() || !address.empty();
  }
  FillFromLookup(host, address);
}

bool AddIntoUtmp(const std::string& terminal, const std::string& pty) {
  if (terminal.size() <= 8 || pty.size() <= 8) return false;
  struct utmpx found;
  {
    zolt::Lock lock(zolt::gUTMPMutex);
    if (!FindLive(terminal.substr(kDevPrefix, 31), &found)) {
      endutxent();
      return false;
    }
    struct utmpx moved = found;
    SetField(moved.ut_line, sizeof moved.ut_line, pty.substr(kDevPrefix), 31);
    std::string id = SessionRecordId(pty);
    memcpy(moved.ut_id, id.data(), std::min(id.size(), sizeof moved.ut_id));
    setutxent();
    bool written = pututxline(&moved) != nullptr;
    endutxent();
    if (!written) return false;
  }
  return RemoveQVMRecord(found);
}

bool RemoveFromUtmp(const std::string& pty) {
  if (pty.size() <= 8) return false;
  std::string line = pty.substr(kDevPrefix);
  size_t dollar = line.find('$');
  if (dollar != std::string::npos) line[dollar] = '/';
  line = line.substr(0, 31);
  zolt::Lock lock(zolt::gUTMPMutex);
  struct utmpx r;
  bool ok = true;
  if (FindLive(line, &r)) {
    r.ut_type = DEAD_PROCESS;
    memset(r.ut_line, 0, sizeof r.ut_line);
    memset(r.ut_user, 0, sizeof r.ut_user);
    memset(&r.ut_tv, 0, sizeof r.ut_tv);
    setutxent();
    ok = pututxline(&r) != nullptr;
  }
  endutxent();
  return ok;
}

bool IsAlwaysAllowedUser(const std::string& user) {
  if (user.empty()) return false;
  zolt::LoggerPtr lg = zolt::getLogger("util.properties");
  CProperties* props = nullptr;
  newPropsFromFile(&props, CONF_FILE, 0, 0);
  if (!props && (newProps(&props, 0, 0) != 0 || !props)) return false;
  int status = 0;
  bool allowed = props->isStringInPropertyList(props, ALWAYS_ALLOWED_KEY, user.c_str(), "root",
                                               &status) != 0;
  if (status != 0)
    ZOLT_LOG(lg, zolt::Logger::INFO, "%s", ConfigStatusText(status, ALWAYS_ALLOWED_KEY).c_str());
  destroyProps(props);
  return allowed;
}

bool IsIdlinkdAlive() {
  FILE* f = fopen(IDLINKD_PID_FILE, "r");
  if (!f) return false;
  long pid = 0;
  int n = fscanf(f, "%ld", &pid);
  fclose(f);
  if (n != 1 || pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace ravlo
