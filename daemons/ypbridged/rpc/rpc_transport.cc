#include "rpc_transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netconfig.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "daemons/ypbridged/rpc/serving_state.h"
#include "daemons/ypbridged/rpc/subnet.h"
#include "daemons/ypbridged/rpc/yp_svc.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/util.h"
#include "yp_prot.h"

namespace nis {

int gUdpSocket = -1;
int gTcpSocket = -1;
uint16_t gUdpPort = 0;
uint16_t gTcpPort = 0;

namespace {

const char* const SRC = "ypbridged";
constexpr size_t UDP_MAX = 8900;

std::atomic<AddressCheck> gAddressCheck{nullptr};

#define Fatal(CODE, ...) Fail(CODE, SRC, __VA_ARGS__)

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One TCP connection. Only the polling thread reads it or closes it; the
// thread running its call owns it while busy.
struct Conn {
  int fd = -1;
  uint32_t peer = 0;
  std::string in;
  time_t lastActive = 0;
  bool busy = false;
  bool dead = false;
};

struct Work {
  enum Kind { NONE, UDP, TCP } kind = NONE;
  std::string data;
  sockaddr_in from{};
  std::shared_ptr<Conn> conn;
};

class Endpoints {
 public:
  Work take();
  void done(const std::shared_ptr<Conn>& c, bool broken);
  void stop();
  void closeAll();

 private:
  bool pendingRecord(Work* w);
  void wake();

  std::mutex m_;
  std::condition_variable cv_;
  bool leader_ = false;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Conn>> conns_;
  int wake_[2] = {-1, -1};
};

Endpoints& TheEndpoints() {
  static Endpoints* e = new Endpoints;  // lives to the process exit
  return *e;
}

void Endpoints::wake() {
  char b = 1;
  if (wake_[1] >= 0) (void)!write(wake_[1], &b, 1);
}

void Endpoints::stop() {
  std::lock_guard<std::mutex> g(m_);
  stopping_ = true;
  cv_.notify_all();
  wake();
}

void Endpoints::done(const std::shared_ptr<Conn>& c, bool broken) {
  std::lock_guard<std::mutex> g(m_);
  c->busy = false;
  c->lastActive = time(nullptr);
  if (broken) c->dead = true;
  wake();
}

void Endpoints::closeAll() {
  std::lock_guard<std::mutex> g(m_);
  for (auto& c : conns_) close(c->fd);
  conns_.clear();
}

bool Endpoints::pendingRecord(Work* w) {
  for (auto& c : conns_) {
    if (c->busy || c->dead) continue;
    std::string record;
    size_t used = 0;
    bool tooLong = false;
    if (TakeRecord(c->in, MAX_TCP_CALL, &record, &used, &tooLong)) {
      c->in.erase(0, used);
      c->busy = true;
      w->kind = Work::TCP;
      w->data.swap(record);
      w->conn = c;
      return true;
    }
    if (tooLong) {
      NIS_LOG(WARN, SRC, "Closing connection from %s: call longer than %zu bytes",
              AddressText(c->peer).c_str(), MAX_TCP_CALL);
      c->dead = true;
    }
  }
  return false;
}

Work Endpoints::take() {
  std::unique_lock<std::mutex> lk(m_);
  if (wake_[0] < 0 && pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  cv_.wait(lk, [&] { return !leader_ || stopping_; });
  Work w;
  if (stopping_) return w;
  leader_ = true;
  auto handOn = [&] {
    leader_ = false;
    cv_.notify_one();
  };
  for (;;) {
    if (stopping_) {
      handOn();
      cv_.notify_all();
      return Work();
    }
    time_t now = time(nullptr);
    for (auto it = conns_.begin(); it != conns_.end();) {
      Conn& c = **it;
      if (!c.busy && (c.dead || now - c.lastActive > TCP_IDLE_SECONDS)) {
        close(c.fd);
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    if (pendingRecord(&w)) {
      handOn();
      return w;
    }
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Conn>> polled;
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({gUdpSocket, POLLIN, 0});
    fds.push_back({gTcpSocket, POLLIN, 0});
    for (auto& c : conns_) {
      if (c->busy || c->dead) continue;
      fds.push_back({c->fd, POLLIN, 0});
      polled.push_back(c);
    }
    lk.unlock();
    int n = poll(fds.data(), fds.size(), 1000);
    lk.lock();
    if (n <= 0) continue;
    if (fds[0].revents) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[3 + i].revents == 0) continue;
      Conn& c = *polled[i];
      char buf[16384];
      // Read no more than one call ahead of what is taken.
      if (c.in.size() > MAX_TCP_CALL + 4096) continue;
      ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        c.in.append(buf, static_cast<size_t>(r));
        c.lastActive = now;
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        c.dead = true;
      }
    }
    if (fds[2].revents & POLLIN) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = accept4(gTcpSocket, reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        if (conns_.size() >= MAX_TCP_CONNECTIONS) {
          NIS_LOG(WARN, SRC, "Refusing connection from %s: %zu connections open",
                  AddressText(ntohl(peer.sin_addr.s_addr)).c_str(), conns_.size());
          close(fd);
        } else {
          auto c = std::make_shared<Conn>();
          c->fd = fd;
          c->peer = ntohl(peer.sin_addr.s_addr);
          c->lastActive = now;
          conns_.push_back(c);
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      char buf[UDP_MAX];
      socklen_t len = sizeof w.from;
      ssize_t r = recvfrom(gUdpSocket, buf, sizeof buf, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&w.from), &len);
      if (r > 0) {
        w.kind = Work::UDP;
        w.data.assign(buf, static_cast<size_t>(r));
        handOn();
        return w;
      }
    }
  }
}

class UdpSink : public ReplySink {
 public:
  explicit UdpSink(const sockaddr_in& to) : to_(to) {}
  bool send(rpc_msg& reply, bool* nothingSent) override {
    *nothingSent = true;
    std::vector<char> buf(UDP_MAX);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    bool ok = xdr_replymsg(&x, &reply);
    size_t n = xdr_getpos(&x);
    xdr_destroy(&x);
    if (!ok) return false;
    ssize_t r = sendto(gUdpSocket, buf.data(), n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to_),
                       sizeof to_);
    return r == static_cast<ssize_t>(n);
  }

