#include "tools/directory/dirlookup/query_options.h"

void userOptions::all() {
  for (bool* f : {&home, &group, &groups, &adGroups, &shell, &uid, &display, &gecos, &unixName,
                  &vazName, &sid, &principal, &service, &canonical, &acctExpire, &pwdExpired,
                  &pwdExpire, &timeToPwdExpire, &pwdNextChange, &pwdLastChange, &locked,
                  &disabled, &enabled, &dn, &userWorkstations, &hash, &audit, &altSecId, &guid,
                  &mfa})
    *f = true;
  zapGroups = false;
  count = 10;
  dump = false;
  queryOptions::all = true;
}

void groupOptions::all() {
  for (bool* f : {&adMembers, &members, &gid, &unixName, &required, &vazName, &sid, &canonical,
                  &type, &dn})
    *f = true;
  count = 10;
  dump = false;
  queryOptions::all = true;
}
