// settingtool as a program on a private "/etc/ostrel": its command line, the
// read and write of keys, and values that must read back as written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kConf[] = "/etc/ostrel/ostrel.conf";
const char kStart[] =
    "# settings\n"
    "Case.Key: x y\n"
    "\n"
    "empty.key:\n"
    "marker.key: __SETTINGTOOL_NOT_FOUND__\n"
    "! other comment\n"
    "last.key: 1\n";
const std::string kUsage = "Usage:\nNote: This CLI is for internal use only.\n";

harness::Isolated Host() {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").passable(OSTREL_BINARY_DIR);
  iso.file(kConf, kStart, 0640);
  return iso;
}

std::string ReadAll(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Result Tool(const std::vector<std::string>& args, int uid = -1) {
  return RunProgram(SETTINGTOOL, args, "", uid);
}

TEST(Settingtool, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    const std::string either = "Usage error: Please either get or set property.\n";
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string outStart;  // the usage's heading line, or the first line printed
      bool usage;
    } cases[] = {
        {{"-h", "-x"}, 0, "", true},
        {{"-x", "-h"}, 7, "Usage error: Invalid option.\n", true},
        {{"-g"}, 7, "Usage error: Invalid option.\n", true},
        {{}, 7, either, true},
        {{"-g", "a", "-g", "b"}, 7, either, true},
        {{"-g", "a", "-s", "a", "-d", "v"}, 7, either, true},
        {{"-s", "a"}, 7,
         "Usage error: Property value should be specified using --data to set property.\n", true},
        {{"-v", "-x"}, 0, "settingtool (Ostrel 5.7.0-209)\n", false},
        {{"-g", "last.key", "-d", "ignored"}, 0, "1\n", false},
    };
    for (const Case& c : cases) {
      Result r = Tool(c.args);
      std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? c.args[1] : "");
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out.compare(0, c.outStart.size(), c.outStart), 0) << what << r.out;
      EXPECT_EQ(r.out.find(kUsage) != std::string::npos, c.usage) << what << r.out;
    }
    EXPECT_EQ(ReadAll(kConf), kStart);
  }));
}

TEST(Settingtool, GetsKeys) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    struct Case {
      const char* key;
      int status;
      const char* out;
      const char* err;
    } cases[] = {
        {"case.key", 0, "x\ny\n", ""},
        {"CASE.KEY", 0, "x\ny\n", ""},
        {"empty.key", 0, "\n", ""},
        {"marker.key", 156, "", "Error: Property not found.\n"},
        {"no.such.key", 156, "", "Error: Property not found.\n"},
    };
    for (const Case& c : cases) {
      Result r = Tool({"-g", c.key});
      EXPECT_EQ(r.status, c.status) << c.key;
      EXPECT_EQ(r.out, c.out) << c.key;
      EXPECT_EQ(r.err, c.err) << c.key;
    }
    // Reading works for anyone who can read the file.
    chmod(kConf, 0644);
    Result r = Tool({"-g", "last.key"}, 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
  }));
}

// Every value comes back as it was given, and no value adds another key or
// line, whatever it holds; the other lines of the file stay as they were.
// ("$" stays the settings' own reference to the environment.)
TEST(Settingtool, SetValuesReadBackAsGiven) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    ASSERT_EQ(chown(kConf, 0, 4), 0);
    struct stat before;
    ASSERT_EQ(stat(kConf, &before), 0);
    Result r = Tool({"-s", "t.k", "-d", "a", "-d", "b:c", "-V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Set property [t.k: a b:c]\n");
    r = Tool({"-g", "t.k"});
    EXPECT_EQ(r.out, "a\nb:c\n");

    const std::vector<std::string> hostile = {"line1\nline2", "evil.key: 1", "back\\slash",
                                              "ends\\", "sp ace", "x=y", "#hash"};
    std::vector<std::string> args = {"-s", "t.hostile"};
    for (const std::string& v : hostile) {
      args.push_back("-d");
      args.push_back(v);
    }
    r = Tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    r = Tool({"-g", "t.hostile"});
    std::string want;
    for (const std::string& v : hostile) want += v + "\n";
    EXPECT_EQ(r.out, want);
    r = Tool({"-g", "evil.key"});
    EXPECT_EQ(r.status, 156) << r.out;
    r = Tool({"-g", "line2"});
    EXPECT_EQ(r.status, 156) << r.out;

    std::string text = ReadAll(kConf);
    EXPECT_EQ(text.compare(0, sizeof kStart - 1, kStart), 0) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(kStart, kStart + sizeof kStart - 1, '\n') + 2)
        << text;
    // Replaced as a whole, owner and mode kept, nothing left beside it.
    struct stat after;
    ASSERT_EQ(stat(kConf, &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, 4u);
    EXPECT_EQ(access("/etc/ostrel/ostrel.conf.lock", F_OK), -1);

    // A key given again replaces its value in place.
    r = Tool({"-s", "LAST.KEY", "-d", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tool({"-g", "last.key"}).out, "2\n");
    EXPECT_EQ(ReadAll(kConf).find("last.key: 1"), std::string::npos);
  }));
}

TEST(Settingtool, SetNeedsRootAndAFileItCanWrite) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    chmod(kConf, 0644);
    Result r = Tool({"-s", "t.k", "-d", "a"}, 65534);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "Error: settingtool may only be run by root.\n");
    r = Tool({"-s", "t.k", "-d", "a", "-V"}, 65534);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err,
              "Error: settingtool may only be run by root.\n"
              "Error: Root privilege is required to set property.\n");
    EXPECT_EQ(ReadAll(kConf), kStart);
    // A save that cannot write the file is reported, not taken for done.
    ASSERT_EQ(system("mount -o remount,ro /etc/ostrel"), 0);
    r = Tool({"-s", "t.k", "-d", "a"});
    EXPECT_EQ(r.status, 157);
    EXPECT_EQ(r.err, "Error: Fail to set property: t.k\nError: Fail to set property.\n");
  }));
}

}  // namespace