 private:
  sockaddr_in to_;
};

class TcpSink : public ReplySink {
 public:
  explicit TcpSink(int fd) : fd_(fd) {}
  bool send(rpc_msg& reply, bool* nothingSent) override {
    XDR x;
    sent_ = false;
    failed_ = false;
    // Large fragments: a streamed ALL reply goes out in few sends.
    xdrrec_create(&x, 64 * 1024, 0, reinterpret_cast<char*>(this), NoRead, Write);
    x.x_op = XDR_ENCODE;
    bool ok = xdr_replymsg(&x, &reply) && xdrrec_endofrecord(&x, TRUE) && !failed_;
    xdr_destroy(&x);
    *nothingSent = !sent_;
    if (!ok && sent_) broken_ = true;
    return ok;
  }
  bool broken() const { return broken_ || failed_; }

 private:
  static int NoRead(void*, void*, int) { return -1; }
  // Sends one fragment; a peer that takes nothing for 10 s fails it.
  static int Write(void* self, void* data, int len) {
    TcpSink* s = static_cast<TcpSink*>(self);
    const char* p = static_cast<const char*>(data);
    int left = len;
    time_t stallSince = time(nullptr);
    while (left > 0) {
      ssize_t r = ::send(s->fd_, p, static_cast<size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) {
        s->sent_ = true;
        p += r;
        left -= static_cast<int>(r);
        stallSince = time(nullptr);
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
        long waited = time(nullptr) - stallSince;
        if (waited >= TCP_SEND_STALL_SECONDS) break;
        pollfd pfd{s->fd_, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>((TCP_SEND_STALL_SECONDS - waited) * 1000));
        continue;
      }
      break;
    }
    if (left > 0) {
      s->failed_ = true;
      return -1;
    }
    return len;
  }

