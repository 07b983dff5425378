// The certificate request stubs against the test CA's own NDR code
// (tests/servers/ca/icpr_ndr.py, written apart from ours): our request as it
// reads it, its replies as we read them, and a table of replies that lie
// about their lengths or are cut.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cert_passage.h"
#include "ulmo/torvic_exception.h"

namespace {

std::string Hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Runs the CA's codec with two arguments (hex or JSON: no quotes inside).
std::string Peer(const std::string& verb, const std::string& arg) {
  std::string cmd = "python3 '" OSTREL_SOURCE_DIR "/tests/servers/ca/icpr_ndr.py' " + verb + " '" + arg + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(CertPassage, RequestAsTheCaReadsIt) {
  std::string csr("\x30\x82\x01\x0a\x02\x01", 6);
  std::string attribs = ToUtf16Le("CertificateTemplate:Machine2\n") + std::string(2, '\0');
  std::string stub = EncodeCertServerRequest(0xff, ToUtf16Le("TestCA"), 0, attribs, csr);
  std::string json = Peer("decode-request", Hex(stub));
  EXPECT_EQ(json,
            "{\"flags\": 255, \"authority\": \"TestCA\", \"requestId\": 0, \"attribs\": "
            "\"CertificateTemplate:Machine2\\n\\u0000\", \"request\": \"" + Hex(csr) + "\"}");
  // Odd lengths pad to 4 before the next blob; an empty blob is a null
  // pointer.
  stub = EncodeCertServerRequest(0, ToUtf16Le("C"), 9, "", std::string("\x30\x01\x00", 3));
  EXPECT_EQ(Peer("decode-request", Hex(stub)),
            "{\"flags\": 0, \"authority\": \"C\", \"requestId\": 9, \"attribs\": \"\", "
            "\"request\": \"300100\"}");
}

TEST(CertPassage, RepliesAsTheCaWritesThem) {
  CertServerReply r = DecodeCertServerReply(Unhex(Peer(
      "encode-reply",
      "{\"requestId\": 7, \"disposition\": 3, \"cert\": \"3003020101\", \"encodedCert\": \"30\", "
      "\"message\": \"Issued\"}")));
  EXPECT_EQ(r.requestId, 7u);
  EXPECT_EQ(r.disposition, 3u);
  EXPECT_EQ(r.cert, std::string("\x30\x03\x02\x01\x01", 5));
  EXPECT_EQ(r.encodedCert, "\x30");
  EXPECT_EQ(FromUtf16Le(r.dispositionMessage), "Issued");
  EXPECT_EQ(r.status, 0u);

  r = DecodeCertServerReply(Unhex(Peer(
      "encode-reply", "{\"requestId\": 8, \"disposition\": 5, \"message\": \"Taken Under Submission\"}")));
  EXPECT_EQ(r.disposition, 5u);
  EXPECT_TRUE(r.cert.empty());
  EXPECT_TRUE(r.encodedCert.empty());
  EXPECT_EQ(FromUtf16Le(r.dispositionMessage), "Taken Under Submission");
}

TEST(CertPassage, LyingAndCutRepliesAreRefused) {
  const std::string good = Unhex(Peer(
      "encode-reply",
      "{\"requestId\": 7, \"disposition\": 3, \"cert\": \"3003020101\", \"encodedCert\": \"30\", "
      "\"message\": \"Issued\"}"));
  ASSERT_NO_THROW(DecodeCertServerReply(good));
  // Every cut of the good reply is refused.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_THROW(DecodeCertServerReply(good.substr(0, n)), torvic::BadDataException) << n;
  auto with32 = [&](size_t at, uint32_t v) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  // Offsets in the good reply: cert cb 8, pointer 12, count 16.
  struct Case {
    const char* label;
    std::string stub;
  } cases[] = {
      {"count above cb", with32(16, 6)},
      {"cb above count", with32(8, 9)},
      {"count past the end", with32(8, 0x7fffffff)},
      {"count past the end, cb equal", with32(16, 0xfffffff0)},
      {"null pointer with bytes", with32(12, 0)},
      {"bytes after the status", good + std::string(4, '\0')},
  };
  for (const Case& c : cases)
    EXPECT_THROW(DecodeCertServerReply(c.stub), torvic::BadDataException) << c.label;
}

}  // namespace
