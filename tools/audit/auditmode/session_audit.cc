// Session auditing on and off: the auditing name-service source on the
// passwd line, the private wrapper copies of the shells and "/etc/shells",
// the name-service cache and the switched-off marker.
#include <iostream>
#include <string>

#include "auditmode.h"
#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_list.h"
#include "zolt/error_util.h"

namespace auditmode {

namespace {

const char kEnableFailed[] = "Unknown error while enabling Varmont";
const char kDisableFailed[] = "Unknown error while disabling Varmont";

// Runs `step`: "" on success or an `Ignored` exception, the text of a
// framework refusal, `unknown` for anything else.
template <class Ignored, class Step>
std::string Guarded(Step step, const char* unknown) {
  try {
    step();
  } catch (const zolt::Base_Exception& e) {
    if (dynamic_cast<const Ignored*>(&e) != nullptr) return "";
    if (dynamic_cast<const zolt::AlreadyException*>(&e) != nullptr ||
        dynamic_cast<const zolt::NotFoundException*>(&e) != nullptr ||
        dynamic_cast<const zolt::SystemException*>(&e) != nullptr) {
      return e.what();
    }
    return unknown;
  } catch (...) {
    return unknown;
  }
  return "";
}

void Succeeded(const char* text) {
  if (ravlo::IsQHNInstalled()) {
    PrintRestartForNSS();
  } else {
    std::cout << text << std::endl;
  }
}

}  // namespace

void PrintRestartForNSS() {
  std::cout << "NSS's file " << ravlo::NSSWITCH_CONF << " has been modified.\n"
            << "You may need to restart other services that rely upon NSS\n"
            << "or reboot the computer for proper operation." << std::endl;
}

int enableSessionAuditing() {
  zolt::LoggerPtr logger = Logger();
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Setting up hook for NSS");
  std::string error;
  try {
    ravlo::makeQvmOwnShell(logger);
  } catch (const zolt::SystemException& e) {
    error = e.what();
  } catch (...) {
    error = kEnableFailed;
  }
  if (!error.empty()) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Varmont FAILED to be enabled. [Error: %s]", error.c_str());
    std::cerr << "Varmont FAILED to be enabled. [Error: " << error << "]" << std::endl;
    VNAuditTrail(EV_ENABLE_FAILED, error, "");
    return 2;
  }
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Add valid shells to /etc/shells.");
  try {
    ravlo::addValidShellToEtcShells();
  } catch (const zolt::SystemException& e) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "%s", e.what());
  } catch (...) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "%s", kEnableFailed);
  }
  error = Guarded<zolt::AlreadyException>([&logger] {
    ravlo::EnableSessionAudit();
    ZOLT_LOG(logger, zolt::Logger::TRACE, "Restart and Flush NSCD.");
    ravlo::ProcessNscdRequest(logger, ravlo::NSCD_RESTART_AND_FLUSH);
  }, kEnableFailed);
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Marking NSS hooking is done.");
  ravlo::MarkHook(logger);
  if (error.empty()) {
    Succeeded("Varmont is enabled successfully.");
    VNAuditTrail(EV_ENABLED, "", "");
    return 0;
  }
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "%s", error.c_str());
  std::cerr << error << std::endl;
  VNAuditTrail(EV_ENABLE_FAILED, error, "");
  return 2;
}

int disableSessionAuditing() {
  zolt::LoggerPtr logger = Logger();
  std::string error = Guarded<zolt::NotFoundException>([&logger] {
    ravlo::DisableSessionAudit();
    ravlo::ProcessNscdRequest(logger, ravlo::NSCD_RESTART_AND_FLUSH);
  }, kDisableFailed);
  ravlo::MarkUnhook(logger);
  int result = 0;
  if (error.empty()) {
    Succeeded("Varmont is disabled successfully.");
    VNAuditTrail(EV_DISABLED, "", "");
  } else {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "%s", error.c_str());
    std::cerr << error << std::endl;
    VNAuditTrail(EV_DISABLE_FAILED, error, "");
    result = 2;
  }
  ravlo::removeOldQvmxShell(logger);
  ravlo::removeSesswrapFromEtcShells();
  return result;
}

}  // namespace auditmode