  int fd_;
  bool sent_ = false;
  bool failed_ = false;
  bool broken_ = false;
};

// One drop line per address and second; the lines held back are counted.
void LogDrop(uint32_t address, const char* description) {
  static std::mutex m;
  static std::map<uint32_t, std::pair<time_t, unsigned>> seen;
  time_t now = time(nullptr);
  unsigned heldBack = 0;
  {
    std::lock_guard<std::mutex> g(m);
    if (seen.size() > 4096) seen.clear();
    auto& s = seen[address];
    if (s.first == now) {
      ++s.second;
      return;
    }
    heldBack = s.second;
    s = {now, 0};
  }
  std::string text = torvic::EscapeSpecialChars(description);
  if (heldBack > 0) {
    NIS_LOG(WARN, SRC, "Dropping call from unauthorized address %s: %s (%u more dropped)",
            AddressText(address).c_str(), text.c_str(), heldBack);
  } else {
    NIS_LOG(WARN, SRC, "Dropping call from unauthorized address %s: %s",
            AddressText(address).c_str(), text.c_str());
  }
}

void SendDenied(ReplySink& sink, uint32_t xid, bool auth) {
  rpc_msg m;
  memset(&m, 0, sizeof m);
  m.rm_xid = xid;
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_DENIED;
  if (auth) {
    m.rjcted_rply.rj_stat = AUTH_ERROR;
    m.rjcted_rply.rj_why = AUTH_BADCRED;
  } else {
    m.rjcted_rply.rj_stat = RPC_MISMATCH;
    m.rjcted_rply.rj_vers.low = 2;
    m.rjcted_rply.rj_vers.high = 2;
  }
  bool nothing = true;
  sink.send(m, &nothing);
}

void SendAccepted(ReplySink& sink, uint32_t xid, enum accept_stat stat) {
  rpc_msg m = AcceptedReply(xid, stat);
  m.acpted_rply.ar_vers.low = YPVERS;
  m.acpted_rply.ar_vers.high = YPVERS;
  bool nothing = true;
  sink.send(m, &nothing);
}

sockaddr_in LocalAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

// libtirpc's rpcbind calls wait a minute or more for a binder that is not
// there; the binder's local socket (or port 111) is tried first, briefly.
bool RpcbindReachable() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  strncpy(un.sun_path, "/var/run/rpcbind.sock", sizeof un.sun_path - 1);
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
  if (fd >= 0) close(fd);
  if (ok) return true;
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(111);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    ok = poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  close(fd);
  return ok;
}

const char* const NO_BINDER = "rpcbind is not reachable";

}  // namespace

bool TakeRecord(const std::string& in, size_t limit, std::string* record, size_t* used,
                bool* tooLong) {
  *tooLong = false;
  size_t pos = 0;
  uint64_t total = 0;
  while (pos + 4 <= in.size()) {
    uint32_t header;
    memcpy(&header, in.data() + pos, 4);
    header = ntohl(header);
    uint32_t len = header & 0x7fffffffu;
    bool last = (header & 0x80000000u) != 0;
    total += len;
    if (total > limit) {
      *tooLong = true;
      return false;
    }
    if (pos + 4 + len > in.size()) return false;
    pos += 4 + len;
    if (last) {
      record->clear();
      record->reserve(static_cast<size_t>(total));
      for (size_t at = 0; at < pos;) {
        uint32_t h;
        memcpy(&h, in.data() + at, 4);
        uint32_t n = ntohl(h) & 0x7fffffffu;
        record->append(in, at + 4, n);
        at += 4 + n;
      }
      *used = pos;
      return true;
    }
  }
  return false;
}

void SetAddressCheck(AddressCheck check) { gAddressCheck.store(check); }

void HandleMessage(const char* data, size_t size, uint32_t caller, ReplySink& sink) {
  XDR x;
  xdrmem_create(&x, const_cast<char*>(data), static_cast<u_int>(size), XDR_DECODE);
  rpc_msg msg;
  memset(&msg, 0, sizeof msg);
  char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
  msg.rm_call.cb_cred.oa_base = cred;
  msg.rm_call.cb_verf.oa_base = verf;
  if (!xdr_callmsg(&x, &msg) || msg.rm_direction != CALL) {
    xdr_destroy(&x);
    return;
  }
  uint32_t xid = static_cast<uint32_t>(msg.rm_xid);
  const call_body& cb = msg.rm_call;
  if (cb.cb_rpcvers != RPC_MSG_VERSION) {
    SendDenied(sink, xid, false);
  } else if (cb.cb_cred.oa_flavor != AUTH_NONE && cb.cb_cred.oa_flavor != AUTH_UNIX) {
    SendDenied(sink, xid, true);
  } else if (cb.cb_prog != YPPROG) {
    SendAccepted(sink, xid, PROG_UNAVAIL);
  } else if (cb.cb_vers != YPVERS) {
    SendAccepted(sink, xid, PROG_MISMATCH);
  } else {
    RpcCall call(xid, static_cast<uint32_t>(cb.cb_proc), caller, &x, &sink);
    invoke(call);
  }
  xdr_destroy(&x);
}

