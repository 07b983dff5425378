#include "ravlo/audit_level.h"

#include <exception>

#include "lib/ravlo/apu_list.h"
#include "ravlo/host_paths.h"
#include "ravlo/shell_list.h"
#include "ravlo/vn_auditlevel.h"
#include "zolt/error_util.h"
#include "zolt/properties.h"

namespace ravlo {

void VNCInitializeAuditLevel() {}
void VNCCleanupAuditLevel() {}

bool VNCReloadAuditLevel() {
  ClientContext ctx;
  InitAuditLevelContext(&ctx, nullptr);
  QVMReloadAuditLevel(&ctx);
  FreeAuditLevelContext(&ctx, 0);
  return true;
}

bool VNCIsNonBlockingUser(ClientContext* ctx, const std::string& user) {
  return QVMIsNonBlockingUser(ctx, user.c_str()) == 1;
}

bool VNCIsNonBlockingUID(ClientContext* ctx, int uid) { return QVMIsNonBlockingUID(ctx, uid) == 1; }

zolt::QuilDynamicLoader* GetQuilInstance() {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  if (!q->isQuilLibAvailable())
    ZOLT_THROW(SystemException, 0, "Load %s failed: %s", q->getDefaultQuilPath().c_str(),
               "libquil cannot be initialized");
  if (!q->isQuilCoreAvailable())
    ZOLT_THROW(SystemException, 0, "Load %s failed: %s", q->getDefaultQuilPath().c_str(),
               "Some core functions libquil cannot be initialized");
  return q;
}

int VNCGetAuditLevel(const zolt::LoggerPtr& lg, const std::string& user, int) {
  ClientContext ctx;
  InitAuditLevelContext(&ctx, nullptr);
  int level = QVMGetOverrideAuditLevelForUser(&ctx, user.c_str());
  FreeAuditLevelContext(&ctx, 0);
  if (level != USE_SYSRIGHTS || !IsQHNInstalled()) return level;
  try {
    zolt::QuilDynamicLoader* q = GetQuilInstance();
    if (!q->isQuilAuditLevelAvailable()) {
      ZOLT_LOG(lg, zolt::Logger::DEBUG,
               "QUIL does not support retrieving audit levels. Upgrade QHN to make it available.");
      return level;
    }
    qhnSession* session = nullptr;
    if (q->qhnSessionOpen(1, 21, &session) != 0) {
      ZOLT_LOG(lg, zolt::Logger::DEBUG, "QUIL failed in session open for user %s.", user.c_str());
    } else {
      qhnAuditLevel value = 0;
      if (q->qhnGetAuditLevel(session, user.c_str(), &value) == 0) {
        level = value;
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "Get audit level for user %s from idlinkd successfully: %s.",
                 user.c_str(), QVMAuditLevelToString(level));
      } else {
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "QUIL failed to lookup audit level for user %s.",
                 user.c_str());
      }
    }
    if (session) q->qhnSessionClose(session);
  } catch (const std::exception& e) {
    ZOLT_LOG(lg, zolt::Logger::DEBUG,
             "Get audit level from idlinkd failed for user. Throw an exception: %s", e.what());
    level = USE_SYSRIGHTS;
  }
  return level;
}

bool IsAlwaysPermittedLogin(const zolt::LoggerPtr& lg, const std::string& user) {
  std::string path = zolt::Props().getProperty(APU_PATH_KEY, APU_PATH_DEFAULT);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "The path of apu.lst is %s", path.c_str());
  auto report = [](void* context, ApuListEvent event, int error, int security) {
    const zolt::LoggerPtr& logger = *static_cast<const zolt::LoggerPtr*>(context);
    if (event == APU_LIST_CANNOT_OPEN)
      ZOLT_LOG(logger, zolt::Logger::DEBUG,
               "Cannot open APU list file (errno=%d) (security status=%d)", error, security);
    else if (event == APU_LIST_READ_ERROR)
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Cannot get the next line from APU list (errno=%d)",
               error);
    else
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "All local users are APU.");
  };
  return ApuListLookup(path.c_str(), user.c_str(), report,
                       const_cast<zolt::LoggerPtr*>(&lg)) != 0;
}

}  // namespace ravlo
