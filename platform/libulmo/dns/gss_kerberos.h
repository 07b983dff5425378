// A Kerberos GSS-API initiator (RFC 2743, RFC 4121) for GSS-TSIG: the
// credential comes from a named credential cache, the target is a service
// principal ("dns/<server>@<REALM>"), and the context, once made, signs and
// verifies messages (gss_get_mic, gss_verify_mic).
//
// Order of use: initialize, useKerberosMechanism, setCredentials, setTarget,
// setOptions, then initSecContext until it returns STEP_DONE, then
// sign/verify (virtual: tests put a scripted context in its place).
// Failures of the library throw torvic::GSSCredException with
// the library's text; the major status is its code.
#ifndef OSTREL_PLATFORM_LIBULMO_DNS_GSS_KERBEROS_H
#define OSTREL_PLATFORM_LIBULMO_DNS_GSS_KERBEROS_H

#include <gssapi/gssapi.h>

#include <cstddef>
#include <string>

#include "platform/libulmo/dns/net_buf.h"

namespace torvic {

class GSSKerberos {
 public:
  enum : int { STEP_DONE = 0, STEP_CONTINUE = 1, STEP_FAILED = 2 };
  // setOptions: ask for mutual authentication.
  enum : int { OPTION_MUTUAL = 1 };

  GSSKerberos();
  virtual ~GSSKerberos();
  GSSKerberos(const GSSKerberos&) = delete;
  GSSKerberos& operator=(const GSSKerberos&) = delete;

  // Drops any context, credential and target.
  void initialize();
  // The Kerberos 5 mechanism (the only one offered).
  void useKerberosMechanism();
  // The initiator credential of the cache `ccName` (its default
  // principal); returns that principal's name. `locator` is accepted for
  // the callers: the KDC comes from the Kerberos configuration.
  std::string setCredentials(const std::string& ccName, void* locator);
  void setTarget(const std::string& principal);
  void setOptions(int options);

  // One step of the context: `in` is the peer's last token (none on the
  // first step); `out` receives the token to send (emptied first).
  // `flags` are GSS_C_* request flags added to those of setOptions
  // (32, GSS_C_INTEG_FLAG, for signatures). STEP_DONE, STEP_CONTINUE, or
  // STEP_FAILED (the status texts logged on "ulmo.gss").
  virtual int initSecContext(const void* in, size_t inLength, NetBuf& out, unsigned int flags);
  bool isEstablished() const { return established_; }

  // The MIC of `data` replaces `mic`'s contents.
  virtual void sign(const void* data, size_t length, NetBuf& mic);
  // True when `mic` is the context's MIC of `data`.
  virtual bool verify(const void* data, size_t length, const void* mic, size_t micLength);

 private:
  void releaseAll();

  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
  gss_name_t target_ = GSS_C_NO_NAME;
  OM_uint32 reqFlags_ = 0;
  bool established_ = false;
};

}  // namespace torvic

#endif
