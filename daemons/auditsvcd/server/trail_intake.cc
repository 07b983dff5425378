#include "daemons/auditsvcd/server/trail_intake.h"

#include <stdio.h>
#include <string.h>

#include <map>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/record_encoder.h"
#include "daemons/auditsvcd/server/audit_request.h"
#include "daemons/auditsvcd/server/server_handlers.h"
#include "ravlo/shell_inventory.h"
#include "zolt/clock.h"
#include "zolt/zolt_string.h"

namespace {

const char* const kNullGuid = "00000000-0000-0000-0000-000000000000";

// The value as a T when it has exactly T's width.
template <class T>
bool As(const std::string& v, T& out) {
  if (v.size() != sizeof(T)) return false;
  memcpy(&out, v.data(), sizeof(T));
  return true;
}

// An 8-byte integer of a blob (host order); 0 for another length.
uint64_t Int64Blob(const std::string& blob) {
  uint64_t v = 0;
  As(blob, v);
  return v;
}

}  // namespace

std::string ATParamTypeToString(ATAPI_PARAM_TYPE type) {
  static const std::map<uint32_t, std::string> names = {
      {AT_END, "END"},         {AT_UINT16, "UINT16"},       {AT_UINT32, "UINT32"},
      {AT_UINT64, "UINT64"},   {AT_INT16, "INT16"},         {AT_INT32, "INT32"},
      {AT_INT64, "INT64"},     {AT_FLOAT, "FLOAT"},         {AT_UTF8STRING, "UTF8STRING"},
      {AT_WSTRING, "WSTRING"}, {AT_BYTE, "BYTE"},           {AT_WCHAR, "WCHAR"},
      {AT_EPOCHTIME, "EPOCHTIME"}, {AT_GUID, "GUID"}, {AT_UTF8STRINGARRAY, "UTF8STRINGARRAY"},
      {AT_WSTRINGARRAY, "WSTRINGARRAY"}};
  auto it = names.find(type);
  return it == names.end() ? "<unknown>" : it->second;
}

bool ATParamText(const ATParam& param, std::string& text, std::string& shown) {
  const std::string v = param.getValue();
  text.clear();
  shown = "<bad length>";
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  double d = 0;
  switch (param.getType()) {
    case AT_UINT32:
      if (As(v, u32)) shown = text = zolt::VS("%lu", static_cast<unsigned long>(u32));
      return true;
    case AT_INT32:
      if (As(v, i32)) shown = text = zolt::VS("%ld", static_cast<long>(i32));
      return true;
    case AT_UTF8STRING:
      shown = v.substr(0, v.find('\0'));
      text = ravlo::escape(shown, ",;\\");
      return true;
    case AT_EPOCHTIME:
      // 16 bytes from a 64-bit sender, 8 from a 32-bit one.
      if (v.size() == 16) {
        int64_t parts[2];
        memcpy(parts, v.data(), sizeof parts);
        text = zolt::VS("%u", static_cast<unsigned>(parts[0])) + "." + zolt::VS("%u", static_cast<unsigned>(parts[1]));
      } else if (v.size() == 8) {
        uint32_t parts[2];
        memcpy(parts, v.data(), sizeof parts);
        text = zolt::VS("%u", parts[0]) + "." + zolt::VS("%u", parts[1]);
      }
      if (!text.empty()) shown = text + " sec";
      return true;
    case AT_UINT16:
      if (As(v, u32)) shown = zolt::VS("%u", u32);
      return true;
    case AT_INT16:
      if (As(v, i32)) shown = zolt::VS("%d", i32);
      return true;
    case AT_BYTE:
      if (As(v, u32)) shown = zolt::VS("0x%02x", u32);
      return true;
    case AT_WCHAR:
      if (As(v, u32)) shown = zolt::VS("0x%04x", u32);
      return true;
    case AT_UINT64:
      if (As(v, u64)) shown = zolt::VS("%llu", static_cast<unsigned long long>(u64));
      return true;
    case AT_INT64:
      if (As(v, i64)) shown = zolt::VS("%lld", static_cast<long long>(i64));
      return true;
    case AT_FLOAT:
      if (As(v, d)) shown = zolt::VS("%f", static_cast<double>(static_cast<float>(d)));
      return true;
    case AT_WSTRING:
    case AT_GUID:
    case AT_UTF8STRINGARRAY:
    case AT_WSTRINGARRAY:
      shown = "<cannot display>";
      return true;
    default:
      return false;
  }
}

