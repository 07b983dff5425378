// The writing side of NDR (little-endian, NDR20), the counterpart of
// ulmo/ndr_reader.h: primitives aligned to their size from the start of
// the data, pointers as 32-bit referent ids whose targets the caller
// writes after the structure that holds them.
#ifndef OSTREL_PLATFORM_LIBULMO_NDR_WRITER_H
#define OSTREL_PLATFORM_LIBULMO_NDR_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace torvic {

class NdrWriter {
 public:
  void align(size_t n) { data_.append((n - data_.size() % n) % n, '\0'); }
  void u8(uint8_t v) { data_ += static_cast<char>(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void bytes(const std::string& b) { data_ += b; }
  // A fresh non-null referent id.
  void pointer() { u32(nextReferent_++); }
  void nullPointer() { u32(0); }
  // An RPC_UNICODE_STRING's header (length, maximum length in bytes, then a
  // referent id) for the UTF-16LE text `utf16le`; its body goes later with
  // unicodeStringBody.
  void unicodeStringHeader(const std::string& utf16le);
  // A conformant varying array of UTF-16 code units: maximum count, offset
  // 0, actual count, the units.
  void unicodeStringBody(const std::string& utf16le);
  // A [string] wchar_t* target: the text with its closing zero unit, as a
  // conformant varying array.
  void wideString(const std::string& utf16le);

  const std::string& data() const { return data_; }
  std::string take() { return std::move(data_); }

 private:
  std::string data_;
  uint32_t nextReferent_ = 0x00020000;
};

}  // namespace torvic

#endif
