// A reader of NDR-encoded data (the transfer syntax of DCE/RPC, as the
// PAC's buffers and MS-RPC replies carry it), little-endian only, over a
// byte string it does not own.
//
// Primitives are aligned to their own size from the start of the data
// (align() pads); a pointer is its 32-bit referent id (0: null), whose
// target follows later in the stream, after the structure that holds it.
// Every read checks the bytes left first and throws BadDataException
// rather than read past the end; a count read off the data is checked
// against the bytes left before it sizes anything.
#ifndef OSTREL_ULMO_NDR_READER_H
#define OSTREL_ULMO_NDR_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace torvic {

class NdrReader {
 public:
  NdrReader(const void* data, size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}

  size_t offset() const { return at_; }
  size_t left() const { return size_ - at_; }

  // Skips to the next multiple of `n` (1, 2, 4 or 8).
  void align(size_t n);
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  // A referent id: 0 for a null pointer.
  uint32_t pointer() { return u32(); }
  // `n` raw bytes.
  std::string bytes(size_t n);
  void skip(size_t n);
  // A conformant array's count, checked to leave room for `count *
  // elementSize` bytes.
  uint32_t count(size_t elementSize);

  // The body of an RPC_UNICODE_STRING whose header said `present` (a
  // non-null buffer): maximum count, offset, actual count, then the UTF-16
  // code units, returned as bytes.
  std::string unicodeStringBody();
  // A SID: sub-authority count (conformance), revision, count, 6-byte
  // authority, sub-authorities; returned in its binary form.
  std::string sid();

 private:
  void need(size_t n) const;

  const unsigned char* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace torvic

#endif
