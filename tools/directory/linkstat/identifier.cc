#include "tools/directory/linkstat/identifier.h"

#include <string.h>

#include <exception>
#include <string>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/password_prompt.h"
#include "ulmo/torvic_exception.h"

namespace {
torvic::LoggerPtr Log() { return torvic::getLogger("cli.linkstat"); }
}  // namespace

std::string KrbText(krb5_error_code rc) {
  const char* t = krb5_get_error_message(nullptr, rc);
  std::string text = t != nullptr ? t : "";
  krb5_free_error_message(nullptr, t);
  return text;
}

extern "C" krb5_error_code linkstat_gic_with_password_prompt_callback(krb5_context ctx, krb5_creds* creds,
                                                                      krb5_principal client, void* data, int,
                                                                      const char*, krb5_get_init_creds_opt*) {
  Identifier* id = static_cast<Identifier*>(data);
  try {
    if (id == nullptr) return 22;
    char* text = nullptr;
    krb5_error_code rc = krb5_unparse_name(ctx, client, &text);
    if (rc != 0) {
      std::string msg = std::string("unparse name for get init cred callback:") + KrbText(rc);
      throw KerberosException(rc, msg.c_str(), "cli_info", __LINE__, "KerberosException");
    }
    std::string principal = text;
    krb5_free_unparsed_name(ctx, text);
    if (id->userPassword.empty()) {
      if (id->interactive) {
        std::string prompt = "Active Directory password for " + principal + ": ";
        torvic::Shredder2 typed = qhn_getpass(prompt.c_str());
        id->userPassword.assign(typed.data(), typed.size());
        id->passwordGiven = true;
      } else {
        TORVIC_LOG(Log(), torvic::Logger::INFO,
                   "RODC revoked TGT, there's no password available and password prompt is not allowed to "
                   "re-request TGT for user %s.",
                   principal.c_str());
      }
    }
    torvic::GetPasswordCredentials(ctx, principal, id->userPassword.view(), "", creds);
    return 0;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Failed to get init cred in password prompt callback, rc=%d",
               e.rc());
    return e.rc() != 0 ? e.rc() : KRB5KDC_ERR_PREAUTH_FAILED;
  }
}

extern "C" int linkstat_gic_indentifier_callback_data_copy_function(const void* src, void** dst) {
  try {
    return gic_callback_data_copy_function_template<Identifier>(src, dst);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Failed to copy gic indentifier callback data: %s", e.what());
    return 12;
  }
}

extern "C" void linkstat_gic_indentifier_callback_data_free_function(void* data) {
  try {
    gic_callback_data_free_function_template<Identifier>(data);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Failed to free gic indentifier callback data: %s", e.what());
  }
}
