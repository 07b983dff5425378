// The netgroup member parser on the records of the edge cases: members in
// order, the diagnostics quoted, and no record that stops it or loops it.
#include "daemons/ypbridged/maps/NetgroupParser.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "tests/daemons/ypbridged/store/store_fixture.h"

namespace {

// Members as "(h,u,d)" and "g" words joined by blanks.
std::string Members(const std::list<nis::NetgroupEntry>& members) {
  std::string out;
  for (const nis::NetgroupEntry& m : members) {
    if (!out.empty()) out += " ";
    out += m.isHostUserDomainTuple()
               ? "(" + m.getHost() + "," + m.getUser() + "," + m.getDomain() + ")"
               : m.getGroup();
  }
  return out;
}

TEST(NetgroupParser, EdgeCases) {
  struct Case {
    const char* record;
    const char* members;
    const char* diagnostic;  // "" for none
  } cases[] = {
      {"(host1,user1,dom1) (,user2,) staff", "(host1,user1,dom1) (,user2,) staff", ""},
      {"( host1,user1,dom1)", "", "Expected more commas in '(' in netgroup N"},
      {"(host1, user1, dom1)", "(host1,user1,dom1)", ""},
      {"(h,u)", "", "Expected more commas in '(h,u' in netgroup N"},
      {"(h,u,", "", "Failed to parse '(h,u,' in netgroup N"},
      {"(h,u,d,e)", "(h,u,d,e)", "Too many commas in '(h,u,d,e)' in netgroup N"},
      {"(h,u,d x) g", "(h,u,d) g", "Missing close parenthesis in '(h,u,d' in netgroup N"},
      {"(h,u,d)g", "(h,u,d) g", "Expected a space following '(h,u,d)' in netgroup N"},
      {"(ho\\st,u,d)", "(host,u,d)", "hostname 'ho\\\\st' contains backslash in netgroup N -- removing"},
      {")", "", "Unexpected close parenthesis at offset 0 in netgroup N"},
      {"(a,b,c)) g", "(a,b,c) g", "Unexpected close parenthesis at offset 7 in netgroup N"},
      {"g) h", "g h", "Unexpected close parenthesis at offset 1 in netgroup N"},
      {"\t\n  ", "", ""},
      {"", "", ""},
      {"(-,-,-)\\ x", "(-,-,-) x", "Expected a space following '(-,-,-)' in netgroup N"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    nis::SetLogSink([&](int, const std::string& l) { lines.push_back(l); });
    std::list<nis::NetgroupEntry> members;
    nis::ParseNetgroupMembers(c.record, members, true, "N");
    nis::SetLogSink(nullptr);
    EXPECT_EQ(c.members, Members(members)) << c.record;
    if (*c.diagnostic == '\0') {
      EXPECT_TRUE(lines.empty()) << c.record << ": " << ::testing::PrintToString(lines);
    } else {
      EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), c.diagnostic))
          << c.record << ": " << ::testing::PrintToString(lines);
    }
    // Parsed for a removal: the same members, nothing logged.
    lines.clear();
    nis::SetLogSink([&](int, const std::string& l) { lines.push_back(l); });
    std::list<nis::NetgroupEntry> silent;
    nis::ParseNetgroupMembers(c.record, silent, false, "N");
    nis::SetLogSink(nullptr);
    EXPECT_EQ(c.members, Members(silent)) << c.record;
    EXPECT_TRUE(lines.empty()) << c.record;
  }
}

TEST(NetgroupParser, LongRecordEnds) {
  std::string record;
  for (int i = 0; i < 20000; ++i) record += ")(" + std::to_string(i) + ",u,d) g" + std::to_string(i) + " ";
  std::list<nis::NetgroupEntry> members;
  nis::ParseNetgroupMembers(record, members, false, "N");
  EXPECT_EQ(40000u, members.size());
}

}  // namespace
