// Audit levels, framework layer: a fresh audit-level context for every
// question, and the directory client's answer through its client API library
// for users whom the local rules leave at use_sysrights. Also the framework
// form of the always-permitted test.
#ifndef OSTREL_RAVLO_AUDIT_LEVEL_H
#define OSTREL_RAVLO_AUDIT_LEVEL_H

#include <string>

#include "lib/client_common/client_context.h"
#include "zolt/log.h"
#include "zolt/quilloader.h"

namespace ravlo {

void VNCInitializeAuditLevel();
void VNCCleanupAuditLevel();
bool VNCReloadAuditLevel();
bool VNCIsNonBlockingUser(ClientContext* ctx, const std::string& user);
bool VNCIsNonBlockingUID(ClientContext* ctx, int uid);
int VNCGetAuditLevel(const zolt::LoggerPtr& logger, const std::string& user, int unused);
// Throws zolt::SystemException when the library or a core entry point is missing.
zolt::QuilDynamicLoader* GetQuilInstance();

bool IsAlwaysPermittedLogin(const zolt::LoggerPtr& logger, const std::string& user);

}  // namespace ravlo

#endif
