// Whole sessions through the wrapper: a fixture user logs in on the pty
// driver, the real shell runs on the wrapper's pseudo-terminal, and the
// records the audit daemon's harness spooled are read back.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "shells/sesswrap/wrapper_session.h"

namespace {

using namespace sesswraptest;
using auditsvcdtest::Decoded;

// Types `command` at the prompt and waits for `shows` and the next prompt.
bool Command(harness::PtyDriver& w, const std::string& command, const std::string& shows) {
  w.type(command + "\r");
  bool ok = w.expect(shows) && w.expect("$ ");
  if (!ok) ADD_FAILURE() << command << " gave:\n" << w.output();
  return ok;
}

// The data and window-size records carry the numbers 1, 2, 3, ... in order.
void ExpectConsecutiveNumbers(const std::vector<Decoded>& records) {
  uint64_t expected = 1;
  for (const Decoded& d : records) {
    if (d.type != 'D' && d.type != 'W') continue;
    EXPECT_EQ(d.fields.at("seq"), std::to_string(expected)) << "record of type " << d.type;
    ++expected;
  }
}

void AuditRequiredLogin() {
    ASSERT_TRUE(UsePasswd());
    std::ofstream("/var/pellum/ssn.txt") << "id 123-45-6789 ok\n";
    Daemon daemon;
    harness::PtyDriver w(Wrapper(kAlice));
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(w.expect("$ ")) << w.output();
    ASSERT_TRUE(Command(w, "echo \"A=$VN_AUDIT S=$SHELL I=$VN_SESSION_ID\"", "A=1 S=/bin/bash I="));
    std::string id = ValueAfter(w.output(), "A=1 S=/bin/bash I=");
    ASSERT_TRUE(zolt::Guid::isValidGuidStringFormat(id.c_str())) << id;
    ResizeAndTypeASecret(w);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(Command(w, "cat /var/pellum/ssn.txt", "id 123-45-6789 ok"));
    w.type("exit 3\r");
    EXPECT_EQ(w.wait(), 3);
    daemon.stop();

    zolt::Guid guid;
    guid.fromSwappedString(id);
    std::vector<Decoded> records = SpoolRecords(guid);
    ASSERT_GE(records.size(), 6u);
    EXPECT_EQ(records.front().type, 'S');
    EXPECT_EQ(records.front().fields["args"], "-pellum ");
    EXPECT_EQ(records.front().fields["user"], "alice");
    EXPECT_EQ(records.back().type, 'E');
    // The banner: the real shell's command line, then a line end.
    std::vector<std::string> output;
    for (const Decoded& d : records) {
      if (d.type == 'D' && d.fields.at("stream") == "0") output.push_back(d.fields.at("data"));
    }
    ASSERT_GE(output.size(), 2u);
    EXPECT_EQ(output[0], "-/bin/bash ");
    EXPECT_EQ(output[1], "\r\n");
    // What the terminal showed, with the number masked.
    std::string shown = w.output();
    EXPECT_EQ(StreamData(records, 0, 2), Replace(shown, "123-45-6789", "***********"));
    EXPECT_NE(shown.find("123-45-6789"), std::string::npos);
    // Typed input: the password line as its placeholder only.
    std::string typed = StreamData(records, 1);
    EXPECT_NE(typed.find("xxxxxxxx\r"), std::string::npos) << typed;
    std::vector<std::string> sizes;
    for (const Decoded& d : records) {
      if (d.type == 'W') sizes.push_back(d.fields.at("size"));
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"80x24", "132x50"}));
    ExpectConsecutiveNumbers(records);
    for (const Decoded& d : records) EXPECT_EQ(d.guid, guid);
}

TEST(SessionFlow, AnAuditRequiredLoginIsRecordedAsTheTerminalShowedIt) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf("swrap.obfuscate.pattern: nnn-nn-nnnn\n")).run(AuditRequiredLogin));
}

}  // namespace

namespace {

void BinaryOutput() {
  ASSERT_TRUE(UsePasswd());
  Daemon daemon;
  harness::PtyDriver w(Wrapper(kAlice));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  // Zero bytes, bytes that are no UTF-8 (a lone continuation byte, 0xfe and
  // 0xff, a cut sequence) and a masked number between and after them; the
  // number is put together by the shell, so the command line does not hold
  // it.
  w.type("printf 'A\\000B\\377\\376C\\303(%s\\000\\200-\\n' 123-45-$((6788+1))\r");
  const std::string shows("A\0B\xff\xfe" "C\xc3(123-45-6789\0\x80-\r\n", 24);
  ASSERT_TRUE(w.expect(shows)) << w.output();
  ASSERT_TRUE(w.expect("$ "));
  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
  daemon.stop();
  std::vector<zolt::Guid> sessions = SpooledSessions();
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<Decoded> records = SpoolRecords(sessions.front());
  std::string shown = w.output();
  std::string spooled = StreamData(records, 0, 2);
  EXPECT_EQ(spooled, Replace(shown, "123-45-6789", "***********"));
  EXPECT_NE(spooled.find(std::string("A\0B\xff\xfe" "C\xc3(***********\0\x80-\r\n", 24)), std::string::npos);
  ExpectConsecutiveNumbers(records);
}

TEST(SessionFlow, OutputWithZeroBytesAndInvalidUtf8IsSpooledByteForByte) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf("swrap.obfuscate.pattern: nnn-nn-nnnn\n")).run(BinaryOutput));
}

}  // namespace
