#include "platform/libulmo/msrpc/rpc_client.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mirx/full_io.h"
#include "platform/libulmo/msrpc/ndr_writer.h"
#include "ulmo/ndr_reader.h"

namespace torvic {

RPCException::RPCException(int code, const char* message, const char* file, int line,
                           const char* className)
    : Base_Exception(file, line, message, className, code) {}
RPCException::~RPCException() = default;

namespace {

constexpr uint16_t kEpmPort = 135;
constexpr uint16_t kEpmMapOpnum = 3;
constexpr uint32_t kEpmNotRegistered = 0x16C9A0D6u;
constexpr uint32_t kEpmMaxTowers = 4;
// A response larger than this is refused rather than buffered.
constexpr size_t kMaxResponse = 16u << 20;

// Tower floor protocol ids (C706 appendix I).
constexpr uint8_t kFloorUuid = 0x0D;
constexpr uint8_t kFloorRpcCo = 0x0B;
constexpr uint8_t kFloorTcp = 0x07;
constexpr uint8_t kFloorIp = 0x09;

[[noreturn]] void SocketFailure(const char* what, int err) {
  TORVIC_THROW_ERRNO(torvic::BSDSocketsException, err, "RPC connection: %s", what);
}

void Append16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

void AppendFloor(std::string& tower, const std::string& lhs, const std::string& rhs) {
  Append16(tower, static_cast<uint32_t>(lhs.size()));
  tower += lhs;
  Append16(tower, static_cast<uint32_t>(rhs.size()));
  tower += rhs;
}

std::string SyntaxFloor(const RpcSyntax& s) {
  std::string lhs(1, static_cast<char>(kFloorUuid));
  lhs += s.uuid;
  Append16(lhs, s.version & 0xFFFF);
  return lhs;
}

std::string MinorVersion(const RpcSyntax& s) {
  std::string rhs;
  Append16(rhs, s.version >> 16);
  return rhs;
}

// The tower of `interface` over ncacn_ip_tcp, port and address left open.
std::string TcpTower(const RpcSyntax& interface) {
  std::string tower;
  Append16(tower, 5);
  AppendFloor(tower, SyntaxFloor(interface), MinorVersion(interface));
  AppendFloor(tower, SyntaxFloor(RpcNdrSyntax()), MinorVersion(RpcNdrSyntax()));
  AppendFloor(tower, std::string(1, static_cast<char>(kFloorRpcCo)), std::string(2, '\0'));
  AppendFloor(tower, std::string(1, static_cast<char>(kFloorTcp)), std::string(2, '\0'));
  AppendFloor(tower, std::string(1, static_cast<char>(kFloorIp)), std::string(4, '\0'));
  return tower;
}

// The TCP port of a tower's octets; 0 when it has no TCP floor. Floors are
// packed without alignment: count, then per floor a counted left-hand and
// right-hand side, all counts 16-bit little-endian.
uint16_t TowerTcpPort(const std::string& octets) {
  size_t at = 0;
  auto counted = [&octets, &at]() {
    if (octets.size() - at < 2) {
      TORVIC_THROW(torvic::BadDataException, 0, "%s", "Tower floor cut short");
    }
    size_t n = static_cast<uint8_t>(octets[at]) | static_cast<size_t>(static_cast<uint8_t>(octets[at + 1])) << 8;
    at += 2;
    if (n > octets.size() - at) TORVIC_THROW(torvic::BadDataException, 0, "%s", "Tower floor beyond its tower");
    std::string part = octets.substr(at, n);
    at += n;
    return part;
  };
  if (octets.size() < 2) return 0;
  size_t floors = static_cast<uint8_t>(octets[0]) | static_cast<size_t>(static_cast<uint8_t>(octets[1])) << 8;
  at = 2;
  for (size_t i = 0; i < floors; ++i) {
    std::string lhs = counted();
    std::string rhs = counted();
    if (lhs.size() == 1 && static_cast<uint8_t>(lhs[0]) == kFloorTcp && rhs.size() == 2) {
      return static_cast<uint16_t>(static_cast<uint8_t>(rhs[0]) << 8 | static_cast<uint8_t>(rhs[1]));
    }
  }
  return 0;
}

}  // namespace

RpcSyntax RpcEpmInterface() { return {RpcUuid("e1af8308-5d1f-11c9-91a4-08002b14a0fa"), 3}; }
RpcSyntax RpcNetlogonInterface() { return {RpcUuid("12345678-1234-abcd-ef00-01234567cffb"), 1}; }

RpcTcpStream::RpcTcpStream(const std::string& host, uint16_t port, int timeoutSeconds)
    : timeoutMillis_(timeoutSeconds * 1000) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    TORVIC_THROW(torvic::BSDSocketsException, rc, "RPC connection: cannot resolve %s: %s",
                 host.c_str(), gai_strerror(rc));
  }
  int err = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      err = errno;
      close(fd);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    int soErr = 0;
    socklen_t len = sizeof soErr;
    int n = poll(&p, 1, timeoutMillis_);
    if (n <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr != 0) {
      err = n == 0 ? ETIMEDOUT : soErr != 0 ? soErr : errno;
      close(fd);
      continue;
    }
    fd_ = fd;
  }
  freeaddrinfo(found);
  if (fd_ < 0) SocketFailure("cannot connect", err);
}

