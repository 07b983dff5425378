// Parsing registry-policy files and security templates into a policy set,
// with the malformed inputs a policy object on SYSVOL may hold.
#include "daemons/idlinkd/gp/policy_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/policy_util.h"
#include "harness/tempdir.h"
#include "tests/daemons/idlinkd/gp/gp_fixtures.h"
#include "ulmo/torvic_exception.h"

namespace {

using gptest::Le32;
using gptest::Record;
using gptest::Sz;
using gptest::U16;
using torvic::GP::PolicyPath;
using torvic::GP::PolicySet;

const std::string kHeader = std::string("PReg") + Le32(1);

// The set's report after parsing `content` as one file of policy "gpo".
std::string ParseReport(const std::string& content) {
  harness::TempDir dir;
  const std::string file = dir.write("policy", content);
  PolicySet set;
  set.parse(PolicyPath("gpo", file));
  std::ostringstream os;
  os << set;
  return os.str();
}

TEST(PolicySetParse, RegistryPolicyRecords) {
  struct Case {
    const char* what;
    std::string body;
    std::string report;
  } cases[] = {
      {"no records", "", "\n"},
      {"two records",
       Record("Software\\Policies\\X", "Name", 1, Sz("abc")) +
           Record("Software\\Policies\\X", "Rate", 4, Le32(90)),
       "[software/policies/x]\ngpo:Name;1;3;abc\ngpo:Rate;4;4;0000000090\n\n"},
      {"size without ';' ends the file, earlier records stay",
       Record("k", "first", 1, Sz("a")) +
           // The ';' after the size field of "second" made "xx".
           Record("k", "second", 1, Sz("b")).replace(U16("[k;second;").size() + 4 + 4 + 2 + 4,
                                                     2, "xx") +
           Record("k", "third", 1, Sz("c")),
       "[k]\ngpo:first;1;1;a\n\n"},
      {"file ending inside the delimiter after the size",
       // The record stops after the first byte of the ';' behind its size.
       Record("k", "first", 1, Sz("a")) + Record("k", "cut", 4, "").substr(0, 29),
       "[k]\ngpo:cut;4;0;0000000000\ngpo:first;1;1;a\n\n"},
      {"data shorter than its size keeps the size",
       Record("k", "d", 4, Le32(5)).substr(0, Record("k", "d", 4, Le32(5)).size() - 4),
       "[k]\ngpo:d;4;4;0000000005\n\n"},
      {"an odd last byte is ignored", Record("k", "v", 1, Sz("x")) + "Z",
       "[k]\ngpo:v;1;1;x\n\n"},
      {"U+013B does not delimit",
       Record("k\xbb" "b", "n\xbb", 1, Sz("x")).replace(U16("[k").size(), 2, "\x3b\x01"),
       "[k\xc4\xbb" "b]\ngpo:n\xc2\xbb;1;1;x\n\n"},
      {"type 11 is generic", Record("k", "g", 11, "\x01\x02"), "[k]\ngpo:g;11;4;0102\n\n"},
      {"key without delimiter gives nothing", U16("[") + U16("key"), "\n"},
      {"type field without delimiter gives nothing",
       U16("[") + U16("k") + std::string(2, '\0') + U16(";") + U16("n") + std::string(2, '\0') +
           U16(";") + "\x01\x00\x00",
       "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.report, ParseReport(kHeader + c.body)) << c.what;
}

TEST(PolicySetParse, FilesTooShortOrMissingThrow) {
  harness::TempDir dir;
  const std::string shortFile = dir.write("short", "PReg");
  const std::string missing = dir.sub("missing");
  for (const std::string& file : {shortFile, missing}) {
    PolicySet set;
    try {
      set.parse(PolicyPath("gpo", file));
      FAIL() << file;
    } catch (const torvic::IOException& e) {
      EXPECT_EQ("error reading " + file, std::string(e.what()));
    }
  }
}

TEST(PolicySetParse, SecurityTemplates) {
  const std::string bom = "\xff\xfe";
  struct Case {
    const char* what;
    std::string text;
    std::string report;
  } cases[] = {
      {"sections and registry values",
       "[Unicode]\r\nUnicode=yes\r\n[System Access]\r\nMinimumPasswordAge = 1\r\n"
       "[Registry Values]\r\nMACHINE\\Software\\X\\Val=4,1\r\n"
       "MACHINE\\Software\\X\\Text = 1, \"hi\" \r\n",
       "[secedit/system access]\ngpo:MinimumPasswordAge;1;1;1\n"
       "[secedit/unicode]\ngpo:Unicode;1;3;yes\n"
       "[software/x]\ngpo:Text;1;4;\"hi\"\ngpo:Val;4;4;0000000001\n\n"},
      {"header without ']' ends the file",
       "[A]\na=1\n[B\nb=2\n", "[secedit/a]\ngpo:a;1;1;1\n\n"},
      {"a line of three pieces is skipped", "[A]\na=b=c\nd=e\n", "[secedit/a]\ngpo:d;1;1;e\n\n"},
      {"two equals signs in a row make two pieces", "[A]\na==b\n",
       "[secedit/a]\ngpo:a;1;1;b\n\n"},
      {"a value before any section", "x=y\n", "[secedit]\ngpo:x;1;1;y\n\n"},
      {"registry value without ',' ends the file",
       "[Registry Values]\nM\\K\\A=1,x\nM\\K\\B=1\nM\\K\\C=1,z\n", "[k]\ngpo:A;1;1;x\n\n"},
      {"registry value of one component", "[Registry Values]\nVal=1,x\n",
       "[]\ngpo:Val;1;1;x\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.report, ParseReport(bom + U16(c.text))) << c.what;
    EXPECT_EQ(c.report, ParseReport(U16(c.text))) << c.what << " (no byte-order mark)";
  }
}

TEST(PolicySetParse, EmptyTemplateStreamGivesNothing) {
  std::istringstream empty;
  PolicySet set;
  set.parseSec(PolicyPath("gpo", "x"), empty);
  EXPECT_TRUE(set.values().categories().empty());
}

TEST(PolicySetParse, OversizedTemplateGivesNothing) {
  std::string big = U16("[A]\na=1\n");
  big.resize(20u * 1024 * 1024, 'x');
  EXPECT_EQ("\n", ParseReport(big));
}

TEST(PolicyUtil, ReadFileStopsAtTheLimit) {
  std::string text(torvic::GP::READ_FILE_LIMIT, 'a');
  std::istringstream exact(text);
  EXPECT_EQ(text.size(), torvic::GP::readFile(exact).size());
  std::istringstream over(text + "b");
  EXPECT_THROW(torvic::GP::readFile(over), torvic::IOException);
  std::istringstream failed;
  failed.setstate(std::ios::failbit);
  EXPECT_THROW(torvic::GP::readFile(failed), torvic::IOException);
  std::istringstream withNul(std::string("a\0b", 3));
  EXPECT_EQ(std::string("a\0b", 3), torvic::GP::readFile(withNul));
}

TEST(PolicyUtil, TextHelpers) {
  struct Case {
    std::string text, delimiters;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", "=", {}},
      {"===", "=", {}},
      {"=a==b=", "=", {"a", "b"}},
      {"[x][y]", "[]", {"x", "y"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out{"kept"};
    torvic::GP::Tokenize(c.text, out, c.delimiters);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(expected, out) << c.text;
  }
  std::string s = " \r\ta b\t \r ";
  EXPECT_EQ("\ta b\t", torvic::GP::strip(s));
  std::string blank = " \r ";
  EXPECT_EQ("", torvic::GP::strip(blank));
  EXPECT_EQ(4u, torvic::GP::nocaseFind("abc DEF", "def"));
  EXPECT_EQ(std::string::npos, torvic::GP::nocaseFind("abc", "x"));
  EXPECT_EQ(0, torvic::GP::nocaseCompare("xxHELLO", 2, 5, "hello"));
  EXPECT_GT(0, torvic::GP::nocaseCompare("abc", 0, 3, "abd"));
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(torvic::GP::IsPlainComponent(bad));
  EXPECT_FALSE(torvic::GP::IsPlainComponent(std::string("a\0b", 3)));
  EXPECT_TRUE(torvic::GP::IsPlainComponent("alice"));
}

TEST(PolicySetWrite, ReportReplacedOrAppended) {
  harness::TempDir dir;
  PolicySet set;
  set.values().add(gptest::Value("k", "v", 17, "x"));
  set.writePolicyReport(dir.path(), true);
  EXPECT_EQ("[k]\ngpo:v;1;1;x\n\n\n", harness::ReadFile(dir.sub("gp.report")));
  dir.write("gp.report", "name: host\n\n");
  set.writePolicyReport(dir.path(), false);
  EXPECT_EQ("name: host\n\n[k]\ngpo:v;1;1;x\n\n\n", harness::ReadFile(dir.sub("gp.report")));
  set.writePolicyReport(dir.sub("missing"), true);  // silently nothing
  struct stat st;
  EXPECT_NE(0, stat(dir.sub("missing").c_str(), &st));
}

TEST(PolicySetWrite, WritePolicyRenamesFilesNotRewritten) {
  harness::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.sub("gone").c_str(), 0755));
  const std::string old = dir.write("gone/Registry.pol", "a;1;1;b\n");
  PolicySet set;
  set.values().add(gptest::Value("kept", "v", 17, "x"));
  set.addOldFile(torvic::Path(old));
  set.writePolicy(dir.path());
  EXPECT_EQ("a;1;1;b\n", harness::ReadFile(dir.sub("gone/Previous.pol")));
  struct stat st;
  EXPECT_NE(0, stat(old.c_str(), &st));
  EXPECT_EQ("v;1;1;x\n", harness::ReadFile(dir.sub("kept/Registry.pol")));
  set.clear();
  std::ostringstream os;
  os << set;
  EXPECT_EQ("\n", os.str());
}

TEST(PolicySetHeader, Prints) {
  torvic::GP::Header h;
  memcpy(h.signature, "PReg", 4);
  h.version = 1;
  std::ostringstream os;
  os << h << 10;
  EXPECT_EQ("PReg\n0x1\n10", os.str());
}

}  // namespace
