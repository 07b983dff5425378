// When the host's machine password is changed: once the computer object's
// last password change (pwdLastSet) is older than KRB5_PASSWORD_CHANGE_DAYS,
// at once when it is 0, never when it is negative.
#ifndef OSTREL_DAEMONS_IDLINKD_MACHINE_PASSWORD_H
#define OSTREL_DAEMONS_IDLINKD_MACHINE_PASSWORD_H

#include "ulmo/int64.h"

namespace torvic {

class ADAgent;

// The attribute holding the time of the last password change.
extern const char* const AD_PWCHG_LAST;  // "pwdLastSet"
// Kerberos code of a failed pre-authentication.
constexpr int KRB5KDC_ERR_PREAUTH_FAILED_CODE = -1765328360;

// `last` plus the change period, as a stamp; `now` is not used.
Int64 NextPasswordChange(Int64 now, Int64 last);

// Changes the password when due; returns the Unix time of the next check
// (now + 3600 when the computer object is not found). Throws what the agent
// throws, except a failed pre-authentication of the first attempt, which is
// retried once with the set protocol.
long TimedPasswordChange(ADAgent* agent);

}  // namespace torvic

#endif
