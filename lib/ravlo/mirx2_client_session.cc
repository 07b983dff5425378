#include "ravlo/mirx2_client_session.h"

#include <sys/time.h>
#include <time.h>

#include "lib/client_common/audit_client.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_status.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/host_paths.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/properties.h"

namespace {

constexpr MsgStatus kTimeout = 409;
constexpr MsgStatus kSequenceMismatch = 423;

// Message types of the tools' requests.
enum : MsgType {
  kPing = 10,
  kStop = 20,
  kStop2 = 21,
  kIsDaemonOnline = 80,
  kCollectorStatus = 90,
  kCollectorStatus2 = 91,
  kConnectionStatistics = 92,
  kAuditsvcdParameter = 94,
  kDbSize = 100,
  kDespoolRate = 110,
  kReloadProps = 120,
  kRebindCollector = 121,
  kFlushCache = 130,
  kAtDbSize = 140,
  kSpoolInfo = 151,
  kIsATChannelOnline = 160,
  kFlushInstallationInfo = 170,
  kResumeSpool = 180,
  kActionCount = 190,
  kIsHooked = 600,
  kAuditLevel = 700,
};

unsigned int setting(const char* key, int def) {
  return static_cast<unsigned int>(zolt::Props(false, false).getInt(key, def));
}

}  // namespace

MIRX2ClientSession::MIRX2ClientSession()
    : msgTable(QVMPrivGetMsgTable()),
      replyTimeout(setting(ravlo::MIRX2_TIMEOUT_KEY, ravlo::MIRX2_TIMEOUT_DEFAULT)),
      spoolQueryTimeout(
          setting(ravlo::MIRX2_SPOOL_QUERY_TIMEOUT_KEY, ravlo::MIRX2_SPOOL_QUERY_TIMEOUT_DEFAULT)),
      rebindTimeout(setting(ravlo::MIRX2_REBIND_TIMEOUT_KEY, ravlo::MIRX2_REBIND_TIMEOUT_DEFAULT)) {}

MIRX2ClientSession::~MIRX2ClientSession() { disconnect(); }

bool MIRX2ClientSession::connect(unsigned int timeout, Mirx2MsgSignSetting sign) {
  AuditEndpoint e = ravlo::AuditEndpointFromSettings();
  if (timeout != 0) e.replyTimeout = timeout;
  else e.replyTimeout = replyTimeout;
  if (sign != MIRX2_SIGN_DISABLED) e.signMode = sign;
  MsgStatus error = 0;
  sessionHandle = AuditClientOpen(&e, &error);
  timedOut_ = sessionHandle == nullptr && error == kTimeout;
  return sessionHandle != nullptr;
}

void MIRX2ClientSession::disconnect() {
  AuditClientClose(sessionHandle);
  sessionHandle = nullptr;
}

MsgData* MIRX2ClientSession::exchange(RequestMsg& request, unsigned int timeout, MsgStatus* error) {
  MsgData* reply = nullptr;
  *error = AuditClientExchange(sessionHandle, request.getMsgHandle(), &reply, timeout);
  return reply;
}

void MIRX2ClientSession::SendMessage(RequestMsg& request, ReplyMsg& reply, unsigned int timeout) {
  if (sessionHandle == nullptr) {
    ZOLT_THROW(SystemException, 0, "Can't send an mirx2 message yet, not connected");
  }
  unsigned int t = timeout != 0 ? timeout : replyTimeout;
  MsgStatus error = 0;
  MsgData* answer = exchange(request, t, &error);
  if (error == kSequenceMismatch) {
    disconnect();
    if (!connect(t, MIRX2_SIGN_DISABLED)) {
      MsgFree(answer);
      ZOLT_THROW(IOException, 0, "Unable to send mirx2 message: (Failed to reconnect)");
    }
    MsgFree(answer);
    answer = exchange(request, t, &error);
  }
  if (error != 0) {
    MsgFree(answer);
    const char* text = SessionErr2Str(error);
    ZOLT_THROW(IOException, 0, "Unable to send mirx2 message: %d (%s)", error, text ? text : "");
  }
  reply.setHandle(answer);
}

void MIRX2ClientSession::SendMessage(RequestMsg& request, unsigned int timeout) {
  ReplyMsg discarded;
  SendMessage(request, discarded, timeout);
}

void MIRX2ClientSession::WriteTimestamp(RequestMsg& request) {
  struct timeval tv = zolt::HostTimeOfDay();
  int64_t parts[2] = {static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)};
  request.writeBlob(parts, sizeof parts);
}

void MIRX2ClientSession::WriteUInt64(RequestMsg& request, uint64_t value) {
  request.writeUInt32(static_cast<uint32_t>(value >> 32));
  request.writeUInt32(static_cast<uint32_t>(value));
}

void MIRX2ClientSession::ask(MsgType type, ReplyMsg& reply, unsigned int timeout) {
  RequestMsg request(type, msgTable);
  request.complete();
  SendMessage(request, reply, timeout);
}

bool MIRX2ClientSession::isDaemonOnline() {
  ReplyMsg reply;
  ask(kIsDaemonOnline, reply);
  return reply.readBool();
}

bool MIRX2ClientSession::isATChannelOnline() {
  ReplyMsg reply;
  ask(kIsATChannelOnline, reply);
  return reply.readBool();
}

bool MIRX2ClientSession::isHooked() {
  ReplyMsg reply;
  ask(kIsHooked, reply);
  return reply.readBool();
}

