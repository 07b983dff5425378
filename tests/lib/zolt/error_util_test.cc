// The exception family: messages, codes, the second base of a full buffer, and
// the DEBUG line on "util.except".
#include "zolt/error_util.h"

#include <errno.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "zolt/log.h"
#include "zolt/properties.h"

namespace {

TEST(Exception, FullBufferCaughtAsOutOfRangeKeepsItsMessage) {
  try {
    ZOLT_THROW_QUIET(BufferFullException, -1, "runqueue full %d", 4);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "runqueue full 4");
  }
  try {
    ZOLT_THROW_QUIET(BufferFullException, -1, "full");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "full");
  }
  try {
    ZOLT_THROW_QUIET(BufferFullException, -1, "full");
  } catch (const zolt::Base_Exception& e) {
    EXPECT_STREQ(e.what(), "full");
    EXPECT_EQ(e.rc(), -1);
  }
}

TEST(Exception, PlainRootHasTheStandardText) {
  ZOLTException e;
  EXPECT_STREQ(e.what(), std::exception().what());
}

TEST(Exception, LongMessageIsCutAt511) {
  std::string longText(600, 'x');
  try {
    ZOLT_THROW_QUIET(IOException, 0, "%s", longText.c_str());
  } catch (const ZOLTException& e) {
    EXPECT_EQ(strlen(e.what()), 511u);
  }
  try {
    ZOLT_THROW_ERRNO(IOException, ENOENT, "%s", longText.c_str());
  } catch (const zolt::IOException& e) {
    EXPECT_EQ(strlen(e.what()), 511u);
    EXPECT_EQ(e.rc(), ENOENT);
  }
}

TEST(Exception, FailedCallTexts) {
  try {
    ZOLT_THROW_ERRNO(IOException, ENOENT, "Cannot open file %s", "/x");
  } catch (const zolt::IOException& e) {
    EXPECT_STREQ(e.what(), "Cannot open file /x: No such file or directory");
    EXPECT_EQ(e.rc(), ENOENT);
  }
  try {
    ZOLT_THROW_OSCALL(EINVAL);
  } catch (const zolt::SystemException& e) {
    EXPECT_STREQ(e.what(), "OS call failed: Invalid argument");
    EXPECT_EQ(e.rc(), EINVAL);
  }
}

TEST(Exception, CopyKeepsCodeAndMessage) {
  zolt::NotFoundException a(7, "gone", __FILE__, __LINE__, "NotFoundException", false);
  zolt::NotFoundException b(a);
  EXPECT_EQ(b.rc(), 7);
  EXPECT_STREQ(b.what(), "gone");
  try {
    throw b;
  } catch (const zolt::Base_Exception& e) {
    EXPECT_EQ(e.rc(), 7);
    EXPECT_STREQ(e.what(), "gone");
  }
}

// The DEBUG line is checked through a file destination inside a namespace.
struct LogLineCase {
  const char* className;
  bool logFlag;
  const char* level;  // of util.except
  bool expectLine;
};

TEST(Exception, DebugLineOnUtilExcept) {
  ISOLATED_OR_SKIP();
  const LogLineCase cases[] = {
      {"EndOfFileException", true, "DEBUG", false},
      {"zolt::EndOfFileException", true, "DEBUG", true},
      {"IOException", true, "DEBUG", true},
      {"IOException", false, "DEBUG", false},
      {"IOException", true, "INFO", false},
  };
  for (const LogLineCase& c : cases) {
    SCOPED_TRACE(std::string(c.className) + " " + c.level);
    harness::Isolated iso;
    iso.systemDirs().file("/etc/pellum/pellum.conf",
                          std::string("logger.destination=/var/pellum/t.log\n"
                                      "logger.file.flush.frequency=1\n"
                                      "log.util.except=") +
                              c.level + "\n");
    EXPECT_TRUE(iso.run([&c] {
      zolt::Props();
      zolt::IOException e(5, "the text", "/src/some/file.cc", 42, c.className, c.logFlag);
      std::string log;
      try {
        log = harness::ReadFile("/var/pellum/t.log");
      } catch (const std::exception&) {
      }
      std::string expected = std::string(c.className) +
                             " the text (reference /src/some/file.cc:42 rc: 5)";
      EXPECT_EQ(log.find(expected) != std::string::npos, c.expectLine) << log;
      if (c.expectLine) {
        EXPECT_NE(log.find("DEBUG util.except "), std::string::npos);
      }
    }));
  }
}

}  // namespace
