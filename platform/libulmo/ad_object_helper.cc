#include "platform/libulmo/ad_object_helper.h"

#include "ulmo/ad_names.h"

namespace torvic {

ADObjectHelper* ADObjectHelper::GetObjectHelper() {
  static ADObjectHelper helper;
  return &helper;
}

const std::vector<std::string>& ADObjectHelper::censoredAttributes() {
  static const std::vector<std::string> names = {
      // Kept by this system.
      TORVIC_PASSWD_HASH, TORVIC_PASSWD_SALT, TORVIC_HASH_TIME, TORVIC_USER_SERVICE_TICKET,
      TORVIC_USER_SALT, TORVIC_USER_SERVICE_TICKET_USN, TORVIC_FAILED_AUTH_COUNT,
      TORVIC_LOCKOUT_TIME,
      // The directory's secrets, for a binding allowed to read them.
      "unicodePwd", "dBCSPwd", "ntPwdHistory", "lmPwdHistory", "supplementalCredentials",
      "userPassword", "unixUserPassword", "msDS-ManagedPassword", "ms-Mcs-AdmPwd",
      "msLAPS-Password", "msLAPS-EncryptedPassword", "msFVE-RecoveryPassword", "currentValue",
      "priorValue", "trustAuthIncoming", "trustAuthOutgoing", "initialAuthIncoming",
      "initialAuthOutgoing"};
  return names;
}

ADObject ADObjectHelper::censor(const ADObject& object) const {
  if (object.isNull()) return object;
  ADObject copy = ADObject::fromSerialized(object.serialize());
  for (const std::string& name : censoredAttributes()) copy.erase(name);
  return copy;
}

}  // namespace torvic