RpcTcpStream::~RpcTcpStream() {
  if (fd_ >= 0) close(fd_);
}

void RpcTcpStream::write(const std::string& data) {
  if (SendFullWithin(fd_, data.data(), data.size(), timeoutMillis_) == 0) return;
  if (errno == ETIMEDOUT) SocketFailure("send timed out", ETIMEDOUT);
  SocketFailure("send", errno);
}

std::string RpcTcpStream::read(size_t n) {
  std::string out(n, '\0');
  ssize_t got = ReadFullWithin(fd_, &out[0], n, timeoutMillis_);
  if (got == static_cast<ssize_t>(n)) return out;
  if (got >= 0) SocketFailure("closed by the server", ECONNRESET);
  if (errno == ETIMEDOUT) SocketFailure("no answer in time", ETIMEDOUT);
  SocketFailure("receive", errno);
}

RpcConnection::RpcConnection(const std::string& host, uint16_t port, int timeoutSeconds,
                             std::unique_ptr<RpcSecurity> security)
    : stream_(std::make_unique<RpcTcpStream>(host, port, timeoutSeconds)),
      security_(std::move(security)) {}

RpcConnection::RpcConnection(std::unique_ptr<RpcStream> stream, std::unique_ptr<RpcSecurity> security)
    : stream_(std::move(stream)), security_(std::move(security)) {}

std::string RpcConnection::readFragment() {
  std::string fragment = stream_->read(kRpcHeaderSize);
  RpcHeader h = ReadRpcHeader(fragment.data(), fragment.size());
  fragment += stream_->read(h.fragLength - kRpcHeaderSize);
  return fragment;
}

RpcPdu RpcConnection::readPdu(uint32_t callId, std::string* raw) {
  *raw = readFragment();
  RpcPdu pdu = ReadRpcPdu(*raw);
  if (pdu.header.callId != callId) {
    TORVIC_THROW(torvic::BadDataException, 0, "RPC answer to call %u, not %u", pdu.header.callId,
                 callId);
  }
  return pdu;
}

void RpcConnection::bind(const RpcSyntax& interface) {
  uint32_t callId = nextCallId_++;
  RpcAuth auth;
  if (security_) {
    auth.type = security_->authType();
    auth.level = security_->authLevel();
    auth.contextId = security_->authContextId();
    auth.value = security_->bindToken();
  }
  std::string bindPdu = WriteRpcBind(RPC_BIND, callId, 0, interface, 0, security_ ? &auth : nullptr);
  if (security_) bindPdu[3] = static_cast<char>(bindPdu[3] | security_->bindFlags());
  stream_->write(bindPdu);
  std::string raw;
  RpcPdu pdu = readPdu(callId, &raw);
  if (pdu.header.type == RPC_BIND_NAK) {
    uint16_t reason = ReadRpcBindNak(pdu);
    TORVIC_THROW(torvic::RPCException, reason, "RPC bind refused, reason %u", reason);
  }
  if (pdu.header.type != RPC_BIND_ACK) {
    TORVIC_THROW(torvic::BadDataException, 0, "RPC bind answered by PDU type %u", pdu.header.type);
  }
  RpcBindResult result = ReadRpcBindAck(pdu);
  if (result.result != 0) {
    TORVIC_THROW(torvic::RPCException, result.reason, "RPC interface refused, result %u reason %u",
                 result.result, result.reason);
  }
  if (result.maxRecvFrag >= kRpcRequestHeaderSize + 16 && result.maxRecvFrag < maxXmitFrag_) {
    maxXmitFrag_ = result.maxRecvFrag;
  }
  if (security_) {
    security_->bindAckFlags(pdu.header.flags);
    std::string token = security_->bindAckToken(pdu.hasAuth ? pdu.auth.value : std::string());
    if (!token.empty()) {
      auth.value = token;
      stream_->write(WriteRpcAuth3(nextCallId_++, auth));
    }
  }
}

