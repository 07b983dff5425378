// The name-service monitor: repairs the hook of auditing into
// "/etc/nsswitch.conf" with an unhook-and-hook cycle when it was lost and no
// administrator switched auditing off. Without the directory client there is
// no hook to repair: the monitor only logs.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemons/auditsvcd/auditor.h"
#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/shell_list.h"
#include "zolt/error_util.h"
#include "zolt/osport.h"
#include "zolt/setting.h"

namespace Varmont {

using zolt::Logger;

namespace {

// Shared with the audit control tool, which holds it while it switches
// auditing on or off.
const char* const kAuditModeLock = "/var/run/auditmode.lock";
const char* const kHostSetting = "/var/ostrel/kset.host";
const char* const kDomainSetting = "/var/ostrel/kset.domain";

bool NonEmptyFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && st.st_size > 0;
}

bool Joined() {
  struct stat st;
  return NonEmptyFile(kHostSetting) && NonEmptyFile(kDomainSetting) &&
         stat(zolt::JOIN_IN_PROGRESS_MARKER, &st) != 0;
}

}  // namespace

void Auditor::monitorNssConf() {
  ZOLT_LOG(logger, Logger::DEBUG, "Monitor VN's audit status");
  bool joined = Joined();
  struct stat current;
  if (stat(ravlo::NSSWITCH_CONF, &current) != 0)
    throw zolt::SystemException(
        0, zolt::ExceptionTextErrno(errno, "Fail to get stat of %s.", ravlo::NSSWITCH_CONF).c_str(),
        __FILE__, __LINE__, "zolt::SystemException", true);
  int result = 0;
  int fd = ZoltLock(kAuditModeLock, &result, 0600);
  if (fd == -1) {
    int err = errno;
    ZOLT_LOG(logger, Logger::DEBUG, "Open lock file (%s) failed: %d (%s)", kAuditModeLock, err,
             strerror(err));
    return;
  }
  if (result != 0) {
    if (result > 0)
      ZOLT_LOG(logger, Logger::DEBUG, "Lock file (%s) is owned by some process already.",
               kAuditModeLock);
    else
      ZOLT_LOG(logger, Logger::DEBUG, "Acquire lock file (%s) failed: %d (%s)", kAuditModeLock,
               errno, strerror(errno));
    close(fd);
    return;
  }
  struct Unlock {
    int fd;
    ~Unlock() {
      QhnUnlock(fd);
      close(fd);
    }
  } unlock{fd};
  if (ravlo::IsPurposelyUnhooked()) {
    ZOLT_LOG(logger, Logger::DEBUG,
             "Auditing purposely disabled. Do not enable audit automatically.");
    return;
  }
  if (!ravlo::IsQHNInstalled()) {
    // Enabling and disabling do nothing here; a cycle would only rewrite
    // the shell list and restart the name-service cache, every run.
    ZOLT_LOG(logger, Logger::DEBUG,
             "The directory client is not installed: no name-service hook to repair.");
    return;
  }
  bool hooked = false;
  try {
    if (!ravlo::IsStatSame(current, nsswitchStat)) {
      ZOLT_LOG(logger, Logger::DEBUG, "%s has been changed.", ravlo::NSSWITCH_CONF);
      nssHooked = ravlo::IsHooked();
      if (stat(ravlo::NSSWITCH_CONF, &nsswitchStat) != 0) nsswitchStat = {};
    }
    hooked = nssHooked;
    if (!ravlo::IsNSSNormal(joined))
      ZOLT_LOG(logger, Logger::WARN,
               "The NSS config is abnormal, it may lead to abnormal login behavior!");
  } catch (const zolt::SystemException& e) {
    ZOLT_LOG(logger, Logger::DEBUG,
             "Don't know if enabled NSS or not (%s). Try disable and enable again.", e.what());
  } catch (...) {
    ZOLT_LOG(logger, Logger::DEBUG,
             "Don't know if enabled NSS or not (unspecified issue). Try disable and enable again.");
  }
  if (hooked) return;
  std::string failure;
  try {
    ZOLT_LOG(logger, Logger::DEBUG, "Do disable and enable cycle");
    try {
      ravlo::DisableSessionAudit();
    } catch (const zolt::NotFoundException&) {
    }
    ravlo::makeQvmOwnShell(logger);
    ravlo::addValidShellToEtcShells();
    ravlo::EnableSessionAudit();
    ravlo::ProcessNscdRequest(logger, ravlo::NSCD_RESTART_AND_FLUSH);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (!failure.empty())
    ZOLT_LOG(logger, Logger::DEBUG, "Can't complete the unhook and hook cycle: %s",
             failure.c_str());
}

}  // namespace Varmont
