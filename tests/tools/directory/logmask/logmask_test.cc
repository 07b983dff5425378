// logmask run as a program on fixture files: the two passes, the file
// formats, the bad lines of both files, and logs with NUL bytes and lines
// longer than a block.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;

class Logmask : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tmp_.sub(name); }
  void write(const std::string& name, const std::string& text) {
    tmp_.write(name, text);
  }
  std::string read(const std::string& name) const { return harness::ReadFile(path(name)); }
  bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }

  // Runs logmask on the files of the scratch directory (pattern file
  // "patterns", log "log", map "map", output "out") with `args` after them.
  Result run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-p", path("patterns"), "-f", path("log"), "-m", path("map"),
                                    "-l", path("out")};
    all.insert(all.end(), args.begin(), args.end());
    return programrun::RunProgram(LOGMASK, all);
  }

  harness::TempDir tmp_;
};

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST_F(Logmask, MasksEveryOccurrenceAndKeepsEveryOtherByte) {
  write("patterns", "# users\nmatch /alice[0-9]*/ user\n");
  std::string log = "login alice1 ok\n";
  log += std::string("\0\0bin\0alice1\0", 13) + "\n";
  log += "x alice1" + std::string(3, '\0') + "alice1\n";
  // A line much longer than a block with the name at byte 300,000 and one
  // across the first 4096-byte cut.
  std::string longLine(300000, 'z');
  longLine.replace(4093, 6, "alice1");
  longLine += "alice1 tail\n";
  log += longLine;
  log += std::string(5000, '\0');  // a NUL run and no final newline
  log += "alice1";
  write("log", log);
  Result r = run({"-b"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read("map"), "alice1\tuser_0\n");
  std::string out = read("out");
  EXPECT_EQ(out.size(), log.size());
  EXPECT_EQ(out, ReplaceAll(log, "alice1", "user_0"));
  EXPECT_EQ(out.find("alice1"), std::string::npos);
  // Pass 2 alone from the map written gives the same copy.
  ASSERT_EQ(unlink(path("out").c_str()), 0);
  r = run({"-o"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read("out"), out);
}

struct Masking {
  const char* what;
  const char* patterns;
  std::string log;
  const char* map;
  std::string out;
};

TEST_F(Logmask, SearchAndReplace) {
  const Masking cases[] = {
      {"numbered in the order first found", "match /bob[0-9]+/ u\n", "bob2 bob1 bob2 bob3\n",
       "bob2\tu_0\nbob1\tu_1\nbob3\tu_2\n", "u_0 u_1 u_0 u_2\n"},
      {"case ignored in matching, kept in replacing", "match /carol/ u\n", "Carol carol CAROL\n",
       "Carol\tu_0\ncarol\tu_1\nCAROL\tu_2\n", "u_0 u_1 u_2\n"},
      {"exclusion of a whole text only", "exclude /dave1/\nmatch /dave[0-9]+/ u\n",
       "dave1 dave12 dave1\n", "dave12\tu_0\n", "dave1 u_0 dave1\n"},
      {"a second rule of one name is dropped", "match /ed/ u\nmatch /fay/ u\n", "ed fay\n",
       "ed\tu_0\n", "u_0 fay\n"},
      {"two rules find one text: the first one's name wins", "match /gil/ a\nmatch /g.l/ b\n",
       "gil gel\n", "gil\ta_0\ngil\tb_0\ngel\tb_1\n", "a_0 b_1\n"},
      {"a shorter text replaced first", "match /hal/ a\nmatch /hal9/ b\n", "hal9 hal\n",
       "hal\ta_0\nhal9\tb_0\n", "a_09 a_0\n"},
      {"a masking name holding its text", "match /ivy/ ivy\n", "ivy ivy\n", "ivy\tivy_0\n",
       "ivy_0 ivy_0\n"},
      {"anchors never match", "match /^jo/ u\nmatch /kim$/ v\n", "jo kim\njo\n", "", "jo kim\njo\n"},
      {"a pattern that matches the empty string", "match /x*/ e\n", "ab xx c x\n",
       "xx\te_0\nx\te_1\n", "ab e_0 c e_1\n"},
      {"a text holding a NUL", "match /l[^ ]n/ u\n", std::string("l\0n lon\n", 8),
       "lon\tu_1\n", "u_0 u_1\n"},
      {"an empty log", "match /x/ u\n", "", "", ""},
      {"a slash inside the pattern, words around it", "match junk /a\\/b/ u rest\n", "a/b\n",
       "a/b\tu_0\n", "u_0\n"},
  };
  for (const Masking& c : cases) {
    SCOPED_TRACE(c.what);
    write("patterns", c.patterns);
    write("log", c.log);
    Result r = run({"-b"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string map = read("map");
    // The NUL case: the map holds the NUL, which a C string cannot show.
    if (std::string(c.what) == "a text holding a NUL")
      EXPECT_EQ(map, std::string("l\0n\tu_0\n", 8) + c.map);
    else
      EXPECT_EQ(map, c.map);
    EXPECT_EQ(read("out"), c.out);
  }
}

TEST_F(Logmask, BadPatternLines) {
  const char kNoPattern[] = "Couldn't find the regular expression argument.";
  struct Case {
    const char* patterns;
    std::string message;
  } cases[] = {
      {"frobnicate /x/ u\n", "line 1: Invalid action type argument: frobnicate."},
      {"Match /x/ u\n", "line 1: Invalid action type argument: Match."},
      {"# c\n\n   \nmatch user\n", std::string("line 4: ") + kNoPattern},
      {"match /x u\n", std::string("line 1: ") + kNoPattern},
      {"match // u\n", std::string("line 1: ") + kNoPattern},
      {"match /ok/ a\nmatch /x/\n", "line 2: Couldn't find the substitute value."},
      {"match /a(/ u\n", "line 1: Error compiling pattern: Unmatched ( or \\("},
      {"match /ok/ a\nmatch /[z-a]/ a\n", "line 2: Error compiling pattern: Invalid range end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns);
    write("patterns", c.patterns);
    write("log", "x\n");
    unlink(path("map").c_str());
    Result r = run({"-b"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "An error occurred while parsing the pattern at " + c.message + "\n" +
                         "An error occurred while loading patterns in " + path("patterns") + "\n");
    EXPECT_FALSE(exists("map"));
    EXPECT_FALSE(exists("out"));
  }
}

TEST_F(Logmask, BadMapLines) {
  const char kNoTab[] = "Couldn't find the replacement.";
  struct Case {
    std::string map;
    std::string message;
  } cases[] = {
      {"alice\tu_0\nbob u_1\n", std::string("line 2: ") + kNoTab},
      {"# comment\n\n\tu_0\n", std::string("line 3: ") + kNoTab},
  };
  for (const Case& c : cases) {
    write("map", c.map);
    write("log", "alice\n");
    Result r = run({"-o"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "An error occurred while parsing replacement token at " + c.message + "\n");
    EXPECT_FALSE(exists("out"));
  }
  // Names may hold tabs and be empty; leading blanks belong to the text.
  write("map", " a\tX\tY\nbc\t\n");
  write("log", "a bc a\n");
  Result r = run({"-o"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read("out"), "a X\tY\n");
}

TEST_F(Logmask, PassesFilesAndOptions) {
  write("patterns", "match /zed/ u\n");
  write("log", "zed\n");
  // -b then -o: pass 2 alone, from a map that does not exist.
  Result r = run({"-b", "-o"});
  EXPECT_EQ(r.status, 40);
  EXPECT_EQ(r.out, "Cannot open map file " + path("map") + ": No such file or directory\n");
  EXPECT_FALSE(exists("out"));
  // -o then -b: both passes; the map is written but not read back.
  r = run({"-o", "-b"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read("out"), "u_0\n");
  // By default pass 1 only.
  write("patterns", "match /zed/ w\n");
  r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read("map"), "zed\tw_0\n");
  EXPECT_EQ(read("out"), "u_0\n");
  // An edited map is what -o uses.
  write("map", "zed\tedited\n");
  r = run({"-o", "-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "loading map file " + path("map") + "\nbeginning search and replace operation ...\n");
  EXPECT_EQ(read("out"), "edited\n");

  struct Failure {
    std::vector<std::string> args;
    int status;
    std::string out;
  } failures[] = {
      {{"-p", path("nope")}, 40,
       "Cannot open pattern file " + path("nope") + ": No such file or directory\n"
       "An error occurred while loading patterns in " + path("nope") + "\n"},
      {{"-f", path("nolog")}, 40,
       "Cannot open log file " + path("nolog") + ": No such file or directory\n"},
      {{"-b", "-l", path("no/dir")}, 40,
       "Cannot open obfuscate file " + path("no/dir") + ": No such file or directory\n"},
      {{"-m", path("no/map")}, 40,
       "Cannot open map file " + path("no/map") + ": No such file or directory\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.args[1]);
    r = run(f.args);
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.out, f.out);
  }
}

TEST_F(Logmask, CommandLine) {
  Result help = programrun::RunProgram(LOGMASK, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: logmask [-b, --both] [-h, --help] [-f, --logfile file] "
                           "[-m, --mapfile file]\n",
                           0),
            0u);
  EXPECT_NE(help.out.find("Maximum is 2.\n\n"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-x"}, {"-f"}, {"--bogus"}, {"--logfile"}}) {
    Result r = programrun::RunProgram(LOGMASK, args);
    EXPECT_EQ(r.status, 7) << args[0];
    EXPECT_EQ(r.out, help.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Logmask, VerboseTraces) {
  write("patterns", "exclude /amy1/\nmatch /amy[0-9]/ u\nmatch /amy./ u\n");
  write("log", "amy1 amy2\n");
  Result two = run({"-b", "-v", "-v"});
  EXPECT_EQ(two.status, 0);
  const std::string p = path("patterns"), l = path("log"), m = path("map");
  EXPECT_EQ(two.out,
            "loading patterns from " + p + "\n"
            "process: exclude /amy1/\n"
            "process: match /amy[0-9]/ u\n"
            "process: match /amy./ u\n"
            "\tA pattern for u already exists\n"
            "beginning search of " + l + " to find patterns ...\n"
            "PatternMatcher(amy[0-9], u) - perform search\n"
            "\texclude pattern: amy1; matches: amy1\n"
            "\treplacement token added: amy2, u_0\n"
            "dump patterns into map file " + m + "\n"
            "beginning search and replace operation ...\n"
            "PatternMatcher(amy[0-9], u) - perform replacement\n"
            "\tReplacementToken.replace: amy2 -> u_0\n");
  Result three = run({"-b", "-vvv"});
  EXPECT_EQ(three.out, two.out);
}

}  // namespace