void invoke(RpcCall& call) {
  uint32_t address = call.callerAddress();
  if (LogEnabled(torvic::Logger::DEBUG))
    NIS_LOG(DEBUG, SRC, "Received call from %s", AddressText(address).c_str());
  AddressCheck check = gAddressCheck.load();
  if (check != nullptr && !check(address)) {
    char description[512] = "<unknown>";
    ypprog_2(&call, 0, description, sizeof description);
    LogDrop(address, description);
    return;
  }
  {
    torvic::Lock l(gActiveRequestsProtect);
    if (gShutdownNow.load()) {
      NIS_LOG(DEBUG, SRC, "Dropping call during shutdown (%d requests in progress)",
              gActiveRequests);
      return;
    }
    ++gActiveRequests;
  }
  if (!gInitialized.load()) {
    long deadline = initializedBy.load();
    pollUntil(deadline, true);
  }
  ypprog_2(&call, 1, nullptr, 0);
  torvic::Lock l(gActiveRequestsProtect);
  --gActiveRequests;
  if (gShutdownNow.load()) {
    if (gActiveRequests == 0) {
      NIS_LOG(DEBUG, SRC, "All requests complete. Shutdown completing.");
      l.signalAll();
    } else {
      NIS_LOG(DEBUG, SRC, "Shutdown waiting for %d requests in progress", gActiveRequests);
    }
  }
}

void PrepareSocket() {
  std::shared_ptr<torvic::Properties> config = GetConfig();
  unsigned tcpSetting = config ? config->getUInt(PROP_NET_TCP_PORT, 0) : 0;
  unsigned udpSetting = config ? config->getUInt(PROP_NET_UDP_PORT, 0) : 0;
  gTcpPort = static_cast<uint16_t>(tcpSetting & 0xffffu);
  gUdpPort = static_cast<uint16_t>(udpSetting & 0xffffu);
  if (gTcpPort != 0)
    NIS_LOG(DEBUG, SRC, "TCP PORT: %u", gTcpPort);
  else
    NIS_LOG(DEBUG, SRC, "TCP PORT: using random port number");
  if (gUdpPort != 0)
    NIS_LOG(DEBUG, SRC, "UDP PORT: %u", gUdpPort);
  else
    NIS_LOG(DEBUG, SRC, "UDP PORT: using random port number");
  sockaddr_in tcp{}, udp{};
  tcp.sin_family = udp.sin_family = AF_INET;
  tcp.sin_port = htons(gTcpPort);
  udp.sin_port = htons(gUdpPort);
  std::string addr = config ? config->getProperty(PROP_NET_ADDR, "") : "";
  in_addr parsed{};
  if (addr.empty()) {
    NIS_LOG(DEBUG, SRC, "socket address: using localhost address");
  } else if (inet_aton(addr.c_str(), &parsed) == 0) {
    NIS_LOG(WARN, SRC, "bad socket address config %s", addr.c_str());
    NIS_LOG(DEBUG, SRC, "socket address: using localhost address");
  } else {
    NIS_LOG(DEBUG, SRC, "socket address: %s", addr.c_str());
    tcp.sin_addr = udp.sin_addr = parsed;
  }

  gUdpSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (gUdpSocket < 0)
    Fatal(EXIT_NETWORK, "While configuring XTIRPC: t_open %s failed: %s", "udp", strerror(errno));
  if (gUdpPort == 0) {
    if (bindresvport(gUdpSocket, &udp) != 0)
      Fatal(EXIT_NETWORK,
            "While configuring XTIRPC: netdir_options %s failed binding to reserved port: %s",
            "udp", strerror(errno));
  } else if (bind(gUdpSocket, reinterpret_cast<sockaddr*>(&udp), sizeof udp) != 0) {
    Fatal(EXIT_NETWORK, "While registering XTIRPC: svc_tli_create %s failed: %s\n", "udp",
          strerror(errno));
  }
  gTcpSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (gTcpSocket < 0)
    Fatal(EXIT_NETWORK, "While configuring XTIRPC: t_open %s failed: %s", "tcp", strerror(errno));
  int one = 1;
  setsockopt(gTcpSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(gTcpSocket, reinterpret_cast<sockaddr*>(&tcp), sizeof tcp) != 0 ||
      listen(gTcpSocket, 64) != 0)
    Fatal(EXIT_NETWORK, "While registering XTIRPC: svc_tli_create %s failed: %s\n", "tcp",
          strerror(errno));
  NonBlocking(gUdpSocket);
  NonBlocking(gTcpSocket);
}

