#include "authz/brulo/rules/application_data.h"

#include <cstdio>
#include <cstring>

#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/brulo_exception.h"
#include "authz/brulo/rules/brulo_text.h"
#include "platform/libmirx/logger.h"
#include "zolt/hex.h"

namespace brulo {

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("pj.appdata"); }

void LogNoData() {
  torvic::LoggerPtr lg = Log();
  if (lg && lg->isLevelEnabled(torvic::Logger::DEBUG))
    lg->log(torvic::Logger::DEBUG, "appdata", __LINE__, "GetApplicationDataPtr",
            "Requested app data buffer with no data, returning restricted buffer");
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return std::string();
  return zolt::Uint8ArrayToHex(bytes.data(), static_cast<int>(bytes.size()));
}

// Two characters per byte, high half first.
std::vector<unsigned char> DeHexify(const std::string& text) {
  std::vector<unsigned char> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<unsigned char>((zolt::HexToUint8(text[2 * i]) << 4) |
                                        zolt::HexToUint8(text[2 * i + 1]));
  return out;
}

}  // namespace

const char* VnLevelToChar(VnLevel level) {
  switch (level) {
    case VN_UNSET: return "Unset";
    case VN_REQUIRED: return "Required";
    case VN_OPTIONAL: return "Optional";
    case VN_IGNORED: return "Ignored";
  }
  return "Unknown";
}

ApplicationData::ApplicationData() = default;

ApplicationData::ApplicationData(const unsigned char* buf, unsigned int length) {
  parse(buf, length);
}

