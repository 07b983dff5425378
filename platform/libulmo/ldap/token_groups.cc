#include "platform/libulmo/ldap/token_groups.h"

#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

std::vector<SID> GetTokenGroups(LdapConnection& conn, const std::string& dn) {
  std::vector<SID> out;
  std::vector<ADObject> found = conn.search(dn, 0, "(objectClass=*)", {AD::TOKEN_GROUPS});
  if (found.empty()) return out;
  for (const std::string& value : found.front()[AD::TOKEN_GROUPS].getValues()) {
    SID sid(value);
    try {
      sid.toMSString();  // checks the binary form
    } catch (const torvic::BadDataException&) {
      continue;
    }
    out.push_back(sid);
  }
  return out;
}

}  // namespace torvic
