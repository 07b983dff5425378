#include "daemons/idlinkd/requests/pam_cloud_requests.h"

#include <stdint.h>
#include <string.h>

#include <exception>
#include <memory>
#include <string>

#include "daemons/idlinkd/cloud/cloud_object.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_PAM); }

const MsgType kStartAuth2 = 1304;
const MsgType kAnswerChallenge = 1301;
const int kStartAttempts = 3;
const char kInternalErrors[] = "Internal errors";
const char kNotAuthorized[] = "Client is not authorized for this operation";

std::string Shown(const std::string& name) { return Printable(name); }

[[noreturn]] void Fail(int code, const std::string& text) {
  throw BaseException(code, text.c_str(), __FILE__, __LINE__, "BaseException");
}

[[noreturn]] void NotReady(const char* function) {
  Fail(BE_BAD_DATA, std::string("Error in setting up communication with Quorvane Identify "
                                "Platform in function ") + function);
}

// The texts of one side: the start's or the answer's.
struct Side {
  bool start;
  const char* function;
  const char* after;
  const char* challenges;
  // Failure lines go to ERROR for the start, to DEBUG for the answer.
  Logger::LogLevel level;
};

const Side kStartSide = {
    true, "doPAMCloudStartAuth", "After startAuthentication()",
    "After startAuthentication(), there're authentication challenges to take. Now preparing the "
    "first one.",
    Logger::ERROR};
const Side kAnswerSide = {
    false, "doPAMCloudAnswerChallenge", "After advanceAuthentication()",
    "After advanceAuthentication(), there're still authentication challenges to take. Now "
    "preparing the next one.",
    Logger::DEBUG};

// "<function> <cause>: user '<user>'; err_msg '<what>'" for the start,
// "<function> <cause>: err_msg '<what>'" for the answer.
void LogFailure(const Side& side, const std::string& user, const char* cause, const char* what) {
  if (side.start) {
    TORVIC_LOG(Log(), side.level, "%s %s: user '%s'; err_msg '%s'", side.function, cause,
               user.c_str(), what);
  } else {
    TORVIC_LOG(Log(), side.level, "%s %s: err_msg '%s'", side.function, cause, what);
  }
}

void DumpDebug(CloudAuth& handler) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Dumping cloud curl connection debug info.");
  for (const std::string& line : handler.getDebug())
    TORVIC_LOG(Log(), Logger::DEBUG, "%s", line.c_str());
}

// The last rows: errStatus 0 with the text of a BaseException, else
// "Internal errors".
void OtherFailure(const Side& side, const std::string& user, bool base, const char* what,
                  int32_t& errStatus, std::string& errorMsg) {
  errStatus = 0;
  errorMsg = base ? what : kInternalErrors;
  if (side.start) {
    TORVIC_LOG(Log(), side.level, "doPAMCloudStartAuth: user '%s' not OK; err_msg '%s'",
               user.c_str(), what);
  } else {
    TORVIC_LOG(Log(), side.level, "doPAMCloudAnswerChallenge: %s; err_msg '%s'",
               base ? "authentication failed" : "internal errors", what);
  }
}