ApplicationData::ApplicationData(const std::string& text, bool binary) {
  if (binary) {
    parse(reinterpret_cast<const unsigned char*>(text.data()),
          static_cast<unsigned int>(text.size()));
    return;
  }
  if (text.empty())
    BRULO_THROW(BruloException, "ApplicationData cannot be created from a zero length string");
  if (text.size() % 2 != 0)
    BRULO_THROW(BruloException, "ApplicationData buffer must be divisible by 2: %u is not.",
                static_cast<unsigned int>(text.size()));
  std::vector<unsigned char> bytes = DeHexify(text);
  parse(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

ApplicationData::ApplicationData(const ApplicationData& other)
    : timeBox_(other.timeBox_),
      payload_(other.payload_),
      level_(other.level_),
      offset_(other.offset_),
      cursor_(0) {}

ApplicationData& ApplicationData::operator=(const ApplicationData& other) {
  if (this != &other) {
    timeBox_ = other.timeBox_;
    payload_ = other.payload_;
    level_ = other.level_;
    offset_ = other.offset_;
    cursor_ = 0;
  }
  return *this;
}

ApplicationData::~ApplicationData() = default;

void ApplicationData::parse(const unsigned char* buf, unsigned int length) {
  if (buf == nullptr || length < kHeaderBytes)
    BRULO_THROW(BruloException, "ApplicationData buffer must be at least 39 bytes (given %d)",
                buf == nullptr ? 0 : static_cast<int>(length));
  TimeBox box;
  box.parse(buf + 1, TimeBox::kDatedBytes);
  timeBox_ = box;
  offset_ = buf[0];
  level_ = static_cast<VnLevel>(buf[38]);
  payload_.clear();
  if (offset_ != 0 && offset_ < length) payload_.assign(buf + offset_, buf + length);
}

std::string ApplicationData::ReadPayloadString() {
  const unsigned int size = payloadLength();
  if (cursor_ > size || size - cursor_ < 2)
    BRULO_THROW(BruloOutOfBoundsException,
                "Out of bounds reading payload string length at offset %d",
                static_cast<int>(cursor_));
  uint16_t n;
  memcpy(&n, payload_.data() + cursor_, sizeof n);
  unsigned int at = cursor_ + 2;
  if (n == 0) {
    cursor_ = at;
    return std::string();
  }
  if (size - at < n)
    BRULO_THROW(BruloException, "Out of bounds reading payload string data at offset %d",
                static_cast<int>(at));
  const char* p = reinterpret_cast<const char*>(payload_.data() + at);
  cursor_ = at + n;
  return std::string(p, strnlen(p, n));
}

void ApplicationData::CheckFixed(unsigned int size, const char* what) const {
  const unsigned int have = payloadLength();
  if (cursor_ > have)
    BRULO_THROW(BruloOutOfBoundsException, "Out of bounds reading payload %s at offset %d",
                what, static_cast<int>(cursor_));
  if (payload_.empty())
    BRULO_THROW(BruloException, "No available payload when reading payload %s", what);
  if (have - cursor_ < size)
    BRULO_THROW(BruloOutOfBoundsException, "Out of bounds reading payload %s at offset %d",
                what, static_cast<int>(cursor_));
}

bool ApplicationData::ReadPayloadBool() {
  CheckFixed(1, "bool");
  return payload_[cursor_++] != 0;
}

uint16_t ApplicationData::ReadPayloadUint16() {
  CheckFixed(2, "uint16");
  uint16_t v;
  memcpy(&v, payload_.data() + cursor_, sizeof v);
  cursor_ += sizeof v;
  return v;
}

uint32_t ApplicationData::ReadPayloadUint32() {
  CheckFixed(4, "uint32");
  uint32_t v;
  memcpy(&v, payload_.data() + cursor_, sizeof v);
  cursor_ += sizeof v;
  return v;
}

std::string ApplicationData::toString(int indent) const {
  char buf[512];
  snprintf(buf, sizeof buf, "%*sPayload offset: 0x%02X Length: %u\n%*s", indent, " ", offset_,
           payloadLength(), indent, " ");
  std::string out = buf;
  out += "Payload Value: " + Hex(payload_) + "\n";
  snprintf(buf, sizeof buf, "%*sVarmont Level: 0x%02X (%s)\n%*s", indent, " ",
           static_cast<unsigned int>(level_), VnLevelToChar(level_), indent, " ");
  out += buf;
  out += "TimeBox: \n" + timeBox_.toString(indent + 5) + "\n\t";
  return out;
}

std::string ApplicationData::OutPutString(std::string& prefix, std::string& separator) const {
  unsigned char hours[TimeBox::kHourBytes];
  timeBox_.getTimebox(hours);
  char buf[512];
  std::string out;
  auto line = [&](const char* label, const std::string& value) {
    out += prefix + separator + label + separator + value;
  };
  snprintf(buf, sizeof buf, "0x%02X\n", offset_);
  line("Payload offset", buf);
  snprintf(buf, sizeof buf, "%u\n", payloadLength());
  line("Length", buf);
  line("Payload Value", Hex(payload_) + "\n");
  snprintf(buf, sizeof buf, "0x%02X (%s)\n", static_cast<unsigned int>(level_),
           VnLevelToChar(level_));
  line("Varmont Level", buf);
  snprintf(buf, sizeof buf, "%llu(%s)\n",
           static_cast<unsigned long long>(timeBox_.effectiveStart()),
           TimeText(timeBox_.effectiveStart()).c_str());
  line("Effective Start", buf);
  snprintf(buf, sizeof buf, "%llu(%s)\n", static_cast<unsigned long long>(timeBox_.effectiveEnd()),
           TimeText(timeBox_.effectiveEnd()).c_str());
  line("Effective End", buf);
  line("TimeBox", zolt::Uint8ArrayToHex(hours, TimeBox::kHourBytes) + "\n");
  return out;
}

ApplicationDataPtr ApplicationData::GetApplicationDataPtr(const std::string& text, bool binary) {
  if (text.empty()) {
    LogNoData();
    return GetRestrictedDataPtr();
  }
  return std::make_shared<ApplicationData>(text, binary);
}

ApplicationDataPtr ApplicationData::GetApplicationDataPtr(const unsigned char* buf,
                                                          unsigned int length) {
  if (buf == nullptr || length == 0) {
    LogNoData();
    return GetRestrictedDataPtr();
  }
  return std::make_shared<ApplicationData>(buf, length);
}

ApplicationDataPtr ApplicationData::GetPermissiveDataPtr() {
  auto d = std::make_shared<ApplicationData>();
  unsigned char hours[TimeBox::kHourBytes];
  memset(hours, 0xFF, sizeof hours);
  d->timeBox_.parse(hours, sizeof hours, 0, 0);
  return d;
}

ApplicationDataPtr ApplicationData::GetRestrictedDataPtr() {
  auto d = std::make_shared<ApplicationData>();
  unsigned char hours[TimeBox::kHourBytes] = {};
  unsigned long then = static_cast<unsigned long>(BruloNow() - 30);
  d->timeBox_.parse(hours, sizeof hours, then, then);
  return d;
}

}  // namespace brulo
