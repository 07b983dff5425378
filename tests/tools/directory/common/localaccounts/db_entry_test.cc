// The three account line formats: what loads, what is kept for the end, and
// what renders back.
#include "tools/directory/common/localaccounts/db_entry.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using torvic::DBGroup;
using torvic::DBPasswd;
using torvic::DBShadow;

struct LineCase {
  const char* line;
  bool loads;
  bool keepEnd;
  const char* rendered;  // toString() after load
};

TEST(DBPasswd, LoadTable) {
  const LineCase cases[] = {
      {"root:x:0:0:Super-User:/:/sbin/sh", true, false, "root:x:0:0:Super-User:/:/sbin/sh"},
      {"u:x:012:  7:G, H:/h:/bin/sh", true, false, "u:x:12:7:G, H:/h:/bin/sh"},
      {"u:x:1:2:g:/h", false, false, ""},           // six fields
      {"u:x:1:2:g:/h:/bin/sh:extra", false, false, ""},  // eight
      {"+", false, true, ""},
      {"+nisuser::::::", false, true, ""},
      {"-bad:x:1", false, true, ""},
      {"", false, false, ""},
      {"# comment", false, false, ""},
      {"big:x:99999999999:-99999999999:g:/h:/s", true, false,
       "big:x:2147483647:-2147483648:g:/h:/s"},
      {"nonum:x:abc::g:/h:/s", true, false, "nonum:x:0:0:g:/h:/s"},
  };
  for (const LineCase& c : cases) {
    DBPasswd e;
    EXPECT_EQ(e.load(c.line), c.loads) << c.line;
    EXPECT_EQ(e.isKeepEnd(), c.keepEnd) << c.line;
    EXPECT_EQ(e.toString(), c.rendered) << c.line;
    if (!c.loads) {
      EXPECT_TRUE(e.isEmpty()) << c.line;
    }
  }
}

TEST(DBPasswd, NewAndClearedIds) {
  DBPasswd e;
  EXPECT_EQ(e.getUid(), 65534);
  EXPECT_EQ(e.getGid(), 65534);
  ASSERT_TRUE(e.load("a:x:5:6:g:/h:/s"));
  e.clear();
  EXPECT_EQ(e.getUid(), 0);
  EXPECT_EQ(e.getGid(), 0);
  EXPECT_TRUE(e.isEmpty());
}

TEST(DBGroup, LoadTable) {
  const LineCase cases[] = {
      {"staff::10:", true, false, "staff::10:"},
      {"staff::10:a,b", true, false, "staff::10:a,b"},
      {"staff::10:a,,b,", true, false, "staff::10:a,b"},
      {"staff::10:a:b", false, false, ""},  // five fields
      {"staff::10", false, false, ""},
      {"+", false, true, ""},
      {"-grp::1:", false, true, ""},
      {"", false, false, ""},
  };
  for (const LineCase& c : cases) {
    DBGroup e;
    EXPECT_EQ(e.load(c.line), c.loads) << c.line;
    EXPECT_EQ(e.isKeepEnd(), c.keepEnd) << c.line;
    EXPECT_EQ(e.toString(), c.rendered) << c.line;
  }
  DBGroup g;
  ASSERT_TRUE(g.load("staff::10:a,,b,"));
  EXPECT_EQ(g.members, (std::list<std::string>{"a", "b"}));
}

TEST(DBShadow, LoadTable) {
  const LineCase cases[] = {
      {"user1:NP:::::::", true, false, "user1:NP:::::::"},
      {"user1:NP:100::90:7:::", true, false, "user1:NP:100::90:7:::"},
      {"user1:$6$x:19000:0:99999:7:::0", true, false, "user1:$6$x:19000:0:99999:7:::0"},
      {"user1:NP::::::", false, false, ""},
      {"user1:NP::::::::", false, false, ""},
      {"+:::::::: ", false, true, ""},
      {"", false, false, ""},
  };
  for (const LineCase& c : cases) {
    DBShadow e;
    EXPECT_EQ(e.load(c.line), c.loads) << c.line;
    EXPECT_EQ(e.isKeepEnd(), c.keepEnd) << c.line;
    EXPECT_EQ(e.toString(), c.rendered) << c.line;
  }
  DBShadow s;
  ASSERT_TRUE(s.load("user1:NP:100::90:7:::"));
  EXPECT_TRUE(s.lastChange.present);
  EXPECT_EQ(s.lastChange.value, 100);
  EXPECT_FALSE(s.minDays.present);
  EXPECT_EQ(s.minDays.value, -1);
  EXPECT_EQ(s.maxDays.value, 90);
  EXPECT_EQ(s.warnDays.value, 7);
  EXPECT_FALSE(s.flag.present);
}

TEST(DBEntry, StreamOperators) {
  std::istringstream in("a:x:1:2:g:/h:/s\n");
  DBPasswd e;
  in >> e;
  EXPECT_EQ(e.getUsername(), "a");
  in >> e;  // nothing left: an empty line is loaded
  EXPECT_TRUE(e.isEmpty());
  ASSERT_TRUE(e.load("a:x:1:2:g:/h:/s"));
  std::ostringstream out;
  out << e;
  EXPECT_EQ(out.str(), "a:x:1:2:g:/h:/s");
}

}  // namespace