int MIRX2ClientSession::getAuditLevel(const std::string& user) {
  RequestMsg request(kAuditLevel, msgTable);
  request.writeString(user);
  request.complete();
  ReplyMsg reply;
  SendMessage(request, reply);
  return reply.readInt32();
}

std::string MIRX2ClientSession::collectorStatus() {
  ReplyMsg reply;
  ask(kCollectorStatus, reply);
  return reply.readString();
}

void MIRX2ClientSession::collectorStatus2(int& state, std::string& detail, std::string& installation,
                                          bool& fromGroupPolicy, std::string& auditStore,
                                          std::string& collector) {
  ReplyMsg reply;
  ask(kCollectorStatus2, reply);
  state = reply.readInt32();
  detail = reply.readString();
  installation = reply.readString();
  fromGroupPolicy = reply.readBool();
  auditStore = reply.readString();
  collector = reply.readString();
}

void MIRX2ClientSession::getAuditsvcdParameter(std::string key, std::string& value) {
  RequestMsg request(kAuditsvcdParameter, msgTable);
  request.writeString(key);
  request.complete();
  ReplyMsg reply;
  SendMessage(request, reply);
  value = reply.readString();
}

std::string MIRX2ClientSession::dbSize() {
  ReplyMsg reply;
  ask(kDbSize, reply, spoolQueryTimeout);
  return reply.readString();
}

std::string MIRX2ClientSession::atDbSize() {
  ReplyMsg reply;
  ask(kAtDbSize, reply);
  return reply.readString();
}

std::string MIRX2ClientSession::despoolRate() {
  ReplyMsg reply;
  ask(kDespoolRate, reply);
  return reply.readString();
}

namespace {

// Records of a reply, each led by its name, until the reply ends at a record
// boundary; `rest` reads the rest of one record. An end inside a record
// reaches the caller.
template <class T, class ReadRest>
std::shared_ptr<std::list<std::shared_ptr<T>>> ReadRecords(ReplyMsg& reply, ReadRest rest) {
  auto list = std::make_shared<std::list<std::shared_ptr<T>>>();
  for (;;) {
    std::string name;
    try {
      name = reply.readString();
    } catch (const zolt::EndOfFileException&) {
      return list;
    }
    list->push_back(rest(name));
  }
}

}  // namespace

std::shared_ptr<std::list<std::shared_ptr<ravlo::ConnectionInfo>>> MIRX2ClientSession::getConnectionStatistics() {
  ReplyMsg reply;
  ask(kConnectionStatistics, reply);
  return ReadRecords<ravlo::ConnectionInfo>(reply, [&reply](const std::string& key) {
    auto info = std::make_shared<ravlo::ConnectionInfo>(key);
    info->setOffLimitsTime(reply.readInt32());
    info->setLastSuccessfulConnect(reply.readInt32());
    info->setLastSuccessfulTransmission(reply.readInt32());
    int64_t failedConnect = reply.readInt32();
    int64_t failedTransmission = reply.readInt32();
    info->setLastConnectError(reply.readString(), failedConnect);
    info->setLastTransmissionError(reply.readString(), failedTransmission);
    return info;
  });
}

std::shared_ptr<std::list<std::shared_ptr<ravlo::SpoolInfo>>> MIRX2ClientSession::getSpoolInfo() {
  ReplyMsg reply;
  ask(kSpoolInfo, reply, spoolQueryTimeout);
  return ReadRecords<ravlo::SpoolInfo>(reply, [&reply](const std::string& name) {
    bool inProgress = reply.readBool();
    bool paused = reply.readBool();
    std::string status = reply.readString();
    return std::make_shared<ravlo::SpoolInfo>(name, inProgress, paused, status);
  });
}

std::list<std::pair<std::string, std::string>> MIRX2ClientSession::getAuditsvcdActionCount() {
  ReplyMsg reply;
  ask(kActionCount, reply);
  return reply.readKeyValuePairs();
}

bool MIRX2ClientSession::ping(unsigned int timeout) {
  try {
    ReplyMsg reply;
    ask(kPing, reply, timeout);
  } catch (const zolt::IOException&) {
    return false;
  }
  return true;
}

void MIRX2ClientSession::stop() {
  ReplyMsg reply;
  ask(kStop, reply);
}

void MIRX2ClientSession::stop(bool restart) {
  RequestMsg request(kStop2, msgTable);
  request.writeBool(restart);
  request.complete();
  SendMessage(request);
}

int MIRX2ClientSession::control(MsgType type, int onSendFailure) {
  ReplyMsg reply;
  try {
    ask(type, reply);
  } catch (const zolt::IOException&) {
    return onSendFailure;
  }
  return reply.readInt32();
}

int MIRX2ClientSession::reload() { return control(kReloadProps, 501); }

int MIRX2ClientSession::flush() { return control(kFlushCache, 503); }

int MIRX2ClientSession::flushInstallationInfo() { return control(kFlushInstallationInfo, 501); }

int MIRX2ClientSession::rebind(std::string& text) {
  ReplyMsg reply;
  try {
    ask(kRebindCollector, reply, rebindTimeout);
  } catch (const zolt::IOException&) {
    return 505;
  }
  int status = reply.readInt32();
  text = reply.readString();
  return status;
}

int MIRX2ClientSession::resumeSpool(const std::string& name) {
  RequestMsg request(kResumeSpool, msgTable);
  request.writeString(name);
  request.complete();
  ReplyMsg reply;
  try {
    SendMessage(request, reply);
  } catch (const zolt::IOException&) {
    return 503;
  }
  return reply.readInt32();
}
