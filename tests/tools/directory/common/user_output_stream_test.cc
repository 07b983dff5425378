// The buffered tool output: lines by mode to standard output or error, the
// last piece without a line end, consumed text, the destructor's flush, and
// the log levels (through a log file).
#include "tools/directory/common/user_output_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/std_capture.h"
#include "zolt/log_output.h"

namespace {

using dircli_test::Capture;
using dircli_test::Captured;

TEST(UserOutputStream, ModesChooseTheStream) {
  struct Case {
    int mode;
    bool show;
    const char* out;
    const char* err;
  } cases[] = {
      {0, false, "", ""},          {0, true, "", "a\nb\n"},    {1, false, "a\nb\n", ""},
      {2, false, "", "a\nb\n"},    {3, false, "", "a\nb\n"},   {4, false, "", ""},
      {-1, true, "", ""},
  };
  for (const Case& c : cases) {
    Captured got = Capture([&] {
      UserOutputStream s(torvic::LoggerPtr(), c.mode);
      s << "a" << std::endl << 'b';  // the last piece has no line end
      s.output(c.show);
    });
    EXPECT_EQ(got.out, c.out) << c.mode << c.show;
    EXPECT_EQ(got.err, c.err) << c.mode << c.show;
  }
}

TEST(UserOutputStream, TextIsConsumedAndFlushedOnDestruction) {
  Captured got = Capture([] {
    UserOutputStream s(torvic::LoggerPtr(), 1);
    s << 42 << std::hex << ' ' << 255 << "\n\n";  // an empty line too
    s.output(false);
    s.output(false);  // nothing new
    s << "late";
    s.output(false);
    UserOutputStream e(torvic::LoggerPtr(), 2);
    e << "left over";
  });
  EXPECT_EQ(got.out, "42 ff\n\nlate\n");
  EXPECT_EQ(got.err, "left over\n");
}

TEST(UserOutputStream, LinesAreLoggedAtTheModesLevel) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  iso.file("/etc/ostrel/ostrel.conf",
           "logger.destination: /var/ostrel/tool.log\nlogger.file.flush.frequency: 0\nlog: INFO\n");
  EXPECT_TRUE(iso.run([] {
    torvic::Props(false, false);
    torvic::LoggerPtr log = torvic::getLogger("cli.test");
    Capture([&] {
      UserOutputStream debug(log, 0);
      debug << "shown at debug only" << std::endl;
      debug.flush();
      UserOutputStream info(log, 3);
      info << "shown at info" << std::endl;
      info.flush();
    });
    zolt::TheFileLogging().flushAtExit();
    std::string text = harness::ReadFile("/var/ostrel/tool.log");
    EXPECT_NE(text.find("shown at info"), std::string::npos) << text;
    EXPECT_EQ(text.find("shown at debug only"), std::string::npos) << text;
  }));
}

}  // namespace
