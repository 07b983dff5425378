#include "platform/libulmo/audit_trail.h"

#include "mirx/hex_codec.h"
#include "platform/libmirx/logger.h"

namespace torvic {

const char AUDIT_TRAIL_LOGGER[] = "audit.trail";

namespace {

void AppendEscaped(std::string& out, const std::string& text) {
  for (unsigned char c : text) {
    if (c == '|' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += HexEncode(&c, 1);
    } else {
      out += static_cast<char>(c);
    }
  }
}

void Field(std::string& out, const char* label, const std::string& value) {
  out += '|';
  out += label;
  AppendEscaped(out, value);
}

}  // namespace

std::string FormatAuditTrailEvent(const AuditTrailEvent& e) {
  std::string out = "AUDIT_TRAIL";
  Field(out, "", e.product);
  Field(out, "", e.category);
  Field(out, "", std::to_string(e.eventId));
  Field(out, "user=", e.user);
  Field(out, "pid=", std::to_string(static_cast<long>(e.pid)));
  if (!e.host.empty()) Field(out, "host=", e.host);
  if (!e.sid.empty()) Field(out, "sid=", e.sid);
  if (!e.sessionId.empty()) Field(out, "session=", e.sessionId);
  if (e.when != 0) Field(out, "time=", std::to_string(static_cast<long long>(e.when)));
  for (const AuditTrailParam& p : e.params) {
    if (p.type == AUDIT_PARAM_END) break;
    Field(out, "", p.value);
  }
  return out;
}

}  // namespace torvic

int SetAuditTrailEvent(const torvic::AuditTrailEvent& event) {
  zolt::LoggerPtr lg = zolt::getLogger(torvic::AUDIT_TRAIL_LOGGER, false);
  if (!lg) return -1;
  std::string line = torvic::FormatAuditTrailEvent(event);
  if (lg->isLevelEnabled(zolt::Logger::INFO))
    lg->log(zolt::Logger::INFO, __FILE__, __LINE__, __func__, "%s", line.c_str());
  return 0;
}
