#include "platform/libulmo/krb5/gss_credential.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

namespace torvic {

namespace {

// 1.3.6.1.5.5.2
gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

void AppendStatus(std::string& out, OM_uint32 code, int type) {
  OM_uint32 minor = 0, context = 0;
  do {
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss_display_status(&minor, code, type, GSS_C_NO_OID, &context, &text))) break;
    if (!out.empty()) out += "; ";
    out.append(static_cast<const char*>(text.value), text.length);
    gss_release_buffer(&minor, &text);
  } while (context != 0);
}

}  // namespace

std::string GSSCredential::StatusText(OM_uint32 major, OM_uint32 minor) {
  std::string out;
  AppendStatus(out, major, GSS_C_GSS_CODE);
  if (minor != 0) AppendStatus(out, minor, GSS_C_MECH_CODE);
  return out;
}

bool GSSCredential::acquireCred(const std::string& ccacheName, std::string* why) {
  releaseCred();
  gss_key_value_element_desc element = {"ccache", ccacheName.c_str()};
  gss_key_value_set_desc store = {1, &element};
  gss_OID_set_desc mechs = {1, &kSpnego};
  OM_uint32 minor = 0;
  OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs,
                                          GSS_C_INITIATE, &store, &cred_, nullptr, nullptr);
  if (!GSS_ERROR(major)) return true;
  cred_ = GSS_C_NO_CREDENTIAL;
  if (why) *why = StatusText(major, minor);
  return false;
}

bool GSSCredential::setAllowableEtypes(size_t count, const krb5_enctype* list) {
  if (cred_ == GSS_C_NO_CREDENTIAL) return false;
  OM_uint32 minor = 0;
  return !GSS_ERROR(gss_krb5_set_allowable_enctypes(&minor, cred_,
                                                    static_cast<OM_uint32>(count),
                                                    const_cast<krb5_enctype*>(list)));
}

void GSSCredential::releaseCred() {
  if (cred_ == GSS_C_NO_CREDENTIAL) return;
  OM_uint32 minor = 0;
  gss_release_cred(&minor, &cred_);
  cred_ = GSS_C_NO_CREDENTIAL;
}

}  // namespace torvic