void HandleAuditTrailSessionData(AuditRequest& c) {
  if (c.encoder == nullptr) ZOLT_THROW(SystemException, 0, "Audit-trail records cannot be encoded");
  ravlo::AuditTrailEvent record;
  record.product = c.request.readString();
  record.category = c.request.readString();
  uint32_t eventId = c.request.readUInt32();
  record.eventId = static_cast<int>(eventId);
  bool haveTime = false;
  struct timeval eventTime = {0, 0};
  if (c.type == 1210) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "MsgType is AuditTrailSessionData");
    std::string blob = c.request.readBlob();
    ZOLT_LOG(c.logger, zolt::Logger::TRACE,
             "The sizeof struct timeval in this audit trial event: sender side is %lu, receiver side is %lu",
             static_cast<unsigned long>(blob.size()), 16ul);
    if (blob.size() == 16 || blob.size() == 8) {
      eventTime = TimeFromBlob(blob);
      haveTime = true;
    }
  } else {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "MsgType is AuditTrailSessionData2");
    std::string seconds = c.request.readBlob();
    if (seconds.size() != 8) {
      ZOLT_LOG(c.logger, zolt::Logger::WARN,
               "Failed to get the event time's seconds due to this data's incorrect length(%lu)",
               static_cast<unsigned long>(seconds.size()));
    }
    std::string micros = c.request.readBlob();
    if (micros.size() != 8) {
      ZOLT_LOG(c.logger, zolt::Logger::WARN,
               "Failed to get the event time's microseconds due to this data's incorrect length(%lu)",
               static_cast<unsigned long>(micros.size()));
    }
    eventTime.tv_sec = static_cast<time_t>(Int64Blob(seconds));
    eventTime.tv_usec = static_cast<suseconds_t>(Int64Blob(micros));
    haveTime = true;
  }
  // The sender's detail text takes the record's machine field; the user's
  // SID is never recorded.
  record.machine = c.request.readString();
  record.user = c.request.readString();
  c.request.readBlob();
  std::string session = c.request.readString();
  if (!zolt::Guid::isValidGuidStringFormat(session.c_str())) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "VN_Session information in audit trail event is not valid. (%s)",
             session.c_str());
    session = kNullGuid;
  }
  record.session.fromString(session);
  uint64_t processId = Int64Blob(c.request.readBlob());
  record.pid = static_cast<long>(processId);
  ZOLT_LOG(c.logger, zolt::Logger::DEBUG,
           "QVM daemon received an audit trail event: %s %s %u %lu.%lu %s %s <userSid> Session ID:[%s] %llu",
           record.product.c_str(), record.category.c_str(), eventId,
           static_cast<unsigned long>(eventTime.tv_sec), static_cast<unsigned long>(eventTime.tv_usec),
           record.machine.c_str(), record.user.c_str(), session.c_str(),
           static_cast<unsigned long long>(processId));
  std::string params;
  for (;;) {
    uint32_t code = c.request.readUInt32();
    if (code == AT_END) break;
    uint32_t declared = c.request.readUInt32();
    ATParam param;
    param.set(static_cast<ATAPI_PARAM_TYPE>(code), declared, c.request.readBlob());
    std::string name = ATParamTypeToString(param.getType());
    if (!param.isConsistent()) {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "%s: <null>", name.c_str());
      continue;
    }
    std::string text, shown;
    if (!ATParamText(param, text, shown)) {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Unknown ATAPI_PARAM_TYPE %d", static_cast<int>(code));
      continue;
    }
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "%s: %s", name.c_str(), shown.c_str());
    if (!text.empty()) params += text + ",";
  }
  if (!params.empty()) {
    params.pop_back();
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG,
             "The parameters of audit trail are sent to collector are (note: separated by comma) : <%s>",
             params.c_str());
  }
  record.params = params;
  if (haveTime) {
    record.time = eventTime;
  } else {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "The eventTime is NULL, will use the current time instead");
    if (gettimeofday(&record.time, nullptr) != 0) {
      record.time.tv_sec = zolt::HostNow();
      record.time.tv_usec = 0;
    }
  }
  if (processId == static_cast<uint32_t>(processId)) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Audit trail process ID can be represented using 32 bits. (%d)",
             static_cast<int>(processId));
  } else {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG,
             "Audit trail process ID cannot be represented using 32 bits. Using 0 as the PID.");
  }
  c.auditor->postAuditTrailData(c.encoder->encode(record));
}
