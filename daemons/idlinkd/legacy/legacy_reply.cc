#include "daemons/idlinkd/legacy/legacy_reply.h"

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/health_service.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/sys_status.h"
#include "ulmo/ldap_binding.h"

namespace torvic {

namespace {

SysStatusMap Mapped(const TORVICException& e, const std::string& context,
                    const std::string& detail) {
  SysStatusMap status;
  status.mapException(e, detail.empty() ? context : context + ": " + detail);
  return status;
}

}  // namespace

void SetHealthInfo(LegacyRequest& r) {
  SysStatusMap health;
  r.conn.health().systemHealthInfo(health);
  r.out += static_cast<int>(health.getVResult());
  r.out += static_cast<int>(health.getErrSystem());
  r.out += health.getECode();
  r.out += health.getECodeString();
}

void SetResults(LegacyRequest& r, const SysStatusMap& status) {
  r.out += static_cast<int>(status.getVResult());
  r.out += static_cast<int>(status.getErrSystem());
  r.out += status.getECode();
  r.out += status.getECodeString();
  SetHealthInfo(r);
}

void SetResults(LegacyRequest& r, ValidationResult result, qhnErrSystem system, int code) {
  SysStatusMap status;
  status.setError(system, code, result, QHN_CODE_OK);
  SetResults(r, status);
}

void SetResults(LegacyRequest& r, ValidationResult result) {
  SetResults(r, result, QHN_ERR_NONE, 0);
}

void SetErrorReply(LegacyRequest& r, const TORVICException& e, const std::string& context,
                   const std::string& detail) {
  SetResults(r, Mapped(e, context, detail));
}

void SetOpResults(LegacyRequest& r, const SysStatusMap& status, OperationResult result) {
  r.out += static_cast<int>(result);
  r.out += static_cast<int>(status.getErrSystem());
  r.out += status.getECode();
  r.out += status.getECodeString();
  SetHealthInfo(r);
}

void SetOpSuccess(LegacyRequest& r) { SetOpResults(r, SysStatusMap(), OPERATION_SUCCESS); }

void SetOpSuccess(LegacyRequest& r, const std::string& text) {
  r.out += 0;
  r.out += 0;
  r.out += 0;
  r.out += text;
  SetHealthInfo(r);
}

void SetOpFailure(LegacyRequest& r, const TORVICException& e, const std::string& context,
                  const std::string& detail) {
  SysStatusMap status = Mapped(e, context, detail);
  r.out.clear();
  SetOpResults(r, status, OPERATION_FAILED);
}

void SetOpFailure(LegacyRequest& r, qhnErrSystem system, int code, const std::string& detail) {
  SysStatusMap status;
  status.setError(system, code, VALIDATION_SUCCESS, QHN_CODE_OK);
  if (!detail.empty()) status.setWhat(detail);
  r.out.clear();
  SetOpResults(r, status, OPERATION_FAILED);
}

void SetExtendedError(LegacyRequest& r, qhnErrSystem system, int code, const std::string& text) {
  r.out.clear();
  r.out += static_cast<int>(VALIDATION_FAILED);
  r.out += static_cast<int>(system);
  r.out += code;
  r.out += text;
  SetHealthInfo(r);
}

void SetFailureReply(LegacyRequest& r, const TORVICException& e) {
  SetOpFailure(r, e, std::string(), std::string());
  if (LDAPBinding::isServerUnavailableException(e)) {
    r.out += IPCExceptionDerived<2>("AD is unavailable");
  } else if (dynamic_cast<const BadDataException*>(&e) != nullptr && e.rc() == 2) {
    r.out.result(IPC_BAD_REQUEST);
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Received bad data in request: '%s'", e.what());
  } else {
    r.out.result(IPC_UNSUCCESSFUL);
    TORVIC_LOG(LegacyLog(), Logger::WARN,
               "Uncaught exception '%s' -- returning 'unsuccessful' to client", e.what());
  }
  SetHealthInfo(r);
}

void SetNoPrivilege(LegacyRequest& r) {
  SetResults(r, VALIDATION_NO_PRIVILEGE);
  r.out += std::string("Client lacks privilege");
}

void AnswerAgentText(LegacyRequest& r, const std::function<std::string(ADAgent&)>& text,
                     const char* found, const char* failed, const char* context) {
  try {
    std::string value = text(r.agent());
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, found, value.c_str());
    SetOpSuccess(r);
    r.out += value;
  } catch (const TORVICException& e) {
    TORVIC_LOG(LegacyLog(), Logger::ERROR, failed, e.what());
    SetErrorReply(r, e, context, std::string());
  }
}

}  // namespace torvic
