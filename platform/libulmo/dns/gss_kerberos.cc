#include "platform/libulmo/dns/gss_kerberos.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/krb5/gss_credential.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("ulmo.gss"); }

[[noreturn]] void Fail(const char* what, OM_uint32 major, OM_uint32 minor) {
  TORVIC_THROW(torvic::GSSCredException, static_cast<int>(major), "%s: %s", what,
               GSSCredential::StatusText(major, minor).c_str());
}

}  // namespace

GSSKerberos::GSSKerberos() = default;

GSSKerberos::~GSSKerberos() { releaseAll(); }

void GSSKerberos::releaseAll() {
  OM_uint32 minor = 0;
  if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
  if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  if (target_ != GSS_C_NO_NAME) gss_release_name(&minor, &target_);
  ctx_ = GSS_C_NO_CONTEXT;
  cred_ = GSS_C_NO_CREDENTIAL;
  target_ = GSS_C_NO_NAME;
  established_ = false;
}

void GSSKerberos::initialize() {
  releaseAll();
  reqFlags_ = 0;
}

void GSSKerberos::useKerberosMechanism() {}

std::string GSSKerberos::setCredentials(const std::string& ccName, void* /*locator*/) {
  OM_uint32 minor = 0;
  if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  gss_key_value_element_desc element = {"ccache", ccName.c_str()};
  gss_key_value_set_desc store = {1, &element};
  gss_OID_set_desc mechs = {1, const_cast<gss_OID>(gss_mech_krb5)};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                                          &store, &cred_, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    cred_ = GSS_C_NO_CREDENTIAL;
    Fail("no credential in the cache", major, minor);
  }
  std::string principal;
  if (!GSS_ERROR(gss_inquire_cred(&minor, cred_, &name, nullptr, nullptr, nullptr))) {
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (!GSS_ERROR(gss_display_name(&minor, name, &text, nullptr))) {
      principal.assign(static_cast<const char*>(text.value), text.length);
      gss_release_buffer(&minor, &text);
    }
    gss_release_name(&minor, &name);
  }
  return principal;
}

void GSSKerberos::setTarget(const std::string& principal) {
  OM_uint32 minor = 0;
  if (target_ != GSS_C_NO_NAME) gss_release_name(&minor, &target_);
  gss_buffer_desc text = {principal.size(), const_cast<char*>(principal.data())};
  OM_uint32 major = gss_import_name(&minor, &text, GSS_KRB5_NT_PRINCIPAL_NAME, &target_);
  if (GSS_ERROR(major)) {
    target_ = GSS_C_NO_NAME;
    Fail("bad service principal name", major, minor);
  }
}

void GSSKerberos::setOptions(int options) {
  reqFlags_ = GSS_C_REPLAY_FLAG;
  if (options & OPTION_MUTUAL) reqFlags_ |= GSS_C_MUTUAL_FLAG;
}

int GSSKerberos::initSecContext(const void* in, size_t inLength, NetBuf& out, unsigned int flags) {
  out.reset();
  if (established_) return STEP_DONE;
  gss_buffer_desc input = {inLength, const_cast<void*>(in)};
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0, retFlags = 0;
  OM_uint32 major = gss_init_sec_context(&minor, cred_, &ctx_, target_, const_cast<gss_OID>(gss_mech_krb5),
                                         reqFlags_ | flags, GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS,
                                         in ? &input : GSS_C_NO_BUFFER, nullptr, &output, &retFlags, nullptr);
  if (output.length > 0) out.putBytes(output.value, output.length);
  out.rewind();
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &output);
  if (GSS_ERROR(major)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "gss_init_sec_context: %s", GSSCredential::StatusText(major, minor).c_str());
    return STEP_FAILED;
  }
  if (major & GSS_S_CONTINUE_NEEDED) return STEP_CONTINUE;
  if ((flags & GSS_C_INTEG_FLAG) && !(retFlags & GSS_C_INTEG_FLAG)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "the context offers no integrity protection");
    return STEP_FAILED;
  }
  established_ = true;
  return STEP_DONE;
}

void GSSKerberos::sign(const void* data, size_t length, NetBuf& mic) {
  if (!established_) TORVIC_THROW(torvic::GSSCredException, GSS_S_NO_CONTEXT, "no security context to sign with");
  gss_buffer_desc msg = {length, const_cast<void*>(data)};
  gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0;
  OM_uint32 major = gss_get_mic(&minor, ctx_, GSS_C_QOP_DEFAULT, &msg, &token);
  if (GSS_ERROR(major)) Fail("gss_get_mic", major, minor);
  mic.reset();
  mic.putBytes(token.value, token.length);
  mic.rewind();
  gss_release_buffer(&minor, &token);
}

bool GSSKerberos::verify(const void* data, size_t length, const void* mic, size_t micLength) {
  if (!established_) return false;
  gss_buffer_desc msg = {length, const_cast<void*>(data)};
  gss_buffer_desc token = {micLength, const_cast<void*>(mic)};
  OM_uint32 minor = 0;
  OM_uint32 major = gss_verify_mic(&minor, ctx_, &msg, &token, nullptr);
  if (GSS_ERROR(major)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "gss_verify_mic: %s", GSSCredential::StatusText(major, minor).c_str());
    return false;
  }
  return true;
}

}  // namespace torvic
