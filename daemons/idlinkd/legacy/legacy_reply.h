// The blocks with which every legacy handler writes its reply (r.out).
//
// A status block is int result, int error subsystem, int error code, string
// error text; the health block after it has the same four items of the
// host's first problem (systemHealthInfo; success values when all is
// healthy).
#ifndef OSTREL_IDLINKD_LEGACY_REPLY_H
#define OSTREL_IDLINKD_LEGACY_REPLY_H

#include <functional>
#include <string>

#include "daemons/idlinkd/legacy/legacy_request.h"
#include "platform/libmirx/ipc_message.h"

namespace torvic {

class ADAgent;
class SysStatusMap;

// The health block alone.
void SetHealthInfo(LegacyRequest& r);
// Status block of the record's validation result, subsystem, code, text.
void SetResults(LegacyRequest& r, const SysStatusMap& status);
void SetResults(LegacyRequest& r, ValidationResult result, qhnErrSystem system, int code);
void SetResults(LegacyRequest& r, ValidationResult result);
// SetResults of the mapped exception, its second text `context` (": " and
// `detail` after it when given); what the reply holds stays.
void SetErrorReply(LegacyRequest& r, const TORVICException& e, const std::string& context,
                   const std::string& detail);
// Status block with `result` first and the record's subsystem, code, text.
void SetOpResults(LegacyRequest& r, const SysStatusMap& status, OperationResult result);
void SetOpSuccess(LegacyRequest& r);
// 0, 0, 0, `text`, then the health block.
void SetOpSuccess(LegacyRequest& r, const std::string& text);
// These three drop the body first. The first maps the exception as
// SetErrorReply does; the second sets subsystem and code, and `detail` as the
// text when given; both answer operation result 1.
void SetOpFailure(LegacyRequest& r, const TORVICException& e, const std::string& context,
                  const std::string& detail);
void SetOpFailure(LegacyRequest& r, qhnErrSystem system, int code, const std::string& detail);
// 9, subsystem, code, text, then the health block.
void SetExtendedError(LegacyRequest& r, qhnErrSystem system, int code, const std::string& text);
// The reply to a request whose handler threw: failure status block, health
// block, for an unreachable directory the error item "AD is unavailable"
// (result 0), then a second health block. Bad data of code 2 answers result
// 2, any other failure result 1.
void SetFailureReply(LegacyRequest& r, const TORVICException& e);
// Validation result 10, then the item "Client lacks privilege".
void SetNoPrivilege(LegacyRequest& r);

// Success and the agent's `text` (logged with `found`), else the error reply
// of its failure (logged with `failed`, mapped with `context`).
void AnswerAgentText(LegacyRequest& r, const std::function<std::string(ADAgent&)>& text,
                     const char* found, const char* failed, const char* context);

}  // namespace torvic

#endif
