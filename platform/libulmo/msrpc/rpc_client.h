// Our DCE/RPC client over ncacn_ip_tcp, or any other RpcStream (ncacn_np):
// one association to one interface on one connection, calls one at a time,
// and the endpoint mapper's ept_map to find an interface's TCP port.
//
// Failures: a connection that cannot be made, breaks, is cut or answers
// nothing within the time-out throws torvic::BSDSocketsException; a PDU that
// cannot be read, of the wrong call or type, throws
// torvic::BadDataException; a refused bind or a fault throws
// torvic::RPCException whose code is the reject reason or the fault status.
#ifndef OSTREL_PLATFORM_LIBULMO_RPC_CLIENT_H
#define OSTREL_PLATFORM_LIBULMO_RPC_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "platform/libulmo/msrpc/rpc_pdu.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

class RPCException : public Base_Exception {
 public:
  TORVIC_TYPED_EXCEPTION_CTOR(RPCException);
  ~RPCException() override;
};

// Fault statuses of the runtime (C706 appendix E, MS-RPCE 2.2.2.12) that
// callers tell apart.
constexpr uint32_t kRpcFaultOpRangeError = 0x1C010002u;   // nca_s_op_rng_error
constexpr uint32_t kRpcFaultAccessDenied = 0x00000005u;
constexpr uint32_t kRpcFaultSecPkgError = 0x00000721u;    // RPC_S_SEC_PKG_ERROR

// The interface of the endpoint mapper (port 135) and of Netlogon.
RpcSyntax RpcEpmInterface();
RpcSyntax RpcNetlogonInterface();

// The byte stream an association runs over (ncacn_ip_tcp, ncacn_np).
class RpcStream {
 public:
  virtual ~RpcStream() = default;
  virtual void write(const std::string& data) = 0;
  // Exactly `n` bytes.
  virtual std::string read(size_t n) = 0;
};

// A TCP connection with a time-out on every wait.
class RpcTcpStream : public RpcStream {
 public:
  // Connects to `host` (a name or an address) on `port`.
  RpcTcpStream(const std::string& host, uint16_t port, int timeoutSeconds);
  ~RpcTcpStream() override;
  RpcTcpStream(const RpcTcpStream&) = delete;
  RpcTcpStream& operator=(const RpcTcpStream&) = delete;

  void write(const std::string& data) override;
  std::string read(size_t n) override;

 private:
  int fd_ = -1;
  int timeoutMillis_;
};

// What signs and seals the PDUs of an authenticated association (schannel,
// Kerberos): it fills in a request's auth value over its layout, and checks
// and opens a response's before the stub is used. Without one, PDUs go
// without auth.
class RpcSecurity {
 public:
  virtual ~RpcSecurity() = default;
  virtual uint8_t authType() const = 0;
  virtual uint8_t authLevel() const = 0;
  virtual uint32_t authContextId() const { return 0; }
  // Flags the bind asks with (RPC_PFC_SUPPORT_HEADER_SIGN), and those the
  // bind ack answered with, before bindAckToken.
  virtual uint8_t bindFlags() const { return 0; }
  virtual void bindAckFlags(uint8_t) {}
  // The auth value of the bind (and the auth3 after it when `needsAuth3`).
  virtual std::string bindToken() = 0;
  // Takes the bind ack's auth value; returns an auth3 token or empty.
  virtual std::string bindAckToken(const std::string& token) = 0;
  virtual size_t requestAuthSize() const = 0;
  // Signs (and at privacy, encrypts) the request laid out in `layout`.
  virtual void protectRequest(RpcRequestLayout& layout) = 0;
  // Checks the response fragment's auth value (throws when it fails) and,
  // at privacy, decrypts its stub in `pdu.body`.
  virtual void verifyResponse(const std::string& fragment, RpcPdu& pdu) = 0;
};

class RpcConnection {
 public:
  // Connects over TCP; `security` (may be null) protects the association.
  RpcConnection(const std::string& host, uint16_t port, int timeoutSeconds,
                std::unique_ptr<RpcSecurity> security = nullptr);
  // Runs over `stream` (a named pipe, say).
  explicit RpcConnection(std::unique_ptr<RpcStream> stream,
                         std::unique_ptr<RpcSecurity> security = nullptr);

  // Binds presentation context 0 to the interface.
  void bind(const RpcSyntax& interface);
  // One call: the response's stub, all fragments joined.
  std::string call(uint16_t opnum, const std::string& stub);

 private:
  std::string readFragment();
  RpcPdu readPdu(uint32_t callId, std::string* raw);

  std::unique_ptr<RpcStream> stream_;
  std::unique_ptr<RpcSecurity> security_;
  uint32_t nextCallId_ = 1;
  uint16_t maxXmitFrag_ = kRpcMaxFragment;
};

// The TCP port of `interface` on `host` from its endpoint mapper (port 135).
// Throws torvic::RPCException (code: the mapper's status, or 0x16c9a0d6
// "not registered" when it names no TCP tower).
uint16_t RpcMapTcpPort(const std::string& host, const RpcSyntax& interface, int timeoutSeconds);

}  // namespace torvic

#endif
