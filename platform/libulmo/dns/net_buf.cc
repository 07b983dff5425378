#include "platform/libulmo/dns/net_buf.h"

#include <cstring>

#include "platform/libmirx/logger.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

bool HostIsBigEndian() {
  const uint16_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 0;
}

[[noreturn]] void PastEnd(const NetBuf& b) {
  b.dump();
  TORVIC_THROW(torvic::NetBufException, 3, "NetBuf::chkEOB -  Attempt toaccess past end of buffer!!");
}

}  // namespace

NetBuf::NetBuf(size_t capacity, unsigned int align) : align_(align == 0 ? 1 : align) {
  buf_.reserve(capacity);
}

NetBuf::NetBuf(const void* data, size_t size) : buf_(static_cast<const char*>(data), size) {}

NetBuf::~NetBuf() = default;

void NetBuf::setByteOrder(int order) { swap_ = (order == NETWORK_ORDER) != HostIsBigEndian(); }

void NetBuf::reset() {
  buf_.clear();
  cursor_ = 0;
}

void NetBuf::setCursor(uint32_t offset) {
  if (offset > buf_.size()) PastEnd(*this);
  cursor_ = offset;
}

void NetBuf::chkEOB(bool writing, size_t length) {
  const uint64_t end = static_cast<uint64_t>(cursor_) + length;
  if (writing) {
    if (buf_.capacity() < end) expandBuffer((length + 4095) / 4096 * 4096);
    return;
  }
  if (buf_.size() < end) PastEnd(*this);
}

uint32_t NetBuf::moveCursor(size_t length, bool writing) {
  const size_t old = cursor_;
  size_t next = old + length;
  if (align_ > 1) next = (next + align_ - 1) / align_ * align_;
  if (writing) {
    if (buf_.size() < next) buf_.resize(next, '\0');
  } else if (next > buf_.size()) {
    PastEnd(*this);
  }
  cursor_ = next;
  return static_cast<uint32_t>(old);
}

void NetBuf::expandBuffer(size_t more) { buf_.reserve(buf_.capacity() + more); }

uint32_t NetBuf::putBytes(const void* data, size_t length) {
  chkEOB(true, length);
  if (buf_.size() < cursor_ + length) buf_.resize(cursor_ + length, '\0');
  if (length > 0) memcpy(&buf_[cursor_], data, length);
  return moveCursor(length, true);
}

uint32_t NetBuf::putUint8(uint8_t v) { return putBytes(&v, 1); }

uint32_t NetBuf::putUint16(uint16_t v) {
  v = toBufferOrder16(v);
  return putBytes(&v, 2);
}

uint32_t NetBuf::putUint32(uint32_t v) {
  v = toBufferOrder32(v);
  return putBytes(&v, 4);
}

uint32_t NetBuf::putDnsName(const std::string& name) {
  std::string wire;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const size_t len = dot - start;
    if (len == 0 || len > 63) TORVIC_THROW(torvic::NetBufException, 3, "bad DNS name '%s'", name.c_str());
    wire.push_back(static_cast<char>(len));
    wire.append(name, start, len);
    start = dot + 1;
  }
  wire.push_back('\0');
  if (wire.size() > 255) TORVIC_THROW(torvic::NetBufException, 3, "DNS name too long '%s'", name.c_str());
  return putBytes(wire.data(), wire.size());
}

void NetBuf::getBytes(void* out, size_t length) {
  chkEOB(false, length);
  if (length > 0) memcpy(out, buf_.data() + cursor_, length);
  moveCursor(length, false);
}

std::string NetBuf::getBytes(size_t length) {
  chkEOB(false, length);
  std::string out(buf_, cursor_, length);
  moveCursor(length, false);
  return out;
}

uint8_t NetBuf::getUint8() {
  uint8_t v;
  getBytes(&v, 1);
  return v;
}

uint16_t NetBuf::getUint16() {
  uint16_t v;
  getBytes(&v, 2);
  return toBufferOrder16(v);
}

uint32_t NetBuf::getUint32() {
  uint32_t v;
  getBytes(&v, 4);
  return toBufferOrder32(v);
}

void NetBuf::dump() const {
  LoggerPtr lg = getLogger("ulmo.netbuf");
  if (lg && lg->isLevelEnabled(Logger::DEBUG)) lg->hexData(Logger::DEBUG, "NetBuf", buf_.data(), buf_.size());
}

void NetBuf::put16(uint16_t v) {
  put8(static_cast<uint8_t>(v & 0xff));
  put8(static_cast<uint8_t>(v >> 8));
}

void NetBuf::put32(uint32_t v) {
  put16(static_cast<uint16_t>(v & 0xffff));
  put16(static_cast<uint16_t>(v >> 16));
}

void NetBuf::set16(size_t at, uint16_t v) {
  buf_.at(at) = static_cast<char>(v & 0xff);
  buf_.at(at + 1) = static_cast<char>(v >> 8);
}

void NetBuf::set32(size_t at, uint32_t v) {
  set16(at, static_cast<uint16_t>(v & 0xffff));
  set16(at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace torvic