std::string RpcConnection::call(uint16_t opnum, const std::string& stub) {
  uint32_t callId = nextCallId_++;
  if (security_) {
    RpcRequestLayout layout =
        LayRpcRequest(callId, 0, opnum, stub, security_->authType(), security_->authLevel(),
                      security_->authContextId(), security_->requestAuthSize());
    if (layout.pdu.size() > maxXmitFrag_) {
      TORVIC_THROW(torvic::LogicException, 0, "RPC request of %zu bytes does not fit a fragment",
                   layout.pdu.size());
    }
    security_->protectRequest(layout);
    stream_->write(layout.pdu);
  } else {
    // Fragments of at most maxXmitFrag_ bytes, each with the request header.
    const size_t room = maxXmitFrag_ - kRpcRequestHeaderSize;
    size_t at = 0;
    do {
      size_t take = stub.size() - at < room ? stub.size() - at : room;
      std::string pdu = WriteRpcRequest(callId, 0, opnum, stub.substr(at, take), nullptr);
      uint8_t flags = 0;
      if (at == 0) flags |= RPC_PFC_FIRST_FRAG;
      if (at + take == stub.size()) flags |= RPC_PFC_LAST_FRAG;
      pdu[3] = static_cast<char>(flags);
      // The allocation hint is what is left of the stub.
      uint32_t hint = static_cast<uint32_t>(stub.size() - at);
      for (int i = 0; i < 4; ++i) pdu[16 + i] = static_cast<char>((hint >> (8 * i)) & 0xFF);
      stream_->write(pdu);
      at += take;
    } while (at < stub.size());
  }

  std::string result;
  for (;;) {
    std::string raw;
    RpcPdu pdu = readPdu(callId, &raw);
    if (pdu.header.type == RPC_FAULT) {
      uint32_t status = ReadRpcFaultStatus(pdu);
      TORVIC_THROW(torvic::RPCException, static_cast<int>(status), "RPC fault 0x%x on opnum %u",
                   status, opnum);
    }
    if (pdu.header.type != RPC_RESPONSE) {
      TORVIC_THROW(torvic::BadDataException, 0, "RPC call answered by PDU type %u", pdu.header.type);
    }
    if (security_) security_->verifyResponse(raw, pdu);
    std::string part = ReadRpcResponseStub(pdu);
    if (result.size() + part.size() > kMaxResponse) {
      TORVIC_THROW(torvic::BadDataException, 0, "RPC response larger than %zu bytes", kMaxResponse);
    }
    result += part;
    if (pdu.header.flags & RPC_PFC_LAST_FRAG) return result;
  }
}

uint16_t RpcMapTcpPort(const std::string& host, const RpcSyntax& interface, int timeoutSeconds) {
  RpcConnection epm(host, kEpmPort, timeoutSeconds);
  epm.bind(RpcEpmInterface());

  const std::string tower = TcpTower(interface);
  NdrWriter w;
  w.nullPointer();  // object
  w.pointer();      // map_tower
  w.u32(static_cast<uint32_t>(tower.size()));  // conformance
  w.u32(static_cast<uint32_t>(tower.size()));
  w.bytes(tower);
  w.align(4);
  w.bytes(std::string(20, '\0'));  // entry handle
  w.u32(kEpmMaxTowers);
  std::string stub = epm.call(kEpmMapOpnum, w.take());

  NdrReader r(stub.data(), stub.size());
  r.skip(20);  // entry handle
  uint32_t towers = r.u32();
  uint32_t maxCount = r.u32();
  uint32_t offset = r.u32();
  uint32_t actual = r.count(4);
  if (towers > maxCount || offset != 0 || actual != towers) {
    TORVIC_THROW(torvic::BadDataException, 0, "%s", "Endpoint mapper answer with lying counts");
  }
  uint32_t present = 0;
  for (uint32_t i = 0; i < actual; ++i) {
    if (r.pointer() != 0) ++present;
  }
  uint16_t port = 0;
  for (uint32_t i = 0; i < present; ++i) {
    r.count(1);
    uint32_t length = r.count(1);
    std::string octets = r.bytes(length);
    r.align(4);
    if (port == 0) port = TowerTcpPort(octets);
  }
  uint32_t status = r.u32();
  if (status != 0) {
    TORVIC_THROW(torvic::RPCException, static_cast<int>(status), "Endpoint mapper status 0x%x",
                 status);
  }
  if (port == 0) {
    TORVIC_THROW(torvic::RPCException, static_cast<int>(kEpmNotRegistered), "%s",
                 "Endpoint mapper names no TCP endpoint");
  }
  return port;
}

}  // namespace torvic
