// Wire format of the local RPC session layer: message headers and handshake
// records of protocol versions 2 to 5.
//
// Every integer is in the host's native byte order (both peers run on one
// host); every header begins with the magic number 0xABCD8012, so a peer sees a
// byte-order mismatch. Fields are unaligned and are copied with memcpy at the
// named offsets, never through a struct laid over the bytes.
//
// Header, versions 2 and 3 (8 bytes):
//   0 u32 magic | 4 u32 total message length, header included
// Header, version 4 (34 bytes):
//   0 u32 magic | 4 u16 header size 34 | 6 u32 version 4 | 10 u64 client pid |
//   18 u32 sequence number | 22 u64 sender's time stamp | 30 u32 payload length
// Header, version 5 (48 bytes): as version 4 up to offset 30, then
//   30 u16 flags (1 signed, 2 one-way) | 32 u64 signature | 40 u32 status |
//   44 u32 payload length
// The payload is every byte after the header: message type, items, end marker.
//
// Handshake records:
//   client, versions 2-4:  u32 version
//   client, version 5:     u32 5 | u16 length of the rest (8) | u16 signing mode
//   server, versions 2-3:  u32 1
//   server, version 4:     u32 1 | u32 largest payload
//   server, version 5:     u32 1 | u32 largest payload | u16 length (16) |
//                          u32 status | u16 signing mode
//   server, refusal:       u32 0, then the server closes
#ifndef OSTREL_MIRX_SESSION_WIRE_H
#define OSTREL_MIRX_SESSION_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include "mirx/msg.h"

constexpr uint32_t kMirx2Magic = 0xABCD8012u;
// The largest payload a server accepts; announced in the version 4 and 5
// handshakes.
constexpr uint32_t kMirx2MaxPayload = 0x100000u;

constexpr uint16_t kMirx2HeaderSizeV2 = 8;  // versions 2 and 3
constexpr uint16_t kMirx2HeaderSizeV4 = 34;
constexpr uint16_t kMirx2HeaderSizeV5 = 48;

// Version 5 header flags.
constexpr uint16_t kMirx2FlagSigned = 1;
constexpr uint16_t kMirx2FlagOneWay = 2;

// Sizes of the handshake records.
constexpr size_t kMirx2ClientHelloSize = 4;     // u32 version
constexpr size_t kMirx2ClientHelloV5Rest = 4;   // u16 length, u16 mode
constexpr uint16_t kMirx2ClientHelloV5Length = 8;
constexpr size_t kMirx2ServerAcceptSize = 4;    // u32 1 or 0
constexpr size_t kMirx2ServerAcceptV4Size = 8;  // u32 1, u32 largest payload
constexpr size_t kMirx2ServerAcceptV5Rest = 12; // u32 max, u16 len, u32 status, u16 mode
constexpr uint16_t kMirx2ServerAcceptV5Length = 16;

// The decoded fields of one header, whichever its version, and the message it
// describes. `length` is the total message length in versions 2 and 3 and the
// payload length in versions 4 and 5. `buffer` is the whole message as it goes
// on the wire (header, then payload); the signature functions read the payload
// at buffer + 48.
struct Mirx2Header {
  uint32_t magic;
  uint16_t headerSize;
  uint32_t version;
  uint64_t pid;
  uint32_t seq;
  uint64_t time;
  uint16_t flags;
  uint64_t signature;
  uint32_t status;
  uint32_t length;
  unsigned char* buffer;
};

// Writers: the header fields at the start of `buf`; 420 when either is null.
// REQUIRES: buf holds at least the version's header size.
MsgStatus copyHeader2BufV2(const Mirx2Header* header, unsigned char* buf);
MsgStatus copyHeader2BufV4(const Mirx2Header* header, unsigned char* buf);
MsgStatus copyHeader2BufV5(const Mirx2Header* header, unsigned char* buf);

// Readers: decode the fields of a received header (no check of their values);
// `buffer` is left as it was. REQUIRES: buf holds the version's header size.
void Mirx2ReadHeaderV2(const unsigned char* buf, Mirx2Header* header);
void Mirx2ReadHeaderV4(const unsigned char* buf, Mirx2Header* header);
void Mirx2ReadHeaderV5(const unsigned char* buf, Mirx2Header* header);

// The version 5 server's answer after the first u32.
struct Mirx2AcceptV5 {
  uint32_t maxPayload;
  uint16_t length;
  uint32_t status;
  uint16_t mode;
};

// Handshake records: writers fill `out` (the sizes above) and return the byte
// count; readers decode exactly their size.
size_t Mirx2PutClientHelloV5(unsigned char out[8], uint16_t mode);
size_t Mirx2PutServerAcceptV4(unsigned char out[8], uint32_t maxPayload);
size_t Mirx2PutServerAcceptV5(unsigned char out[16], uint32_t maxPayload, uint32_t status,
                              uint16_t mode);
void Mirx2GetClientHelloV5Rest(const unsigned char in[4], uint16_t* length, uint16_t* mode);
void Mirx2GetServerAcceptV4(const unsigned char in[8], uint32_t* accepted, uint32_t* maxPayload);
void Mirx2GetServerAcceptV5Rest(const unsigned char in[12], Mirx2AcceptV5* accept);

// Unaligned native-order integers.
inline uint16_t Mirx2Get16(const unsigned char* p) {
  uint16_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t Mirx2Get32(const unsigned char* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t Mirx2Get64(const unsigned char* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void Mirx2Put16(unsigned char* p, uint16_t v) { __builtin_memcpy(p, &v, sizeof v); }
inline void Mirx2Put32(unsigned char* p, uint32_t v) { __builtin_memcpy(p, &v, sizeof v); }
inline void Mirx2Put64(unsigned char* p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }

#endif