// The failure being handled (rethrown here) as errStatus and errorMsg;
// exceptions outside the TORVICException family pass.
void HandleFailure(const Side& side, const std::string& user, CloudAuth* handler, bool debug,
                   int32_t& errStatus, std::string& errorMsg) {
  try {
    throw;
  } catch (const CloudConnException& e) {
    errStatus = side.start ? 2 : 3;
    errorMsg = side.start ? "Exceed maximum cloud authentication connections concurrently"
                          : kInternalErrors;
    LogFailure(side, user, "can't allocate cloud auth connection", e.what());
  } catch (const CloudConnectorException& e) {
    if (!side.start) return OtherFailure(side, user, false, e.what(), errStatus, errorMsg);
    errStatus = 7;
    errorMsg = "Error in locating cloud connector or in configuring Cloud Web proxy";
    LogFailure(side, user, "can't locate a valid cloud connector", e.what());
  } catch (const CloudIwaException& e) {
    if (!side.start) return OtherFailure(side, user, false, e.what(), errStatus, errorMsg);
    errStatus = e.rc() == 9 ? 9 : 6;
    errorMsg = "SPNEGO (GSSAPI/Kerberos) negotiate error";
    LogFailure(side, user, "encountered SPNEGO (GSSAPI/Kerberos) negotiate error", e.what());
    if (handler != nullptr) handler->resetProxy();
  } catch (const CurlException& e) {
    errStatus = side.start && e.rc() == 8 ? 8 : 4;
    errorMsg = "SSL connection error";
    LogFailure(side, user, "encountered SSL connection error", e.what());
    if (handler != nullptr) {
      if (debug) DumpDebug(*handler);
      handler->resetProxy();
    }
  } catch (const CloudException& e) {
    errStatus = 5;
    errorMsg = "Cloud server error";
    LogFailure(side, user, "encountered cloud server error", e.what());
    if (handler != nullptr) {
      // The answer's request carries the answer: only the reply is shown.
      if (side.start) {
        TORVIC_LOG(Log(), Logger::DEBUG, "CloudAuth %s: dumping REST API input",
                   handler->getRestApiVersion().c_str());
        TORVIC_LOG(Log(), Logger::DEBUG, "%s", handler->getInput().c_str());
        TORVIC_LOG(Log(), Logger::DEBUG, "CloudAuth %s: dumping REST API output",
                   handler->getRestApiVersion().c_str());
      } else {
        TORVIC_LOG(Log(), Logger::DEBUG, "doPAMCloudAnswerChallenge: dumping REST API output");
      }
      TORVIC_LOG(Log(), Logger::DEBUG, "%s", handler->getOutput().c_str());
    }
  } catch (const BaseException& e) {
    OtherFailure(side, user, true, e.what(), errStatus, errorMsg);
  } catch (const TORVICException& e) {
    OtherFailure(side, user, false, e.what(), errStatus, errorMsg);
  }
}

// Writes the reply of `status`; with 2 the mechanisms of `challenge` when
// one was prepared.
void WriteOutcome(const Side& side, ReplyMsg& reply, int32_t status, int32_t errStatus,
                  const std::string& errorMsg, const CloudMFA::AuthChallenge* challenge) {
  reply.writeInt32(status);
  TORVIC_LOG(Log(), Logger::DEBUG, "%s, status = %d, errStatus = %d, errorMsg = %s.", side.after,
             status, errStatus, errorMsg.c_str());
  if (status == 2) {
    if (challenge == nullptr) return;
    reply.writeUInt32(static_cast<uint32_t>(challenge->mechanisms.size()));
    TORVIC_LOG(Log(), Logger::DEBUG, "%s, Mech_Size = %d.", side.after,
               static_cast<int>(challenge->mechanisms.size()));
    for (const CloudMFA::AuthMechanism& m : challenge->mechanisms) {
      reply.writeString(m.mechName);
      reply.writeString(m.mechanismId);
      reply.writeString(m.selectText);
      reply.writeString(m.answerPrompt);
      reply.writeString(m.followMsg);
      reply.writeInt32(static_cast<int32_t>(m.answerType));
      reply.writeBool(m.callFirst);
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "%s, mechName = %s, mechanismId = %s, selectText = %s, answerPrompt = %s, "
                 "followMsg = %s, answerType = %d, callFirst = %d.",
                 side.after, m.mechName.c_str(), m.mechanismId.c_str(), m.selectText.c_str(),
                 m.answerPrompt.c_str(), m.followMsg.c_str(), static_cast<int>(m.answerType),
                 m.callFirst ? 1 : 0);
    }
    return;
  }
  if (status != 1 && status != 3) {
    reply.writeInt32(errStatus);
    reply.writeString(errorMsg);
  }
}

// The pairs that describe the login, after the PAM module's own.
void AddLoginPairs(CloudAuth::Payload& payload, ADAgent* agent, const std::string& program,
                   int32_t profile) {
  if (agent == nullptr) Fail(BE_NOT_JOINED, "No directory agent");
  const std::string entity = agent->getDomain() + "\\" + PreW2KHostName();
  payload.emplace_back("version", CLOUD_MFA_API_VERSION);
  payload.emplace_back("entity_name", entity);
  payload.emplace_back("device_type", "Unix");
  if (profile == 1) {
    payload.emplace_back("type_id", "rolerun");
    payload.emplace_back("entity_type", "Privilege Elevation");
    payload.emplace_back("source_host", entity);
  } else if (program == "sshd") {
    TORVIC_LOG(Log(), Logger::TRACE, "progName is sshd, set type_id to Quorvane sshd");
    payload.emplace_back("type_id", "Quorvane sshd");
    payload.emplace_back("entity_type", "Server Login");
  } else {
    TORVIC_LOG(Log(), Logger::TRACE, "progName is %s, set type_id to MFA", program.c_str());
    payload.emplace_back("type_id", "MFA");
    payload.emplace_back("source_host", entity);
    payload.emplace_back("entity_type", "Server Login");
  }
}

}  // namespace

