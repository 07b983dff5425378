#include "tools/directory/common/dlu/dlu.h"

#include <iostream>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"

namespace torvic {
namespace DLU {

std::shared_ptr<ADBinding> domainBind;
std::shared_ptr<ADBinding> zoneBind;
LocalRpcSession* session = nullptr;
bool g_verbose = false;

namespace {
LoggerPtr engineLogger() { return getLogger("base.update"); }
}  // namespace

int CreateSession(const std::string& programName) {
  IdlinkdStatus status = GetIdlinkdStatus();
  if (status == IDLINKD_DOWN || status == IDLINKD_LOCK_FAILED) {
    std::string text = programName + " requires idlinkd to be running.";
    TORVIC_LOG(engineLogger(), Logger::INFO, "%s", text.c_str());
    std::cerr << text << std::endl;
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  if (session == nullptr) {
    std::string path = Props(false, false).getProperty(PN::TORVICD_SOCKET, "/var/ostrel/daemon");
    auto opened = std::make_unique<LocalRpcSession>(path, false, false);
    opened->authenticateProcess();
    session = opened.release();
  }
  return 0;
}

}  // namespace DLU
}  // namespace torvic
