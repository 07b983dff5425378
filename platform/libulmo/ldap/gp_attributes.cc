#include "platform/libulmo/ldap/gp_attributes.h"

#include "ulmo/ad_names.h"

namespace torvic {

GPAttributes::GPAttributes(const ADObject& object)
    : filepath_(object.getString(AD::GPC_FILE_SYS_PATH, "")),
      gplink_(object.getString(AD::GP_LINK, "")),
      dn_(object.dn()),
      gpoption_(object.getInt(AD::GP_OPTIONS, 0)),
      policyName_(object.getString(AD::DISPLAY_NAME, "")),
      flags_(object.getInt(AD::FLAGS, 0)) {}

const std::vector<std::string>& GetGPAttrList() {
  static const std::vector<std::string> kList = {AD::GPC_FILE_SYS_PATH, AD::GP_LINK,
                                                 AD::GP_OPTIONS,        AD::DISPLAY_NAME,
                                                 AD::FLAGS,             AD::DISTINGUISHED_NAME};
  return kList;
}

}  // namespace torvic
