#include "platform/libulmo/msrpc/gss_rpc_security.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <string.h>

#include "platform/libulmo/krb5/gss_credential.h"
#include "platform/libulmo/msrpc/schannel.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr OM_uint32 kWantedFlags = GSS_C_DCE_STYLE | GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG |
                                   GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;
// What the context must have before anything is sent under it.
constexpr OM_uint32 kNeededFlags =
    GSS_C_DCE_STYLE | GSS_C_MUTUAL_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;

[[noreturn]] void Refused(const char* what, OM_uint32 major = 0, OM_uint32 minor = 0) {
  std::string why = major == 0 ? std::string() : ": " + GSSCredential::StatusText(major, minor);
  TORVIC_THROW(torvic::RPCException, static_cast<int>(kRpcFaultSecPkgError),
               "Kerberos RPC answer refused: %s%s", what, why.c_str());
}

[[noreturn]] void Failed(const char* what, OM_uint32 major, OM_uint32 minor) {
  TORVIC_THROW(KerberosException, static_cast<int>(minor), "Kerberos RPC security: %s: %s", what,
               GSSCredential::StatusText(major, minor).c_str());
}

gss_buffer_desc Buffer(void* data, size_t size) {
  gss_buffer_desc b;
  b.length = size;
  b.value = data;
  return b;
}

// The iov of a PDU: token, what precedes the stub, the stub with its
// padding, the security trailer. Header and trailer count only with header
// signing.
struct PduIov {
  gss_iov_buffer_desc iov[4];
  PduIov(char* pdu, size_t stubOffset, size_t stubLength, char* token, size_t tokenSize,
         bool headerSigning) {
    const OM_uint32 signOnly = headerSigning ? GSS_IOV_BUFFER_TYPE_SIGN_ONLY
                                             : GSS_IOV_BUFFER_TYPE_EMPTY;
    iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
    iov[0].buffer = Buffer(token, tokenSize);
    iov[1].type = signOnly;
    iov[1].buffer = Buffer(pdu, stubOffset);
    iov[2].type = GSS_IOV_BUFFER_TYPE_DATA;
    iov[2].buffer = Buffer(pdu + stubOffset, stubLength);
    iov[3].type = signOnly;
    iov[3].buffer = Buffer(pdu + stubOffset + stubLength, kRpcSecurityTrailerSize);
  }
};

}  // namespace

GssRpcSecurity::GssRpcSecurity(const std::string& ccacheName, const std::string& servicePrincipal) {
  OM_uint32 minor = 0;
  gss_key_value_element_desc element = {"ccache", ccacheName.c_str()};
  gss_key_value_set_desc store = {1, &element};
  gss_OID_set_desc mechs = {1, const_cast<gss_OID>(gss_mech_krb5)};
  OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs,
                                          GSS_C_INITIATE, &store, &cred_, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    cred_ = GSS_C_NO_CREDENTIAL;
    Failed("no credential in the cache", major, minor);
  }
  gss_buffer_desc name = Buffer(const_cast<char*>(servicePrincipal.data()), servicePrincipal.size());
  major = gss_import_name(&minor, &name, GSS_KRB5_NT_PRINCIPAL_NAME, &target_);
  if (GSS_ERROR(major)) {
    target_ = GSS_C_NO_NAME;
    gss_release_cred(&minor, &cred_);
    Failed("unusable service name", major, minor);
  }
}

GssRpcSecurity::~GssRpcSecurity() {
  OM_uint32 minor = 0;
  if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
  if (target_ != GSS_C_NO_NAME) gss_release_name(&minor, &target_);
  if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
}

uint8_t GssRpcSecurity::authLevel() const { return kRpcAuthLevelPrivacy; }

void GssRpcSecurity::bindAckFlags(uint8_t flags) {
  headerSigning_ = (flags & RPC_PFC_SUPPORT_HEADER_SIGN) != 0;
}

OM_uint32 GssRpcSecurity::step(const std::string& input, std::string& output, OM_uint32& flags) {
  gss_buffer_desc in = Buffer(const_cast<char*>(input.data()), input.size());
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0;
  OM_uint32 major = gss_init_sec_context(&minor, cred_, &ctx_, target_,
                                         const_cast<gss_OID>(gss_mech_krb5), kWantedFlags, 0,
                                         GSS_C_NO_CHANNEL_BINDINGS,
                                         input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out,
                                         &flags, nullptr);
  output.assign(static_cast<const char*>(out.value), out.length);
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &out);
  if (GSS_ERROR(major)) {
    if (input.empty()) Failed("no AP-REQ for the bind", major, minor);
    Refused("the bind ack's AP-REP", major, minor);
  }
  return major;
}