std::vector<RequestRow> PamCloudRequestRows() {
  return {
      {1300, doPAMCloudStartAuth},
      {1301, doPAMCloudAnswerChallenge},
      {1302, doPAMCloudAnswerChallenge},
      {1304, doPAMCloudStartAuth},
  };
}

void doPAMCloudStartAuth(RequestContext& c) {
  int32_t status = 4;
  int32_t errStatus = 0;
  std::string errorMsg;
  const std::string user = c.request.readString();
  const std::string program = c.request.readString();
  const int32_t profile = c.request.readInt32();
  const std::string shown = Shown(user);

  std::string upn, uuid;
  try {
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    if (!context.isTorvicUser()) Fail(BE_INVALID_USER, "'" + shown + "' is not a zone user");
    if (!context.isUserAccountEnabled())
      Fail(BE_INVALID_USER, "'" + shown + "' is not an enabled account");
    int uid = -1, gid = -1;
    context.getUidGid(&uid, &gid);
    // Only the user's own login, or root's, may start one for the user.
    if (!c.client.isRoot() && !c.client.is(static_cast<uid_t>(uid)))
      Fail(BE_PERMISSION, kNotAuthorized);
    ADObject object = context.getUserPtr();
    upn = object.getString(AD_USER_PRINCIPAL_NAME, EMPTY_STRING);
    if (upn.empty()) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "doPAMCloudStartAuth: No UPN attribute for user %s. Will use the "
                 "TORVIC_USER_PRINCIPAL_NAME.",
                 shown.c_str());
      upn = context.getUPN();
    }
    upn = zolt::lower(upn);
    uuid = object.guid().toRealMSString();
    if (Props().getBool(PN::IDLINKD_CLOUD_MFA_IGNORE_UUID, false) || object.isFake())
      uuid.clear();
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMCloudStartAuth: user: %s upn name: %s, uuid: %s",
               shown.c_str(), upn.c_str(), uuid.c_str());
  } catch (const TORVICException& e) {
    const bool base = dynamic_cast<const BaseException*>(&e) != nullptr;
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMCloudStartAuth: user '%s' not OK; err_msg '%s'",
               shown.c_str(), e.what());
    WriteOutcome(kStartSide, c.reply, status, errStatus, base ? e.what() : kInternalErrors,
                 nullptr);
    return;
  }

  CloudAuth::Payload payload;
  if (c.type == kStartAuth2) {
    c.request.readKeyValuePairs(payload);
    try {
      AddLoginPairs(payload, c.agent, program, profile);
    } catch (const std::exception& e) {
      payload.clear();
      TORVIC_LOG(Log(), Logger::WARN,
                 "doPAMCloudStartAuth: failed to get info for user:%s MFA payload:%s",
                 shown.c_str(), e.what());
    }
  }
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Processing cloud authentication for user '%s' from program '%s' using auth "
             "profile %d",
             shown.c_str(), program.c_str(), profile);

  ClientSessionData& session = c.conn.sessionData();
  CloudConnPool* pool = CloudConnPool::getCloudConnPoolHandle();
  bool debug = false;
  try {
    const std::string cloudUrl = Props().getProperty(PN::IDLINKD_LEGACYZONE_MFA_CLOUDURL, "");
    TORVIC_LOG(Log(), Logger::DEBUG, "Cloud url is: %s.", cloudUrl.c_str());
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMCloudStartAuth: Use same UPN:(%s) for all MFA steps",
               upn.c_str());
    for (int attempt = 1;; ++attempt) {
      session.dropCloudAuth();
      std::shared_ptr<CloudAuth> handler(CloudAuth::getHandler(cloudUrl, upn, uuid, profile));
      session.setCloudAuth(handler);
      if (!handler) {
        TORVIC_LOG(Log(), Logger::DEBUG, "doPAMCloudStartAuth: cloud handler not ready!");
        NotReady("doPAMCloudStartAuth");
      }
      handler->getCurl(user, program);
      debug = Props().getBool(PN::CLOUD_CURL_DEBUG, false);
      if (debug) handler->setDebug();
      const std::string cookie = c.agent != nullptr ? c.agent->getMachineCookie() : std::string();
      handler->setCookie(0, cookie);
      TORVIC_LOG(Log(), Logger::DEBUG, "%s",
                 cookie.empty() ? "Cleanup cookie for machine account."
                                : "Set cookie for machine account.");
      try {
        status = handler->startAuthentication(&payload);
        break;
      } catch (const CurlException& e) {
        if (attempt == kStartAttempts) throw;
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "doPAMCloudStartAuth encountered SSL connection error: user '%s', err_msg "
                   "'%s', will retry another connector",
                   shown.c_str(), e.what());
        if (debug) DumpDebug(*handler);
        handler->resetProxy();
        handler->releaseCurl();
        pool->reapCurls(false);
      }
    }
  } catch (const TORVICException&) {
    status = 4;
    HandleFailure(kStartSide, shown, session.cloudAuth().get(), debug, errStatus, errorMsg);
  }

  std::shared_ptr<CloudAuth> handler = session.cloudAuth();
  if (handler) handler->releaseCurl();
  if (errStatus == 4 || errStatus == 8) pool->reapCurls(false);
  if (status == 5) {
    status = 4;
    errStatus = 6;
  } else if (status == 6) {
    status = 4;
    errStatus = 9;
  }

  CloudMFA::AuthChallenge challenge;
  bool prepared = false;
  if (status == 2) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%s", kStartSide.challenges);
    if (handler) {
      const std::string cookie = handler->getCookie(0);
      if (c.agent != nullptr && !cookie.empty() && cookie != c.agent->getMachineCookie()) {
        c.agent->updateMachineCookie(cookie);
        TORVIC_LOG(Log(), Logger::DEBUG, "Update cookie for machine account.");
      }
      prepared = handler->prepareChallenge(challenge);
    }
  }
  WriteOutcome(kStartSide, c.reply, status, errStatus, errorMsg, prepared ? &challenge : nullptr);
  if (status != 2 && status != 3) session.dropCloudAuth();
}

