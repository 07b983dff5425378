#include "platform/libulmo/dns/ns_looker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/libmirx/logger.h"
#include "zolt/zolt_string.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr DnsType kA = 1, kCName = 5, kPtr = 12, kNs = 2;

LoggerPtr Log() { return getLogger("ulmo.dns"); }

// Servers that answered a probe in this process: the server search does
// not ask them again.
std::mutex gAliveMutex;
std::set<std::string> gAlive;

typedef std::chrono::steady_clock Clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ms = MsLeft(deadline);
    if (ms == 0) return false;
    const int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool SendAll(int fd, const unsigned char* p, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool RecvAll(int fd, unsigned char* p, size_t n, Clock::time_point deadline, bool* closed = nullptr) {
  while (n > 0) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    const ssize_t r = recv(fd, p, n, 0);
    if (r == 0) {
      if (closed) *closed = true;
      return false;
    }
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

NSLooker::NSLooker(const std::string& server, unsigned int timeout, int tries, bool tcp)
    : server_(server), timeout_(timeout == 0 ? 1 : timeout), tries_(tries < 1 ? 1 : tries) {
  if (!tcp) TORVIC_THROW(torvic::BSDSocketsException, EPROTONOSUPPORT, "DNS over UDP is not supported");
  in_addr a;
  if (inet_pton(AF_INET, server_.c_str(), &a) != 1) {
    TORVIC_THROW(torvic::BSDSocketsException, EINVAL, "not an IPv4 address: %s", server_.c_str());
  }
}

NSLooker::~NSLooker() { closeConnection(); }

void NSLooker::closeConnection() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void NSLooker::openConnection() {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(53);
  inet_pton(AF_INET, server_.c_str(), &sa.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) TORVIC_THROW_ERRNO(torvic::BSDSocketsException, errno, "socket");
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_);
  int err = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    err = errno;
    if (err == EINPROGRESS) {
      if (!WaitFor(fd, POLLOUT, deadline)) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
      }
    }
  }
  if (err != 0) {
    close(fd);
    TORVIC_THROW_ERRNO(torvic::BSDSocketsException, err, "connect to DNS server %s", server_.c_str());
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
}

DnsMessagePtr NSLooker::exchangeOnce(const NetBuf& wire, uint16_t id) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_);
  closedByPeer_ = false;
  // Length and message in one write: two small writes would meet Nagle's
  // algorithm and the server's delayed acknowledgement (40 ms a message).
  std::string out;
  out.reserve(wire.getSize() + 2);
  out.push_back(static_cast<char>(wire.getSize() >> 8));
  out.push_back(static_cast<char>(wire.getSize() & 0xff));
  out.append(reinterpret_cast<const char*>(wire.getBuf()), wire.getSize());
  unsigned char len[2];
  if (!SendAll(fd_, reinterpret_cast<const unsigned char*>(out.data()), out.size(), deadline)) {
    closedByPeer_ = true;
    closeConnection();
    return nullptr;
  }
  if (!RecvAll(fd_, len, 2, deadline, &closedByPeer_)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "no answer from DNS server %s", server_.c_str());
    closeConnection();
    return nullptr;
  }
  const size_t size = (static_cast<size_t>(len[0]) << 8) | len[1];
  auto raw = std::make_shared<NetBuf>();
  std::string bytes(size, '\0');
  if (!RecvAll(fd_, reinterpret_cast<unsigned char*>(&bytes[0]), size, deadline)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "truncated answer from DNS server %s", server_.c_str());
    closeConnection();
    return nullptr;
  }
  raw->putBytes(bytes.data(), bytes.size());
  DnsMessagePtr answer;
  try {
    answer = std::make_shared<DnsMessage>(raw);
  } catch (const NetBufException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "bad answer from DNS server %s: %s", server_.c_str(), e.what());
    closeConnection();
    return nullptr;
  }
  if (answer->getId() != id || !answer->isResponse()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "answer from DNS server %s does not match the request", server_.c_str());
    closeConnection();
    return nullptr;
  }
  return answer;
}

DnsMessagePtr NSLooker::exchange(const DnsMessage& request) {
  std::shared_ptr<NetBuf> wire = request.getRequest();
  if (wire->getSize() > 0xffff) TORVIC_THROW(torvic::NetBufException, 3, "DNS message too long");
  for (int attempt = 0; attempt < tries_; ++attempt) {
    const bool kept = fd_ >= 0;
    if (!kept) openConnection();
    DnsMessagePtr answer = exchangeOnce(*wire, request.getId());
    if (answer) return answer;
    // A kept connection that the server closed meanwhile is opened again
    // once; a server that stays silent is not asked twice.
    if (kept && closedByPeer_) {
      openConnection();
      answer = exchangeOnce(*wire, request.getId());
      if (answer) return answer;
    }
  }
  return nullptr;
}