std::string GssRpcSecurity::bindToken() {
  if (ctx_ != GSS_C_NO_CONTEXT) {
    TORVIC_THROW(torvic::LogicException, 0, "%s", "Kerberos RPC security bound twice");
  }
  std::string token;
  OM_uint32 flags = 0;
  if (step(std::string(), token, flags) != GSS_S_CONTINUE_NEEDED || token.empty()) {
    Failed("no three-leg exchange", GSS_S_FAILURE, 0);
  }
  return token;
}

std::string GssRpcSecurity::bindAckToken(const std::string& token) {
  if (ctx_ == GSS_C_NO_CONTEXT || established_) Refused("a bind ack out of turn");
  if (token.empty()) Refused("no AP-REP in the bind ack");
  std::string reply;
  OM_uint32 flags = 0;
  if (step(token, reply, flags) != GSS_S_COMPLETE) Refused("the exchange did not complete");
  if ((flags & kNeededFlags) != kNeededFlags) Refused("no sealed, mutually authenticated context");
  if (reply.empty()) Refused("no AP-REP of ours for the auth3");

  // The token's size for a 16-byte-aligned stub: the same for every request.
  gss_iov_buffer_desc iov[2];
  iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
  iov[0].buffer = GSS_C_EMPTY_BUFFER;
  iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
  iov[1].buffer = Buffer(nullptr, 16);
  OM_uint32 minor = 0;
  OM_uint32 major = gss_wrap_iov_length(&minor, ctx_, 1, GSS_C_QOP_DEFAULT, nullptr, iov, 2);
  if (GSS_ERROR(major) || iov[0].buffer.length == 0) Failed("no token size", major, minor);
  tokenSize_ = iov[0].buffer.length;
  established_ = true;
  return reply;
}

size_t GssRpcSecurity::requestAuthSize() const {
  if (!established_) {
    TORVIC_THROW(torvic::LogicException, 0, "%s", "Kerberos RPC request before the bind");
  }
  return tokenSize_;
}

void GssRpcSecurity::protectRequest(RpcRequestLayout& layout) {
  char* pdu = &layout.pdu[0];
  PduIov p(pdu, layout.stubOffset, layout.stubLength, pdu + layout.authValueOffset, tokenSize_,
           headerSigning_);
  OM_uint32 minor = 0;
  int sealed = 0;
  OM_uint32 major = gss_wrap_iov(&minor, ctx_, 1, GSS_C_QOP_DEFAULT, &sealed, p.iov, 4);
  if (GSS_ERROR(major)) Failed("cannot seal the request", major, minor);
  if (!sealed || p.iov[0].buffer.length != tokenSize_) {
    TORVIC_THROW(torvic::LogicException, 0, "Kerberos RPC request sealed otherwise (%zu bytes)",
                 static_cast<size_t>(p.iov[0].buffer.length));
  }
}

void GssRpcSecurity::verifyResponse(const std::string& fragment, RpcPdu& pdu) {
  if (!established_) Refused("a response before the bind completed");
  if (!pdu.hasAuth || pdu.auth.type != kRpcAuthKerberos || pdu.auth.level != kRpcAuthLevelPrivacy ||
      pdu.auth.contextId != authContextId()) {
    Refused("the response is not protected as the request was");
  }
  // ReadRpcPdu checked the auth part against the fragment; the stub with
  // its padding lies between the response header and the trailer.
  const size_t trailer = fragment.size() - pdu.header.authLength - kRpcSecurityTrailerSize;
  if (trailer < kRpcResponseHeaderSize) Refused("no stub");
  const size_t stubLength = trailer - kRpcResponseHeaderSize;
  if (pdu.auth.padLength > stubLength) Refused("padding beyond the stub");
  std::string copy = fragment;
  std::string token = pdu.auth.value;
  PduIov p(&copy[0], kRpcResponseHeaderSize, stubLength, &token[0], token.size(), headerSigning_);
  OM_uint32 minor = 0;
  int sealed = 0;
  gss_qop_t qop = 0;
  OM_uint32 major = gss_unwrap_iov(&minor, ctx_, &sealed, &qop, p.iov, 4);
  // Supplementary bits (a duplicate, old or skipped token) refuse it too.
  if (major != GSS_S_COMPLETE) Refused("the token does not verify", major, minor);
  if (!sealed) Refused("the stub is not sealed");
  pdu.body = copy.substr(kRpcHeaderSize, kRpcResponseHeaderSize - kRpcHeaderSize) +
             copy.substr(kRpcResponseHeaderSize, stubLength - pdu.auth.padLength);
}

}  // namespace torvic
