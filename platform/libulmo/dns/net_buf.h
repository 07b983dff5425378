// A byte buffer with a cursor, for wire formats.
//
// The data is the bytes written so far (getSize); the cursor is where the
// next read or write happens. Integers are written and read in the buffer's
// order: network order (big-endian) after setByteOrder(NETWORK_ORDER), the
// host's order by default. Every read is checked against the data: a read
// past its end throws torvic::NetBufException with code 3 and consumes
// nothing. Writes past the end grow the buffer. An alignment unit above 1
// rounds every cursor move up to a multiple of it (1: byte-exact data).
//
// DNS names: putDnsName writes the uncompressed wire form (length-prefixed
// labels, a final zero byte); GetDnsName (dns_message.h) reads a possibly
// compressed one.
//
// The security-descriptor encoder uses the append helpers at the end
// (append, put8, put16, put32, set16, set32), which are little-endian
// whatever order is set and leave the cursor alone.
#ifndef OSTREL_PLATFORM_LIBULMO_DNS_NET_BUF_H
#define OSTREL_PLATFORM_LIBULMO_DNS_NET_BUF_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvic {

class NetBuf {
 public:
  enum : int { NETWORK_ORDER = 0, HOST_ORDER = 1 };

  explicit NetBuf(size_t capacity = 0, unsigned int align = 1);
  NetBuf(const void* data, size_t size);
  virtual ~NetBuf();
  NetBuf(const NetBuf&) = default;
  NetBuf& operator=(const NetBuf&) = default;

  void setByteOrder(int order);
  // Empty data, cursor at the start.
  void reset();
  void rewind() { cursor_ = 0; }
  // REQUIRES: offset <= getSize(); else NetBufException code 3.
  void setCursor(uint32_t offset);
  uint32_t getCursor() const { return static_cast<uint32_t>(cursor_); }

  // Room for `length` bytes at the cursor: writing grows the buffer,
  // reading throws NetBufException code 3 when the data ends before.
  void chkEOB(bool writing, size_t length);
  // Moves the cursor by `length` (rounded up to the alignment unit);
  // writing extends the data to it. Returns the old offset.
  uint32_t moveCursor(size_t length, bool writing);
  void expandBuffer(size_t more);

  uint32_t putBytes(const void* data, size_t length);
  uint32_t putUint8(uint8_t v);
  uint32_t putUint16(uint16_t v);
  uint32_t putUint32(uint32_t v);
  // "host.example.test" (a final dot allowed) to its wire form; labels of
  // 1..63 bytes, 255 bytes in all, else NetBufException code 3.
  uint32_t putDnsName(const std::string& name);

  void getBytes(void* out, size_t length);
  std::string getBytes(size_t length);
  uint8_t getUint8();
  uint16_t getUint16();
  uint32_t getUint32();

  uint16_t toBufferOrder16(uint16_t v) const { return swap_ ? swapOrder16(v) : v; }
  uint32_t toBufferOrder32(uint32_t v) const { return swap_ ? swapOrder32(v) : v; }
  static uint16_t swapOrder16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
  static uint32_t swapOrder32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
  }

  // The data as hexadecimal lines on the logger "ulmo.netbuf" at DEBUG.
  void dump() const;

  const unsigned char* getBuf() const { return reinterpret_cast<const unsigned char*>(buf_.data()); }
  size_t getSize() const { return buf_.size(); }
  const std::string& str() const { return buf_; }

  // Little-endian helpers at the end of the data (security descriptors).
  void append(const void* data, size_t size) { buf_.append(static_cast<const char*>(data), size); }
  void put8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
  void put16(uint16_t v);
  void put32(uint32_t v);
  // Overwrite bytes at `at`, which must lie inside the data.
  void set16(size_t at, uint16_t v);
  void set32(size_t at, uint32_t v);

 private:
  std::string buf_;
  size_t cursor_ = 0;
  unsigned int align_ = 1;
  bool swap_ = false;
};

}  // namespace torvic

#endif
