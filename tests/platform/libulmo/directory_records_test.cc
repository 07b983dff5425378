// The host's records in the directory as values: the DC and connector items
// of its computer object and the stored text of the alternative UPN suffixes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/libulmo/computer_info.h"
#include "platform/libulmo/ldap/alt_upn.h"

namespace {

typedef std::vector<std::string> V;

TEST(ComputerInfo, MergesItemsAndKeepsOtherValues) {
  const std::string dc = "dc1.example.test", dc2 = "dc2.example.test", cc = "cc:443", none;
  struct Case {
    V current;
    const std::string* dc;
    const std::string* connector;
    bool changed;
    V next;
  } cases[] = {
      {{}, &dc, &cc, true, {"ostrel.dc=dc1.example.test", "ostrel.connector=cc:443"}},
      {{"10.0.0.1"}, &dc, nullptr, true, {"10.0.0.1", "ostrel.dc=dc1.example.test"}},
      // The same items in another order: nothing to write.
      {{"ostrel.connector=cc:443", "ostrel.dc=dc1.example.test"}, &dc, &cc, false, {}},
      {{"ostrel.dc=dc1.example.test", "x"}, &dc2, nullptr, true, {"x", "ostrel.dc=dc2.example.test"}},
      // Empty removes, null leaves; duplicates of an item collapse.
      {{"ostrel.dc=a", "ostrel.connector=b", "ostrel.dc=c"}, nullptr, &none, true,
       {"ostrel.dc=a", "ostrel.dc=c"}},
      {{"ostrel.dc=a", "ostrel.dc=c"}, &dc, nullptr, true, {"ostrel.dc=dc1.example.test"}},
      {{"ostrel.dcx=a"}, &none, &none, false, {}},
      {{}, nullptr, nullptr, false, {}},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    V next = {"untouched"};
    EXPECT_EQ(cases[i].changed,
              torvic::MergeComputerInfo(cases[i].current, cases[i].dc, cases[i].connector, &next))
        << i;
    EXPECT_EQ(cases[i].changed ? cases[i].next : V{"untouched"}, next) << i;
  }
  EXPECT_EQ("cc:443", torvic::ComputerInfoItem({"x", "ostrel.connector=cc:443"}, "connector"));
  EXPECT_EQ("", torvic::ComputerInfoItem({"ostrel.dcx=a"}, "dc"));
}

TEST(AltUpn, SettingTextKeepsWholeSuffixesWithinTheLimit) {
  EXPECT_EQ("", torvic::AltUpnSettingText({}, 1024));
  EXPECT_EQ("a.example b.example", torvic::AltUpnSettingText({"a.example", "b.example"}, 1024));
  EXPECT_EQ("a.example b.example", torvic::AltUpnSettingText({"a.example", "b.example"}, 19));
  EXPECT_EQ("a.example", torvic::AltUpnSettingText({"a.example", "b.example"}, 18));
  EXPECT_EQ("", torvic::AltUpnSettingText({"a.example"}, 8));
}

}  // namespace
