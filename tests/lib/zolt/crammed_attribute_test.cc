#include "zolt/crammed_attribute.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zolt/error_util.h"

namespace {

using zolt::CrammedAttribute;
using zolt::CrammedAttributeList;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(const CrammedAttributeList& list) {
  Pairs out;
  for (const auto& a : list) out.emplace_back(a->GetName(), a->GetValue());
  return out;
}

CrammedAttributeList ListOf(const Pairs& pairs) {
  CrammedAttributeList list;
  for (const auto& p : pairs) list.push_back(std::make_shared<CrammedAttribute>(p.first, p.second));
  return list;
}

TEST(CrammedAttributeTest, EncodeAndDecode) {
  struct Case {
    Pairs pairs;
    std::string packed;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"site", "a:b"}, {"host", "x"}}, "site:a\\:b,host:x"},
      {{{"a,b", "c"}}, "a\\,b:c"},
      {{{"back\\slash", ""}}, "back\\\\slash:"},
      {{{"", "v"}}, ":v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CrammedAttribute::Encode(ListOf(c.pairs)), c.packed);
    if (!c.pairs.empty()) {
      EXPECT_EQ(PairsOf(*CrammedAttribute::Decode(c.packed)), c.pairs);
    }
  }
}

TEST(CrammedAttributeTest, DecodeTable) {
  struct Case {
    std::string packed;
    Pairs want;
    std::string error;  // empty: decodes to `want`
  };
  const std::vector<Case> cases = {
      {"a\\:b:c", {{"a:b", "c"}}, ""},
      {"a:,b:", {{"a", ""}, {"b", ""}}, ""},
      {"x:1\\,2,y:3", {{"x", "1,2"}, {"y", "3"}}, ""},
      {"a:a,a:b", {{"a", "a"}, {"a", "b"}}, ""},
      {"a:b:c", {}, "Extra attribute value for attribute with name 'a'"},
      {"a:b,c", {}, "Missing attribute value for attribute with name 'c'"},
      {"", {}, "Missing attribute value for attribute with name ''"},
      {"a:b,", {}, "Missing attribute value for attribute with name ''"},
      {"%s:1,%n", {}, "Missing attribute value for attribute with name '%n'"},
  };
  for (const auto& c : cases) {
    try {
      auto list = CrammedAttribute::Decode(c.packed);
      EXPECT_TRUE(c.error.empty()) << c.packed;
      EXPECT_EQ(PairsOf(*list), c.want) << c.packed;
    } catch (const zolt::InvalidArgumentException& e) {
      EXPECT_EQ(e.what(), c.error) << c.packed;
      EXPECT_EQ(e.rc(), 0);
    }
  }
}

TEST(CrammedAttributeTest, SingleAttributesAndArrays) {
  auto one = CrammedAttribute::DecodeAttribute("x:1,2");
  EXPECT_EQ(one->GetName(), "x");
  EXPECT_EQ(one->GetValue(), "1,2");
  EXPECT_EQ(one->ToString(), "x:1,2");
  EXPECT_THROW(CrammedAttribute::DecodeAttribute("x"), zolt::InvalidArgumentException);
  EXPECT_THROW(CrammedAttribute::DecodeAttribute("x:1:2"), zolt::InvalidArgumentException);

  const char* values[] = {"Version:Quorvane.Brisca.Installation.1", "InstallationId:a,b",
                          "Site:s\\:t", nullptr};
  auto list = CrammedAttribute::DecodeAttributes(values);
  EXPECT_EQ(PairsOf(*list), (Pairs{{"Version", "Quorvane.Brisca.Installation.1"},
                                   {"InstallationId", "a,b"},
                                   {"Site", "s:t"}}));
  EXPECT_EQ(list->ToString(), "(Version:Quorvane.Brisca.Installation.1,InstallationId:a,b,Site:s:t)");
  const char* none[] = {nullptr};
  EXPECT_TRUE(CrammedAttribute::DecodeAttributes(none)->empty());
  EXPECT_TRUE(CrammedAttribute::DecodeAttributes(nullptr)->empty());
}

TEST(CrammedAttributeTest, GetValue) {
  CrammedAttributeList list = ListOf({{"a", "first"}, {"A", "upper"}, {"a", "second"}});
  EXPECT_EQ(list.GetValue("a"), "first");
  EXPECT_EQ(list.GetValue("A"), "upper");
  EXPECT_EQ(list.GetValue("b"), "");
  EXPECT_EQ(CrammedAttributeList().ToString(), "()");
}

}  // namespace
