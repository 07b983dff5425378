// The update engine's bindings: the domain binding to a writable domain
// controller with the administrator's credentials, the zone binding and
// the zone's schema; and setting the host clock from the domain.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_BIND_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_BIND_H

#include <string>

#include "tools/directory/common/dlu/dlu_options.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {
namespace DLU {

// Binds with `user` and `password` (either may be empty: the caller's own
// credential cache serves, or the password is asked for on a terminal) to
// a writable controller of the joined domain, and reads the zone `zone`
// (the joined zone when empty). 0 when both bindings are open; otherwise,
// after its message: 156 a setting cannot be read, 157 a zone of a form
// the engine cannot write, 19 the credentials are refused, 25 no such
// zone, 54 no writable controller. With g_verbose it shows the controller
// and the zone's schema.
int CreateADBinding(std::string& user, Shredder& password, const std::string& zone);
// The host is joined without a zone (valid after CreateADBinding).
bool isWorkstationMode();
// Releases whatever bindings are open.
void CloseBindings();

// Sets the host clock (through zolt::SetHostTime) from a controller of the
// joined domain, those of the host's site first. 0, or 4 when the clock
// could not be set; no controller answering throws the LDAPException.
int doSyncTime(syncTimeOptions& opts);

}  // namespace DLU
}  // namespace torvic

#endif
