#include "platform/libulmo/torvic_audit_trail.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "mirx/hex_codec.h"
#include "platform/libmirx/logger.h"
#include "ravlo/audit_trail_proxy_libloader.h"
#include "ulmo/sid.h"

namespace torvic {

const char AUDIT_TRAIL_LOGGER[] = "audit.trail";
const size_t kAuditTrailSidSize = 28;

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

std::string FormatAuditTrailEvent(const AuditTrailRecord& e) {
  std::string out = "AUDIT_TRAIL";
  Field(out, "", e.product);
  Field(out, "", e.category);
  Field(out, "", std::to_string(e.eventId));
  Field(out, "user=", e.user);
  Field(out, "pid=", std::to_string(static_cast<long>(e.pid)));
  if (e.uid >= 0) Field(out, "uid=", std::to_string(e.uid));
  if (!e.host.empty()) Field(out, "host=", e.host);
  if (!e.sid.empty()) Field(out, "sid=", e.sid);
  if (!e.sessionId.empty()) Field(out, "session=", e.sessionId);
  if (e.when != 0) Field(out, "time=", std::to_string(static_cast<long long>(e.when)));
  if (!e.detail.empty()) Field(out, "detail=", e.detail);
  for (const AuditTrailRecordParam& p : e.params) {
    if (p.type == AUDIT_PARAM_END) break;
    Field(out, "", p.value);
  }
  return out;
}

ATParamList::~ATParamList() {
  for (ATParam* p : params_) {
    free(p->value);
    delete p;
  }
}

void ATParamList::add(ATParam* param) { params_.push_back(param); }

const char* ATParamTypeToString(uint32_t type) {
  static const char* const kNames[] = {
      nullptr,  "UINT16",    "UINT32", "UINT64", "INT16", "INT32",     "INT64", "FLOAT",
      "UTF8STRING", "WSTRING", "BYTE", "WCHAR", "EPOCHTIME", "GUID", "UTF8STRINGARRAY",
      "WSTRINGARRAY"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : nullptr;
}

namespace {

constexpr size_t kMaxShownText = 256;

// The byte count of a fixed-size type's value; 0 for the others.
size_t FixedSize(uint32_t type) {
  switch (type) {
    case AT_UINT16: case AT_UINT32: case AT_INT16: case AT_INT32: case AT_BYTE: case AT_WCHAR:
      return 4;
    case AT_UINT64: case AT_INT64: case AT_FLOAT: return 8;
    case AT_EPOCHTIME: return 16;
    default: return 0;
  }
}

template <typename T>
T Read(const ATParam& p, size_t at = 0) {
  T v;
  memcpy(&v, static_cast<const unsigned char*>(p.value) + at, sizeof v);
  return v;
}

// A text value up to its first zero or its length, at most kMaxShownText
// bytes, control characters shown as '?'.
std::string BoundedText(const ATParam& p) {
  const char* text = static_cast<const char*>(p.value);
  size_t n = strnlen(text, p.length);
  if (n > kMaxShownText) n = kMaxShownText;
  std::string out(text, n);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// The value as text, when it can be read: `shown` for the log, else the
// event line's form.
bool ValueText(const ATParam& p, bool shown, std::string* out) {
  if (p.value == nullptr) return false;
  size_t fixed = FixedSize(p.type);
  if (fixed != 0 && p.length != fixed) return false;
  char buf[64];
  switch (p.type) {
    case AT_UINT16: case AT_UINT32:
      snprintf(buf, sizeof buf, "%u", Read<uint32_t>(p));
      break;
    case AT_INT16: case AT_INT32:
      snprintf(buf, sizeof buf, "%d", Read<int32_t>(p));
      break;
    case AT_UINT64:
      snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(Read<uint64_t>(p)));
      break;
    case AT_INT64:
      snprintf(buf, sizeof buf, "%lld", static_cast<long long>(Read<int64_t>(p)));
      break;
    case AT_FLOAT: snprintf(buf, sizeof buf, "%f", Read<double>(p)); break;
    case AT_BYTE: snprintf(buf, sizeof buf, "0x%02x", Read<uint32_t>(p) & 0xffu); break;
    case AT_WCHAR: snprintf(buf, sizeof buf, "0x%04x", Read<uint32_t>(p) & 0xffffu); break;
    case AT_EPOCHTIME: {
      unsigned sec = static_cast<unsigned>(Read<uint64_t>(p));
      unsigned usec = static_cast<unsigned>(Read<uint64_t>(p, 8));
      if (shown) {
        snprintf(buf, sizeof buf, "tv_sec=%u, tv_usec=%u", sec, usec);
      } else {
        snprintf(buf, sizeof buf, "%u.%06u", sec, usec);
      }
      break;
    }
    case AT_UTF8STRING: *out = BoundedText(p); return true;
    default: return false;
  }
  *out = buf;
  return true;
}

}  // namespace

std::string ATParamLogText(const ATParam& p) {
  const char* name = ATParamTypeToString(p.type);
  if (name == nullptr) return "Unknown ATParamType " + std::to_string(static_cast<int>(p.type));
  std::string value;
  if (p.value == nullptr) return std::string(name) + ": <null>";
  if (!ValueText(p, true, &value)) return std::string(name) + ": <cannot display>";
  return std::string(name) + ": " + value;
}

std::string ATParamValueText(const ATParam& p) {
  std::string value;
  return ValueText(p, false, &value) ? value : std::string();
}

int CheckAuditTrailUserName(const char* name) {
  if (name == nullptr) return -1;
  size_t n = strnlen(name, 128);
  if (n == 0 || n > 127) return -1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return -1;
  }
  return strpbrk(name, "@\\(") == nullptr ? 1 : 0;
}

void FormatAuditTrailUserName(char* buffer, size_t size, const std::string& name,
                              const char* kind, const std::string& upn) {
  if (size == 0) return;
  snprintf(buffer, size, "%s(%s:%s)", name.c_str(), kind, upn.c_str());
}

namespace {

constexpr size_t kMaxForwarded = 32;

// The trail library takes its parameters as (type, value) pairs on a
// variable argument list.
int ForwardList(ravlo::TrailproxyLibLoader& lib, const char* product, const char* category,
                uint32_t eventId, const struct timeval* time, const char* detail,
                const char* user, const void* sid, const char* session, uint64_t pid, ...) {
  va_list ap;
  va_start(ap, pid);
  int rc = lib.setAuditTrailEvent(product, category, eventId, time, detail, user, sid, session,
                                  pid, ap);
  va_end(ap);
  return rc;
}

struct Forwarded {
  ravlo::TrailproxyLibLoader& lib;
  const char *product, *category;
  uint32_t eventId;
  const struct timeval* time;
  const char *detail, *user;
  const void* sid;
  const char* session;
  uint64_t pid;
  const std::vector<std::string>& texts;
};

// Appends the pairs of the texts from `next` on, then the end mark.
template <typename... Pairs>
int Forward(const Forwarded& f, size_t next, Pairs... pairs) {
  if constexpr (sizeof...(Pairs) >= 2 * kMaxForwarded) {
    return ForwardList(f.lib, f.product, f.category, f.eventId, f.time, f.detail, f.user, f.sid,
                       f.session, f.pid, pairs..., 0);
  } else {
    if (next == f.texts.size()) {
      return ForwardList(f.lib, f.product, f.category, f.eventId, f.time, f.detail, f.user,
                         f.sid, f.session, f.pid, pairs..., 0);
    }
    return Forward(f, next + 1, pairs..., static_cast<int>(AT_UTF8STRING),
                   f.texts[next].c_str());
  }
}

}  // namespace

int SetAuditTrailEventInternal(const std::string& product, const std::string& category,
                               uint32_t eventId, const struct timeval* time, const char* detail,
                               const std::string& user, const void* sid,
                               const std::string& sessionId, uint64_t pid, long uid,
                               const std::vector<ATParam*>& params) {
  AuditTrailRecord event;
  event.product = product;
  event.category = category;
  event.eventId = static_cast<int>(eventId);
  event.when = time != nullptr ? time->tv_sec : 0;
  event.user = user;
  if (sid != nullptr) {
    // A SID that does not parse is left out like one of another size.
    try {
      event.sid = SID(std::string(static_cast<const char*>(sid), kAuditTrailSidSize)).toMSString();
    } catch (const std::exception&) {
      event.sid.clear();
    }
  }
  event.sessionId = sessionId;
  event.pid = static_cast<pid_t>(pid);
  event.uid = uid;
  if (detail != nullptr) event.detail = detail;
  std::vector<std::string> texts;
  for (const ATParam* p : params) {
    AuditTrailRecordParam param;
    param.type = AUDIT_PARAM_UTF8;
    param.value = ATParamValueText(*p);
    texts.push_back(param.value);
    event.params.push_back(param);
  }
  int rc = ::SetAuditTrailEvent(event);
  std::shared_ptr<ravlo::TrailproxyLibLoader> lib = ravlo::GetTrailproxyLibLoader();
  if (lib && lib->isAvailable()) {
    if (texts.size() > kMaxForwarded) texts.resize(kMaxForwarded);
    Forwarded f{*lib, product.c_str(), category.c_str(), eventId, time, detail, user.c_str(),
                sid, sessionId.c_str(), pid, texts};
    Forward(f, 0);
  }
  return rc;
}

}  // namespace torvic

int SetAuditTrailEvent(const torvic::AuditTrailRecord& event) {
  zolt::LoggerPtr lg = zolt::getLogger(torvic::AUDIT_TRAIL_LOGGER, false);
  if (!lg) return -1;
  std::string line = torvic::FormatAuditTrailEvent(event);
  if (lg->isLevelEnabled(zolt::Logger::INFO))
    lg->log(zolt::Logger::INFO, __FILE__, __LINE__, __func__, "%s", line.c_str());
  return 0;
}