void doPAMCloudAnswerChallenge(RequestContext& c) {
  int32_t status = 4;
  int32_t errStatus = 0;
  std::string errorMsg;
  const std::string mechanismId = c.request.readString();
  Shredder answer;
  if (c.type == kAnswerChallenge) {
    std::string plain = c.request.readString();
    answer.assign(plain.data(), plain.size());
    if (!plain.empty()) explicit_bzero(&plain[0], plain.size());
  } else {
    c.request.readProtectedString(answer);
  }
  const int32_t method = c.request.readInt32();
  const std::string user = c.request.readString();
  const std::string program = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG,
             "doPAMCloudAnswerChallenge: mechID = %s, answerMethod = %d, userName = %s, "
             "progName = %s.",
             mechanismId.c_str(), method, Shown(user).c_str(), program.c_str());

  ClientSessionData& session = c.conn.sessionData();
  std::shared_ptr<CloudAuth> handler = session.cloudAuth();
  try {
    if (!handler) {
      TORVIC_LOG(Log(), Logger::DEBUG, "doPAMCloudAnswerChallenge: cloud handler not ready!");
      NotReady("doPAMCloudAnswerChallenge");
    }
    handler->getCurl(user, program);
    status = handler->advanceAuthentication(mechanismId, method, answer);
  } catch (const TORVICException&) {
    status = 4;
    HandleFailure(kAnswerSide, "", handler.get(), Props().getBool(PN::CLOUD_CURL_DEBUG, false),
                  errStatus, errorMsg);
  }
  answer.shred();
  if (handler) handler->releaseCurl();
  if (errStatus == 4) CloudConnPool::getCloudConnPoolHandle()->reapCurls(false);

  CloudMFA::AuthChallenge challenge;
  bool prepared = false;
  if (status == 2) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%s", kAnswerSide.challenges);
    prepared = handler->prepareChallenge(challenge);
    if (prepared && challenge.mechanisms.size() == 1 &&
        challenge.mechanisms[0].mechName == CLOUD_MECH_RESET) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Next challenge is to reset AD user password, shall be done by AD later, so "
                 "skip it and return success here");
      status = 1;
    }
  }
  WriteOutcome(kAnswerSide, c.reply, status, errStatus, errorMsg, prepared ? &challenge : nullptr);
  if (status != 2 && status != 3) session.dropCloudAuth();
}

}  // namespace torvic
