// idrepair's command line: the -i texts, the path clean-up and the name map
// files, with the answers the tool gives.
#include "tools/directory/idrepair/idrepair_options.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness/tempdir.h"

namespace {

using idrepair::Options;

TEST(ParseIdRange, Texts) {
  struct Case {
    const char* text;
    bool ok;
    int low, high;
  } cases[] = {{"5000", true, 5000, INT_MAX}, {"100-200", true, 100, 200},
               {"", true, 0, INT_MAX},        {"7-7", true, 7, 7},
               {"200-100", false, 0, 0},      {"-5", false, 0, 0},
               {"5-", false, 0, 0},           {"1-2-3", false, 0, 0},
               {"12a", false, 0, 0},          {"+5", false, 0, 0},
               {" 5", false, 0, 0},           {"5 -6", false, 0, 0}};
  for (const Case& c : cases) {
    int low = -1, high = -1;
    EXPECT_EQ(idrepair::parseIdRange(c.text, low, high), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(low, c.low) << c.text;
      EXPECT_EQ(high, c.high) << c.text;
    }
  }
}

// The options point into the argument vector, as into a program's: both
// stay until the next call.
int Parse(std::vector<std::string> args, Options& o, std::string* err = nullptr) {
  static std::vector<char*> argv;
  static std::vector<std::string> keep;
  argv.clear();
  keep = args;
  keep.insert(keep.begin(), "idrepair");
  for (std::string& a : keep) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  optind = 0;
  testing::internal::CaptureStderr();
  int rc = idrepair::ParseCommandLineOpts(static_cast<int>(keep.size()), argv.data(), o);
  std::string e = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = e;
  return rc;
}

TEST(ParseCommandLineOpts, Table) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* err;
  } cases[] = {
      {{}, 0, ""},
      {{"-n", "-x"}, 7, ""},
      {{"-q"}, 7, ""},
      {{"-r"}, 7, ""},
      {{"-i", "200-100"}, 7, "Error: invalid id-range specification\n"},
      {{"-i", "12a"}, 7, "Error: invalid id-range specification\n"},
      {{"--commit-all", "/a", "b"}, 0, ""},
      {{"-commit"}, 0, ""},
      {{"--us", "m"}, 0, ""},
  };
  for (const Case& c : cases) {
    Options o;
    std::string err;
    EXPECT_EQ(Parse(c.args, o, &err), c.rc) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(err, c.err);
  }
  Options o;
  ASSERT_EQ(Parse({"-C", "-i", "100-200", "/a", "b"}, o), 0);
  EXPECT_TRUE(o.commit);
  EXPECT_TRUE(o.commitAll);
  EXPECT_EQ(o.newIDRange[0], 100);
  EXPECT_EQ(o.newIDRange[1], 200);
  ASSERT_EQ(o.directoryCount, 2);
  EXPECT_STREQ(o.directories[1], "b");
  Options none;
  ASSERT_EQ(Parse({}, none), 0);
  ASSERT_EQ(none.directoryCount, 1);
  EXPECT_STREQ(none.directories[0], "/");
  EXPECT_EQ(none.newIDRange[0], 50000);
  Options m;
  ASSERT_EQ(Parse({"--us", "users.map"}, m), 0);
  EXPECT_STREQ(m.userMapFile, "users.map");
}

TEST(CleanPath, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/", "/"},           {"/tmp/", "/tmp"},     {"/.", "/"},
               {"/a/b/..", "/a"},    {"/a/..", "/"},        {"a/..", ""},
               {"/../x", "/x"},      {"a/b/../c", "a/c"},   {"b/../c", "c"},
               {"./x", "x"},         {"/a/./b/./c", "/a/b/c"}, {"/a/.", "/a"},
               {"//a//", "//a"},     {"/..", "/.."},        {"..", ".."},
               {"/a/b/../../c", "/c"}};
  for (const Case& c : cases) {
    std::string p = c.in;
    idrepair::cleanPath(p);
    EXPECT_EQ(p, c.out) << c.in;
  }
}

TEST(AbsolutePath, AgainstTheWorkingDirectory) {
  harness::TempDir dir;
  std::string base = dir.path() + "/x";
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(base.c_str()), 0);
  struct Case {
    std::string in, out;
  } cases[] = {{".", base}, {"../y", dir.path() + "/y"}, {"sub/./z/", base + "/sub/z"}, {"/tmp/", "/tmp"}};
  for (const Case& c : cases) {
    std::string p = c.in;
    EXPECT_EQ(idrepair::absolutePath(p), c.out) << c.in;
  }
  ASSERT_EQ(chdir("/"), 0);
  std::string dot = ".";
  EXPECT_EQ(idrepair::absolutePath(dot), "/");
  ASSERT_EQ(chdir(old), 0);
}

TEST(LoadNameMap, Lines) {
  harness::TempDir dir;
  std::string path = dir.path() + "/users.map";
  std::ofstream(path) << "alice\n# bob zed\nalice bob carol\n\n  eve   mallory \nalice dave\nlast one";
  std::map<std::string, std::string> m;
  EXPECT_EQ(idrepair::loadNameMap(path.c_str(), m), 0);
  EXPECT_EQ(m, (std::map<std::string, std::string>{
                   {"alice", "dave"}, {"#", "bob"}, {"eve", "mallory"}, {"last", "one"}}));
  EXPECT_EQ(idrepair::loadNameMap(nullptr, m), 0);
  EXPECT_EQ(idrepair::loadNameMap((dir.path() + "/missing").c_str(), m), 6);
  // A directory opens but cannot be read: an error, not an endless loop.
  EXPECT_EQ(idrepair::loadNameMap(dir.path().c_str(), m), 6);
}

TEST(Write2DebugLog, Echo) {
  Options o;
  o.commitAll = o.commit = true;
  testing::internal::CaptureStderr();
  idrepair::write2DebugLog(o);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Input Options:\n--------------------\ncommit: true\ncommitAll : true \n"
            "reportFiles: 0 \nuserMapFile: 0\ngroupMapFile: 0 \nnewIDRange: 50000 ..60000\n"
            "follow: false \nxdev: false \nrestart: false\nundo: false \ndebug:  false\n"
            "verbose: false \ndirectories (1)\n   /\n");
}

}  // namespace
