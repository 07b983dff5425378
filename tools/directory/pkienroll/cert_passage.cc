#include "cert_passage.h"

#include "platform/libulmo/msrpc/ndr_writer.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/unicode.h"
#include "ulmo/ndr_reader.h"
#include "ulmo/torvic_exception.h"

namespace {

void WriteBlob(torvic::NdrWriter& w, const std::string& bytes) {
  w.u32(static_cast<uint32_t>(bytes.size()));
  if (bytes.empty()) {
    w.nullPointer();
    return;
  }
  w.pointer();
  w.u32(static_cast<uint32_t>(bytes.size()));
  w.bytes(bytes);
  w.align(4);
}

[[noreturn]] void Bad(const char* what) {
  throw torvic::BadDataException(0, what, __FILE__, __LINE__, "BadDataException");
}

std::string ReadBlob(torvic::NdrReader& r) {
  r.align(4);
  uint32_t cb = r.u32();
  uint32_t ptr = r.pointer();
  if (ptr == 0) {
    if (cb != 0) Bad("certificate reply: blob of bytes without its pointer");
    return std::string();
  }
  uint32_t count = r.count(1);
  if (count != cb) Bad("certificate reply: blob length and array count differ");
  std::string out = r.bytes(count);
  return out;
}

}  // namespace

torvic::RpcSyntax CertPassageInterface() {
  return {torvic::RpcUuid("91ae6020-9e3c-11cf-8d7c-00aa00c091be"), 0};
}

std::string EncodeCertServerRequest(uint32_t flags, const std::string& authority,
                                    uint32_t requestId, const std::string& attribs,
                                    const std::string& request) {
  torvic::NdrWriter w;
  w.u32(flags);
  w.pointer();
  w.wideString(authority);
  w.align(4);
  w.u32(requestId);
  WriteBlob(w, attribs);
  WriteBlob(w, request);
  return w.take();
}

CertServerReply DecodeCertServerReply(const std::string& stub) {
  torvic::NdrReader r(stub.data(), stub.size());
  CertServerReply out;
  out.requestId = r.u32();
  out.disposition = r.u32();
  out.cert = ReadBlob(r);
  out.encodedCert = ReadBlob(r);
  out.dispositionMessage = ReadBlob(r);
  r.align(4);
  out.status = r.u32();
  if (r.left() != 0) Bad("certificate reply: bytes after the status");
  return out;
}

std::string ToUtf16Le(const std::string& text) { return torvic::Utf8ToUtf16le(text); }

std::string FromUtf16Le(const std::string& utf16le) {
  std::string out = torvic::UnicodeToUTF8Ordered(utf16le);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}
