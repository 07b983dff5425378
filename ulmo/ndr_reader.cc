#include "ulmo/ndr_reader.h"

#include <string.h>

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

[[noreturn]] void Truncated(const char* what) {
  throw BadDataException(0, what, __FILE__, __LINE__, "BadDataException");
}

constexpr size_t kSidHeader = 8;
constexpr size_t kMaxSubAuthorities = 15;

}  // namespace

void NdrReader::need(size_t n) const {
  if (n > size_ - at_) Truncated("NDR data ends inside an item");
}

void NdrReader::align(size_t n) {
  size_t pad = (n - at_ % n) % n;
  need(pad);
  at_ += pad;
}

uint8_t NdrReader::u8() {
  need(1);
  return data_[at_++];
}

uint16_t NdrReader::u16() {
  align(2);
  need(2);
  uint16_t v = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
  at_ += 2;
  return v;
}

uint32_t NdrReader::u32() {
  align(4);
  need(4);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | data_[at_ + static_cast<size_t>(i)];
  at_ += 4;
  return v;
}

uint64_t NdrReader::u64() {
  align(8);
  need(8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | data_[at_ + static_cast<size_t>(i)];
  at_ += 8;
  return v;
}

std::string NdrReader::bytes(size_t n) {
  need(n);
  std::string out(reinterpret_cast<const char*>(data_ + at_), n);
  at_ += n;
  return out;
}

void NdrReader::skip(size_t n) {
  need(n);
  at_ += n;
}

uint32_t NdrReader::count(size_t elementSize) {
  uint32_t n = u32();
  if (elementSize != 0 && static_cast<uint64_t>(n) * elementSize > left()) {
    Truncated("NDR array count beyond its data");
  }
  return n;
}

std::string NdrReader::unicodeStringBody() {
  u32();  // maximum count
  uint32_t offset = u32();
  uint32_t actual = count(2);
  if (offset != 0) Truncated("NDR string with an offset");
  std::string units = bytes(static_cast<size_t>(actual) * 2);
  align(4);
  return units;
}

std::string NdrReader::sid() {
  uint32_t conformance = count(4);
  size_t start = at_;
  need(kSidHeader);
  uint8_t subCount = data_[at_ + 1];
  if (subCount != conformance || subCount > kMaxSubAuthorities) Truncated("NDR SID of a bad size");
  at_ = start;
  return bytes(kSidHeader + 4u * subCount);
}

}  // namespace torvic
