// Users' password changes through the agent, and the state of the
// computer's own.
#include <krb5/krb5.h>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

ADObject ADAgent::changeUserPassword(const std::string& name, SecretView newPassword,
                                     SecretView oldPassword, krb5_creds* creds) {
  UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
  ADObject user = users->findUserByName(name, COPS_DEFAULTS);
  std::string account = user.isNull() ? std::string() : user.getString(AD_USERNAME, "");
  if (account.empty()) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "User '%s' not found", name.c_str());
  }
  KerberosContextAutoPtr ctx(CloneKerberosContext(getKerberosContext()));
  try {
    ChangePassword(ctx, account + "@" + config_.realm(), oldPassword, newPassword, creds);
  } catch (const KerberosException& e) {
    if (e.rc() == KRB5KDC_ERR_PREAUTH_FAILED || e.rc() == KRB5KRB_AP_ERR_BAD_INTEGRITY) {
      TORVIC_THROW(BaseException, BE_INVALID_PASSWORD, "Old password of '%s' is not correct",
                   name.c_str());
    }
    throw;
  }
  // The fresh copy keeps the user's saved ticket and offline state.
  return users->findUserByName(name, COPS_REFRESH, true);
}

std::string ADAgent::pwdChangeStatus() const {
  std::lock_guard<std::mutex> lock(pwdStatusMtx_);
  return pwdStatus_.empty() ? "No computer password change attempted yet" : pwdStatus_;
}

void ADAgent::setPwdChangeStatus(const std::string& text) {
  std::lock_guard<std::mutex> lock(pwdStatusMtx_);
  pwdStatus_ = text;
}

}  // namespace torvic
