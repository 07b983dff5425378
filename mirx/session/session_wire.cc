#include "mirx/session/session_wire.h"

#include "mirx/session/session_status.h"

namespace {

// Field offsets.
constexpr size_t kOffMagic = 0;
constexpr size_t kOffTotalV2 = 4;
constexpr size_t kOffHeaderSize = 4;
constexpr size_t kOffVersion = 6;
constexpr size_t kOffPid = 10;
constexpr size_t kOffSeq = 18;
constexpr size_t kOffTime = 22;
constexpr size_t kOffPayloadV4 = 30;
constexpr size_t kOffFlagsV5 = 30;
constexpr size_t kOffSignatureV5 = 32;
constexpr size_t kOffStatusV5 = 40;
constexpr size_t kOffPayloadV5 = 44;

// The fields versions 4 and 5 share.
void PutCommon(const Mirx2Header* h, unsigned char* buf) {
  Mirx2Put32(buf + kOffMagic, h->magic);
  Mirx2Put16(buf + kOffHeaderSize, h->headerSize);
  Mirx2Put32(buf + kOffVersion, h->version);
  Mirx2Put64(buf + kOffPid, h->pid);
  Mirx2Put32(buf + kOffSeq, h->seq);
  Mirx2Put64(buf + kOffTime, h->time);
}

void GetCommon(const unsigned char* buf, Mirx2Header* h) {
  h->magic = Mirx2Get32(buf + kOffMagic);
  h->headerSize = Mirx2Get16(buf + kOffHeaderSize);
  h->version = Mirx2Get32(buf + kOffVersion);
  h->pid = Mirx2Get64(buf + kOffPid);
  h->seq = Mirx2Get32(buf + kOffSeq);
  h->time = Mirx2Get64(buf + kOffTime);
}

}  // namespace

MsgStatus copyHeader2BufV2(const Mirx2Header* header, unsigned char* buf) {
  if (header == nullptr || buf == nullptr) return SESS_BAD_HEADER;
  Mirx2Put32(buf + kOffMagic, header->magic);
  Mirx2Put32(buf + kOffTotalV2, header->length);
  return 0;
}

MsgStatus copyHeader2BufV4(const Mirx2Header* header, unsigned char* buf) {
  if (header == nullptr || buf == nullptr) return SESS_BAD_HEADER;
  PutCommon(header, buf);
  Mirx2Put32(buf + kOffPayloadV4, header->length);
  return 0;
}

MsgStatus copyHeader2BufV5(const Mirx2Header* header, unsigned char* buf) {
  if (header == nullptr || buf == nullptr) return SESS_BAD_HEADER;
  PutCommon(header, buf);
  Mirx2Put16(buf + kOffFlagsV5, header->flags);
  Mirx2Put64(buf + kOffSignatureV5, header->signature);
  Mirx2Put32(buf + kOffStatusV5, header->status);
  Mirx2Put32(buf + kOffPayloadV5, header->length);
  return 0;
}

void Mirx2ReadHeaderV2(const unsigned char* buf, Mirx2Header* header) {
  unsigned char* keep = header->buffer;
  *header = Mirx2Header{};
  header->buffer = keep;
  header->magic = Mirx2Get32(buf + kOffMagic);
  header->headerSize = kMirx2HeaderSizeV2;
  header->length = Mirx2Get32(buf + kOffTotalV2);
}

void Mirx2ReadHeaderV4(const unsigned char* buf, Mirx2Header* header) {
  unsigned char* keep = header->buffer;
  *header = Mirx2Header{};
  header->buffer = keep;
  GetCommon(buf, header);
  header->length = Mirx2Get32(buf + kOffPayloadV4);
}

void Mirx2ReadHeaderV5(const unsigned char* buf, Mirx2Header* header) {
  unsigned char* keep = header->buffer;
  *header = Mirx2Header{};
  header->buffer = keep;
  GetCommon(buf, header);
  header->flags = Mirx2Get16(buf + kOffFlagsV5);
  header->signature = Mirx2Get64(buf + kOffSignatureV5);
  header->status = Mirx2Get32(buf + kOffStatusV5);
  header->length = Mirx2Get32(buf + kOffPayloadV5);
}

size_t Mirx2PutClientHelloV5(unsigned char out[8], uint16_t mode) {
  Mirx2Put32(out, 5);
  Mirx2Put16(out + 4, kMirx2ClientHelloV5Length);
  Mirx2Put16(out + 6, mode);
  return 8;
}

size_t Mirx2PutServerAcceptV4(unsigned char out[8], uint32_t maxPayload) {
  Mirx2Put32(out, 1);
  Mirx2Put32(out + 4, maxPayload);
  return 8;
}

size_t Mirx2PutServerAcceptV5(unsigned char out[16], uint32_t maxPayload, uint32_t status,
                              uint16_t mode) {
  Mirx2Put32(out, 1);
  Mirx2Put32(out + 4, maxPayload);
  Mirx2Put16(out + 8, kMirx2ServerAcceptV5Length);
  Mirx2Put32(out + 10, status);
  Mirx2Put16(out + 14, mode);
  return 16;
}

void Mirx2GetClientHelloV5Rest(const unsigned char in[4], uint16_t* length, uint16_t* mode) {
  *length = Mirx2Get16(in);
  *mode = Mirx2Get16(in + 2);
}

void Mirx2GetServerAcceptV4(const unsigned char in[8], uint32_t* accepted, uint32_t* maxPayload) {
  *accepted = Mirx2Get32(in);
  *maxPayload = Mirx2Get32(in + 4);
}

void Mirx2GetServerAcceptV5Rest(const unsigned char in[12], Mirx2AcceptV5* accept) {
  accept->maxPayload = Mirx2Get32(in);
  accept->length = Mirx2Get16(in + 4);
  accept->status = Mirx2Get32(in + 6);
  accept->mode = Mirx2Get16(in + 10);
}