HostEntryPtr NSLooker::lookup(const std::string& name, bool recurse) {
  DnsMessage q;
  q.init(DnsMessage::OPCODE_QUERY, recurse ? DnsMessage::RECURSION_DESIRED : 0);
  q.addQuery(name, kA, 1);
  DnsMessagePtr answer = exchange(q);
  if (!answer || answer->getRCode() != 0) return nullptr;
  auto entry = std::make_shared<HostEntry>();
  std::string canonical = zolt::lower(name);
  while (!canonical.empty() && canonical.back() == '.') canonical.pop_back();
  // Follow the aliases in the answer (bounded by the answer's size).
  for (size_t hops = 0; hops <= answer->getAnswers().size(); ++hops) {
    bool moved = false;
    for (const DnsRecordPtr& r : answer->getAnswers()) {
      if (r->type == kCName && zolt::lower(r->name) == canonical) {
        NetBuf data = r->data;
        data.rewind();
        canonical = zolt::lower(GetDnsName(data, answer->getMessageBuffer().get(), 0));
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  entry->name = canonical;
  for (const DnsRecordPtr& r : answer->getAnswers()) {
    std::string owner;
    NetAddr addr;
    if (zolt::lower(r->name) == canonical && DnsMessage::toHostRecord(*r, owner, addr)) {
      entry->addrs.push_back(addr.toString());
    }
  }
  if (entry->addrs.empty()) return nullptr;
  return entry;
}

HostEntryPtr NSLooker::reverse(in_addr addr, bool recurse) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
  std::ostringstream name;
  name << int(b[3]) << '.' << int(b[2]) << '.' << int(b[1]) << '.' << int(b[0]) << ".in-addr.arpa";
  DnsMessage q;
  q.init(DnsMessage::OPCODE_QUERY, recurse ? DnsMessage::RECURSION_DESIRED : 0);
  q.addQuery(name.str(), kPtr, 1);
  DnsMessagePtr answer = exchange(q);
  if (!answer || answer->getRCode() != 0) return nullptr;
  for (const DnsRecordPtr& r : answer->getAnswers()) {
    if (r->type != kPtr) continue;
    NetBuf data = r->data;
    data.rewind();
    auto entry = std::make_shared<HostEntry>();
    entry->name = GetDnsName(data, answer->getMessageBuffer().get(), 0);
    entry->addrs.push_back(NetAddr(addr.s_addr).toString());
    return entry;
  }
  return nullptr;
}

HostEntryPtr NSLookerFindHost(const std::string& name, bool canonical, bool /*tcp*/) {
  in_addr a;
  if (inet_pton(AF_INET, name.c_str(), &a) == 1) {
    auto e = std::make_shared<HostEntry>();
    e->name = name;
    e->addrs.push_back(name);
    return e;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (canonical) hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return nullptr;
  auto e = std::make_shared<HostEntry>();
  e->name = (res && res->ai_canonname) ? res->ai_canonname : name;
  for (addrinfo* p = res; p; p = p->ai_next) {
    const std::string text = NetAddr(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr).toString();
    bool seen = false;
    for (const std::string& x : e->addrs) seen = seen || x == text;
    if (!seen) e->addrs.push_back(text);
  }
  freeaddrinfo(res);
  if (e->addrs.empty()) return nullptr;
  return e;
}

bool IsDnsServerAlive(const std::string& server, unsigned int timeout, bool tcp) {
  try {
    NSLooker looker(server, timeout, 1, tcp);
    DnsMessage q;
    q.init(DnsMessage::OPCODE_QUERY, 0);
    q.addQuery("", kNs, 1);
    if (!looker.exchange(q)) return false;
    std::lock_guard<std::mutex> l(gAliveMutex);
    gAlive.insert(server);
    return true;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "DNS server %s does not answer: %s", server.c_str(), e.what());
    return false;
  }
}

std::list<std::string> ConfiguredDnsServers(const std::string& resolvConf) {
  std::list<std::string> out;
  auto setting = Props(false, false).getValueList(PN::DNS_SERVERS, "");
  if (setting) {
    for (const std::string& s : *setting) {
      if (!s.empty()) out.push_back(s);
    }
  }
  if (!out.empty()) return out;
  std::ifstream in(resolvConf);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key == "nameserver") out.push_back(value);
  }
  return out;
}

std::string FindGoodDnsServer(bool tcp) {
  for (const std::string& s : ConfiguredDnsServers()) {
    HostEntryPtr e = NSLookerFindHost(s, false, tcp);
    if (!e) continue;
    const std::string& addr = e->addrs.front();
    {
      std::lock_guard<std::mutex> l(gAliveMutex);
      if (gAlive.count(addr)) return addr;
    }
    if (IsDnsServerAlive(addr, 2, tcp)) return addr;
  }
  TORVIC_THROW(torvic::DNSUnavailableException, 0, "no DNS server answers");
}

}  // namespace torvic
