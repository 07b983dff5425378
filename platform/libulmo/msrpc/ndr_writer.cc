#include "platform/libulmo/msrpc/ndr_writer.h"

namespace torvic {

void NdrWriter::u16(uint16_t v) {
  align(2);
  data_ += static_cast<char>(v & 0xFF);
  data_ += static_cast<char>(v >> 8);
}

void NdrWriter::u32(uint32_t v) {
  align(4);
  for (int i = 0; i < 4; ++i) data_ += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void NdrWriter::u64(uint64_t v) {
  align(8);
  for (int i = 0; i < 8; ++i) data_ += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void NdrWriter::unicodeStringHeader(const std::string& utf16le) {
  u16(static_cast<uint16_t>(utf16le.size()));
  u16(static_cast<uint16_t>(utf16le.size()));
  if (utf16le.empty()) {
    nullPointer();
  } else {
    pointer();
  }
}

void NdrWriter::unicodeStringBody(const std::string& utf16le) {
  if (utf16le.empty()) return;
  u32(static_cast<uint32_t>(utf16le.size() / 2));
  u32(0);
  u32(static_cast<uint32_t>(utf16le.size() / 2));
  bytes(utf16le);
}

void NdrWriter::wideString(const std::string& utf16le) {
  uint32_t units = static_cast<uint32_t>(utf16le.size() / 2 + 1);
  u32(units);
  u32(0);
  u32(units);
  bytes(utf16le);
  data_.append(2, '\0');
}

}  // namespace torvic
