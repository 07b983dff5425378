// The readers of SMB2 answers and SPNEGO tokens: well-formed answers read
// back, and answers that are cut short or whose offsets and lengths lie (in
// ways that wrap 32-bit sums) are refused without reading past them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/libulmo/smb2/smb2_message.h"
#include "platform/libulmo/smb2/smb2_spnego.h"
#include "ulmo/torvic_exception.h"

namespace {

void Set16(std::string& m, size_t at, uint32_t v) {
  m[at] = static_cast<char>(v & 0xFF);
  m[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Set32(std::string& m, size_t at, uint32_t v) {
  Set16(m, at, v & 0xFFFF);
  Set16(m, at + 2, v >> 16);
}

std::string Answer(uint16_t command, std::string body) {
  torvic::Smb2Header h;
  h.command = command;
  h.flags = torvic::SMB2_FLAGS_SERVER_TO_REDIR;
  return torvic::WriteSmb2Message(h, body);
}

// A 3.1.1 negotiate answer: security buffer "GSS" at 128, one integrity
// context (SHA-512, 32-byte salt) at 136.
std::string NegotiateAnswer() {
  std::string b(64, '\0');
  Set16(b, 0, 65);
  Set16(b, 4, torvic::kSmb2Dialect311);
  Set16(b, 6, 1);
  Set16(b, 56, 128);
  Set16(b, 58, 3);
  Set32(b, 60, 136);
  b += "GSS";
  b.append(5, '\0');
  std::string ctx(8, '\0');
  Set16(ctx, 0, 1);
  Set16(ctx, 2, 38);
  ctx += std::string("\x01\x00\x20\x00\x01\x00", 6) + std::string(32, 's');
  return Answer(torvic::SMB2_NEGOTIATE, b + ctx);
}

std::string ReadAnswer() {
  std::string b(16, '\0');
  Set16(b, 0, 17);
  b[2] = 80;
  Set32(b, 4, 5);
  return Answer(torvic::SMB2_READ, b + "hello");
}

std::string IoctlAnswer() {
  std::string b(48, '\0');
  Set16(b, 0, 49);
  Set32(b, 32, 112);
  Set32(b, 36, 3);
  return Answer(torvic::SMB2_IOCTL, b + "out");
}

std::string SessionSetupAnswer() {
  std::string b(8, '\0');
  Set16(b, 0, 9);
  Set16(b, 4, 72);
  Set16(b, 6, 4);
  return Answer(torvic::SMB2_SESSION_SETUP, b + "tokn");
}

TEST(Smb2MessageTest, WellFormedAnswersReadBack) {
  torvic::Smb2NegotiateResult n = torvic::ReadSmb2NegotiateResponse(NegotiateAnswer());
  EXPECT_EQ(torvic::kSmb2Dialect311, n.dialect);
  EXPECT_EQ("GSS", n.securityBuffer);
  EXPECT_TRUE(n.preauthSha512);
  EXPECT_EQ("hello", torvic::ReadSmb2ReadResponse(ReadAnswer()));
  EXPECT_EQ("out", torvic::ReadSmb2IoctlResponse(IoctlAnswer()));
  EXPECT_EQ("tokn", torvic::ReadSmb2SessionSetupResponse(SessionSetupAnswer()).securityBuffer);
  torvic::Smb2Header h = torvic::ReadSmb2Header(ReadAnswer());
  EXPECT_EQ(torvic::SMB2_READ, h.command);
}

TEST(Smb2MessageTest, AnswersCutShortOrLyingAreRefused) {
  using Read = std::function<void(const std::string&)>;
  const Read negotiate = [](const std::string& m) { torvic::ReadSmb2NegotiateResponse(m); };
  const Read read = [](const std::string& m) { torvic::ReadSmb2ReadResponse(m); };
  const Read ioctl = [](const std::string& m) { torvic::ReadSmb2IoctlResponse(m); };
  const Read setup = [](const std::string& m) { torvic::ReadSmb2SessionSetupResponse(m); };
  const Read create = [](const std::string& m) { torvic::ReadSmb2CreateResponse(m); };
  const Read header = [](const std::string& m) { torvic::ReadSmb2Header(m); };
  struct Case {
    const char* name;
    Read reader;
    std::function<std::string()> make;
  };
  const Case cases[] = {
      {"header cut short", header, [] { return ReadAnswer().substr(0, 63); }},
      {"not SMB2", header, [] { std::string m = ReadAnswer(); m[0] = '\xFF'; return m; }},
      {"compound", header, [] { std::string m = ReadAnswer(); Set32(m, 20, 120); return m; }},
      {"wrong structure size", read, [] { std::string m = ReadAnswer(); Set16(m, 64, 9); return m; }},
      {"body cut short", create, [] { return Answer(torvic::SMB2_CREATE, std::string("\x59\x00", 2)); }},
      {"read data beyond", read, [] { std::string m = ReadAnswer(); Set32(m, 68, 6); return m; }},
      {"read length wraps", read, [] { std::string m = ReadAnswer(); Set32(m, 68, 0xFFFFFFFFu); return m; }},
      {"read data in the header", read, [] { std::string m = ReadAnswer(); m[66] = 8; return m; }},
      {"ioctl offset wraps", ioctl,
       [] { std::string m = IoctlAnswer(); Set32(m, 96, 0xFFFFFFF0u); Set32(m, 100, 0x20); return m; }},
      {"setup token beyond", setup, [] { std::string m = SessionSetupAnswer(); Set16(m, 70, 0xFFFF); return m; }},
      {"negotiate buffer beyond", negotiate, [] { std::string m = NegotiateAnswer(); Set16(m, 120, 0xFFFF); return m; }},
      {"context beyond", negotiate, [] { std::string m = NegotiateAnswer(); Set32(m, 124, 0xFFFFFFF8u); return m; }},
      {"context length beyond", negotiate, [] { std::string m = NegotiateAnswer(); Set16(m, 138, 200); return m; }},
      {"context count lies", negotiate, [] { std::string m = NegotiateAnswer(); Set16(m, 70, 2); return m; }},
      {"salt beyond its context", negotiate, [] { std::string m = NegotiateAnswer(); Set16(m, 146, 33); return m; }},
      {"no SHA-512", negotiate, [] { std::string m = NegotiateAnswer(); Set16(m, 148, 2); return m; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = c.make();
    // Exactly the bytes given: anything read past them is an ASan fault.
    std::string exact(m.data(), m.size());
    EXPECT_THROW(c.reader(exact), torvic::BadDataException);
  }
}

TEST(Smb2MessageTest, SpnegoAnswersReadAndLiesRefused) {
  // NegTokenResp: accept-incomplete, NTLMSSP mech, response token "CHAL".
  const std::string answer(
      "\xa1\x1d\x30\x1b\xa0\x03\x0a\x01\x01\xa1\x0c\x06\x0a\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a"
      "\xa2\x06\x04\x04" "CHAL", 31);
  torvic::SpnegoAnswer a = torvic::ReadSpnegoAnswer(answer);
  EXPECT_EQ(torvic::SPNEGO_ACCEPT_INCOMPLETE, a.state);
  EXPECT_EQ("CHAL", a.responseToken);

  struct Lie {
    const char* name;
    size_t at;
    char value;
  };
  const Lie lies[] = {
      {"outer length beyond", 1, '\x7f'},   {"sequence beyond its token", 3, '\x1e'},
      {"token beyond its field", 26, '\x05'}, {"long length form beyond", 26, '\x84'},
      {"not a NegTokenResp", 0, '\x60'},
  };
  for (const Lie& l : lies) {
    SCOPED_TRACE(l.name);
    std::string bad = answer;
    bad[l.at] = l.value;
    EXPECT_THROW(torvic::ReadSpnegoAnswer(bad), torvic::BadDataException);
  }
  EXPECT_THROW(torvic::ReadSpnegoAnswer(answer.substr(0, 20)), torvic::BadDataException);
  // Our own tokens carry the NTLM message as they were given.
  std::string init = torvic::SpnegoInitToken(std::string(300, 'n'));
  EXPECT_EQ('\x60', init[0]);
  EXPECT_NE(std::string::npos, init.find(std::string(300, 'n')));
}

}  // namespace
