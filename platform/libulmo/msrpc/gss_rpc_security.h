// The machine's Kerberos as a DCE/RPC security provider (auth type 16,
// GSS-API with DCE style, MS-RPCE 2.2.1.1.7 and 3.3.1.5.2): the bind
// carries the AP-REQ, the bind ack the server's AP-REP, and the auth3 the
// client's own AP-REP (the third leg of DCE style). Every request and
// response is sealed at privacy with gss_wrap_iov / gss_unwrap_iov
// (RFC 4121): the stub with its padding is encrypted, and when both sides
// set PFC_SUPPORT_HEADER_SIGN in bind and bind ack, the PDU header and
// request or response header before the stub and the security trailer are
// signed with it. The auth value is the token's header; no trailer or
// padding buffers (DCE style keeps the stub 16-byte aligned).
//
// Credentials come from a credential cache (the machine's, whose initial
// ticket MachineCredentials gets from the host keytab), the target is the
// DC's service principal ("host/dc1.example.test@EXAMPLE.TEST").
//
// Failures: a credential or name GSS-API cannot use, or a first step that
// fails, throw KerberosException (code: the minor status); a bind ack
// without a usable AP-REP, a context without confidentiality, integrity
// and mutual authentication, and a response whose token does not verify
// (altered, replayed, out of order, not sealed, or protected otherwise
// than the request) throw torvic::RPCException with kRpcFaultSecPkgError.
#ifndef OSTREL_PLATFORM_LIBULMO_GSS_RPC_SECURITY_H
#define OSTREL_PLATFORM_LIBULMO_GSS_RPC_SECURITY_H

#include <gssapi/gssapi.h>
#include <stdint.h>

#include <string>

#include "platform/libulmo/msrpc/rpc_client.h"

namespace torvic {

constexpr uint8_t kRpcAuthKerberos = 16;

class GssRpcSecurity : public RpcSecurity {
 public:
  GssRpcSecurity(const std::string& ccacheName, const std::string& servicePrincipal);
  ~GssRpcSecurity() override;
  GssRpcSecurity(const GssRpcSecurity&) = delete;
  GssRpcSecurity& operator=(const GssRpcSecurity&) = delete;

  uint8_t authType() const override { return kRpcAuthKerberos; }
  uint8_t authLevel() const override;
  uint8_t bindFlags() const override { return RPC_PFC_SUPPORT_HEADER_SIGN; }
  void bindAckFlags(uint8_t flags) override;
  std::string bindToken() override;
  std::string bindAckToken(const std::string& token) override;
  size_t requestAuthSize() const override;
  void protectRequest(RpcRequestLayout& layout) override;
  void verifyResponse(const std::string& fragment, RpcPdu& pdu) override;

  // Whether the PDU headers are signed (both sides asked for it).
  bool headerSigning() const { return headerSigning_; }

 private:
  // One step of gss_init_sec_context with `input`; its major status.
  OM_uint32 step(const std::string& input, std::string& output, OM_uint32& flags);

  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
  gss_name_t target_ = GSS_C_NO_NAME;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  bool established_ = false;
  bool headerSigning_ = false;
  size_t tokenSize_ = 0;
};

}  // namespace torvic

#endif
