// Spool migration and the tenant key download.
#include "daemons/auditsvcd/spool_migration.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "daemons/auditsvcd/auditor.h"
#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "zolt/properties.h"

void upgradeDB() {
  zolt::LoggerPtr logger = zolt::getLogger("qvm.auditsvcd", false);
  std::string spool = zolt::Props(false, false)
                          .getProperty(Varmont::COMMON_SPOOL_KEY, Varmont::COMMON_SPOOL_DEFAULT);
  std::string dir = std::string(ravlo::DATA_DIR) + "/" + spool;
  struct stat st;
  if (stat(OLD_SPOOL_FILE, &st) != 0) {
    ZOLT_LOG(logger, zolt::Logger::TRACE, "Db is currently up to date.");
    return;
  }
  if (stat(dir.c_str(), &st) == 0) {
    ZOLT_LOG(logger, zolt::Logger::INFO,
             "The spooling storage from previous version exists, and the spool storage of the "
             "current version (%s) also exists. Therefore cannot migrate the old spooling. Varmont "
             "can work normally. However, the audit data (if there is any) in the old spooling "
             "will not be despooled. Please make sure all audit data despooled, stop Varmont "
             "Daemon (auditsvcd), remove %s, and start the Daemon. The migration will be done "
             "automatically.",
             spool.c_str(), spool.c_str());
    return;
  }
  if (mkdir(dir.c_str(), 0755) != 0) {
    int err = errno;
    ZOLT_LOG(logger, zolt::Logger::INFO, "Unable to create spool directory %s, Error: %s (%d)",
             dir.c_str(), strerror(err), err);
    return;
  }
  if (chmod(dir.c_str(), 0755) != 0) {
    int err = errno;
    ZOLT_LOG(logger, zolt::Logger::INFO, "Change permission of %s is failed, Error: %s (%d)",
             dir.c_str(), strerror(err), err);
  }
  std::string target = dir + "/0";
  if (rename(OLD_SPOOL_FILE, target.c_str()) != 0) {
    int err = errno;
    ZOLT_LOG(logger, zolt::Logger::INFO, "Rename %s to %s is failed, Error: %s (%d)",
             OLD_SPOOL_FILE, target.c_str(), strerror(err), err);
    return;
  }
  ZOLT_LOG(logger, zolt::Logger::TRACE, "The spooling's migration is done.");
}

void downloadSshPubKeyofAssociatedTenant() {
  zolt::LoggerPtr logger = zolt::getLogger("qvm.auditsvcd", false);
  int pid = -1;
  if (!ravlo::RunConfigScript(TENANT_KEY_SCRIPT, std::vector<std::string>{"-o", TENANT_KEY_FILE},
                              false, pid)) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Can't find script '%s'", TENANT_KEY_SCRIPT);
    return;
  }
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "script (%s -o %s) is run. (%d)", TENANT_KEY_SCRIPT,
           TENANT_KEY_FILE, pid);
}
