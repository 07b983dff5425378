// The lines of one group: the 1,024-character split, the comma counted,
// continuation names and their cut, the GID leading to the first line.
#include "daemons/ypbridged/maps/GroupMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/daemons/ypbridged/store/store_fixture.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Lines;

class GroupLinesTest : public nistest::DataDirTest {};

// Members of `width` characters each, numbered so they differ.
std::vector<std::string> Members(int count, size_t width) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string m = "m" + std::to_string(i);
    m += std::string(width - m.size(), 'x');
    out.push_back(m);
  }
  return out;
}

TEST_F(GroupLinesTest, PlainLines) {
  EXPECT_EQ((Lines{{"staff", "staff:x:100:alice,bob"}}),
            nis::GroupMap::groupLines("staff", 100, {"alice", "bob"}));
  EXPECT_EQ((Lines{{"staff", "staff:x:100:"}}), nis::GroupMap::groupLines("staff", 100, {}));
  EXPECT_EQ((Lines{{"big", "big:x:4294967295:a"}}),
            nis::GroupMap::groupLines("big", 4294967295u, {"a"}));
}

TEST_F(GroupLinesTest, SplitAtExactly1024) {
  // "g:x:1:" is 6 characters; 1018 more make exactly 1024.
  Lines one = nis::GroupMap::groupLines("g", 1, {std::string(1018, 'a')});
  ASSERT_EQ(1u, one.size());
  EXPECT_EQ(1024u, one[0].second.size());
  // A second member of 1 character needs a comma too: 1026, a split.
  Lines two = nis::GroupMap::groupLines("g", 1, {std::string(1017, 'a'), "b"});
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ("g_1", two[0].first);
  EXPECT_EQ("g_1:x:1:b", two[0].second);  // no comma before the first member
  EXPECT_EQ("g", two[1].first);            // the first line is added last
  EXPECT_EQ(1023u, two[1].second.size());
}

TEST_F(GroupLinesTest, ManyPartsAndNameCut) {
  Lines lines = nis::GroupMap::groupLines("bigteam", 10100, Members(300, 9));
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ("bigteam", lines.back().first);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ("bigteam_" + std::to_string(i + 1), lines[i].first);
    EXPECT_LE(lines[i].second.size(), 1024u);
  }
  configure("nisd.largegroup.name.length: 8\n");
  Lines cut = nis::GroupMap::groupLines("engineering", 5, Members(1200, 9));
  ASSERT_GT(cut.size(), 11u);
  EXPECT_EQ("engine_1", cut[0].first);
  EXPECT_EQ("engin_10", cut[9].first);
  configure("nisd.largegroup.name.length: 1\nnisd.largegroup.suffix: -\n");
  Lines whole = nis::GroupMap::groupLines("engineering", 5, Members(200, 9));
  EXPECT_EQ("engineering-1", whole[0].first);
}

TEST_F(GroupLinesTest, LongFirstMemberStandsAlone) {
  Lines lines = nis::GroupMap::groupLines("g", 7, {std::string(1100, 'z')});
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("g_1:x:7:" + std::string(1100, 'z'), lines[0].second);
  EXPECT_EQ((std::pair<std::string, std::string>{"g", "g:x:7:"}), lines[1]);
}

}  // namespace