void RegisterService(int fd, const char* netid) {
  if (!RpcbindReachable())
    Fatal(EXIT_NETWORK, "While registering XTIRPC: svc_reg %s failed: %s\n", netid, NO_BINDER);
  netconfig* nconf = getnetconfigent(netid);
  if (nconf == nullptr)
    Fatal(EXIT_NETWORK, "While configuring XTIRPC: getnetconfigent %s failed: %s", netid,
          nc_sperror());
  sockaddr_in local = LocalAddress(fd);
  netbuf nb;
  nb.maxlen = nb.len = sizeof local;
  nb.buf = &local;
  bool ok = rpcb_set(YPPROG, YPVERS, nconf, &nb);
  freenetconfigent(nconf);
  if (!ok)
    Fatal(EXIT_NETWORK, "While registering XTIRPC: svc_reg %s failed: %s\n", netid,
          clnt_spcreateerror("rpcb_set"));
}

uint16_t LocatePort(const pmaplist* list, unsigned long version, unsigned long protocol) {
  for (const pmaplist* p = list; p != nullptr; p = p->pml_next) {
    if (p->pml_map.pm_prog == YPPROG && p->pml_map.pm_vers == version &&
        p->pml_map.pm_prot == protocol)
      return static_cast<uint16_t>(p->pml_map.pm_port);
  }
  return 0;
}

void VerifyPorts() {
  sockaddr_in binder{};
  binder.sin_family = AF_INET;
  if (inet_aton("127.0.0.1", &binder.sin_addr) == 0) Fatal(EXIT_RPC_CONFIG, "Failed to convert 127.0.0.1");
  if (!RpcbindReachable()) Fatal(EXIT_RPC_CONFIG, "Failed to retrieve portmapper maps: %s", NO_BINDER);
  pmaplist* list = pmap_getmaps(&binder);
  if (list == nullptr)
    Fatal(EXIT_RPC_CONFIG, "Failed to retrieve portmapper maps: %s", clnt_spcreateerror(""));
  struct Proto {
    const char* name;
    unsigned long number;
  };
  const Proto protos[] = {{"UDP", IPPROTO_UDP}, {"TCP", IPPROTO_TCP}};
  for (unsigned long version : {2ul, 1ul}) {
    for (const Proto& p : protos) {
      uint16_t port = LocatePort(list, version, p.number);
      if (version == 2) {
        if (port == 0) {
          xdr_free(reinterpret_cast<xdrproc_t>(xdr_pmaplist), reinterpret_cast<char*>(&list));
          Fatal(EXIT_RPC_CONFIG, "ypserv %s is not registered with portmapper", p.name);
        }
        if (port > 1023 && p.number == IPPROTO_UDP && gUdpPort == 0)
          NIS_LOG(WARN, SRC, "Failed to bind %s service to reserved port (portmapper reports port %d)",
                  p.name, port);
        NIS_LOG(DEBUG, SRC, "%s ypserv bound to port %d", p.name, port);
      } else if (port != 0) {
        NIS_LOG(WARN, SRC, "Detected version %d %s ypserv on port %d. Please terminate other ypserv.",
                static_cast<int>(version), p.name, port);
      }
    }
  }
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_pmaplist), reinterpret_cast<char*>(&list));
}

void UnregisterRPC() {
  if (RpcbindReachable()) rpcb_unset(YPPROG, YPVERS, nullptr);
}

void StopServing() { TheEndpoints().stop(); }

void CloseEndpoints() {
  TheEndpoints().closeAll();
  if (gUdpSocket >= 0) close(gUdpSocket);
  if (gTcpSocket >= 0) close(gTcpSocket);
  gUdpSocket = gTcpSocket = -1;
}

}  // namespace nis

extern "C" void* RpcClient_main(void*) {
  using namespace nis;
  {
    torvic::Lock l(gStartupSafety);
    NIS_LOG(DEBUG, SRC, "Initializing RpcClient_main");
    RegisterService(gUdpSocket, "udp");
    RegisterService(gTcpSocket, "tcp");
    static bool checked = false;
    if (!checked) {
      checked = true;
      VerifyPorts();
    }
  }
  Endpoints& e = TheEndpoints();
  for (;;) {
    Work w = e.take();
    if (w.kind == Work::NONE) break;
    if (w.kind == Work::UDP) {
      UdpSink sink(w.from);
      HandleMessage(w.data.data(), w.data.size(), ntohl(w.from.sin_addr.s_addr), sink);
    } else {
      TcpSink sink(w.conn->fd);
      HandleMessage(w.data.data(), w.data.size(), w.conn->peer, sink);
      e.done(w.conn, sink.broken());
    }
  }
  NIS_LOG(DEBUG, SRC, "RPC listener thread terminating");
  return nullptr;
}
