// Whether a credential cache can still be used to reach the directory.
#ifndef OSTREL_PLATFORM_LIBULMO_VALID_TGT_H
#define OSTREL_PLATFORM_LIBULMO_VALID_TGT_H

#include <string>

namespace torvic {

// True when the credential cache `name` resolves, has a client and holds a
// ticket-granting ticket whose end time is after zolt::Now().
bool validTgt(const std::string& name);

}  // namespace torvic

#endif
