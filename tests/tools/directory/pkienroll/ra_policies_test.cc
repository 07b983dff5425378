// RA application policy texts: complete triples of the two accepted types
// load; a wrong format, a short last triple or another type fail.
#include <string>

#include <gtest/gtest.h>

#include "ra_policies.h"

namespace {

struct PolicyCase {
  const char* label;
  int format;
  const char* text;
  bool ok;
  const char* kept;  // "name=type:value;..." of the maps afterwards
};

std::string Dump(const RaApplicationPolicies& p) {
  std::string s;
  for (const auto& v : p.values) s += v.first + "=" + p.types.at(v.first) + ":" + v.second + ";";
  EXPECT_EQ(p.values.size(), p.types.size());
  return s;
}

class RaPolicies : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(RaPolicies, Loads) {
  const PolicyCase& c = GetParam();
  RaApplicationPolicies p;
  EXPECT_EQ(p.load(c.format, c.text), c.ok);
  EXPECT_EQ(Dump(p), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RaPolicies,
    ::testing::Values(
        PolicyCase{"TwoTriples", 2,
                   "msPKI-Asymmetric-Algorithm`PZPWSTR`RSA`msPKI-Hash-Algorithm`PZPWSTR`SHA256", true,
                   "msPKI-Asymmetric-Algorithm=PZPWSTR:RSA;msPKI-Hash-Algorithm=PZPWSTR:SHA256;"},
        PolicyCase{"FormatThree", 3, "msPKI-Hash-Algorithm`PZPWSTR`SHA256", false, ""},
        PolicyCase{"LastTripleLacksValue", 2, "a`DWORD`1`b`PZPWSTR", false, "a=DWORD:1;"},
        PolicyCase{"LastTripleLacksType", 2, "a`DWORD`1`b", false, "a=DWORD:1;"},
        PolicyCase{"OtherType", 2, "a`REG_SZ`x", false, ""},
        PolicyCase{"DwordNotANumber", 2, "msPKI-Key-Usage`DWORD`lots", true,
                   "msPKI-Key-Usage=DWORD:lots;"},
        PolicyCase{"NameSeenTwiceKeepsLast", 2, "a`DWORD`1`a`PZPWSTR`two", true, "a=PZPWSTR:two;"},
        PolicyCase{"TrailingBackquote", 2, "a`DWORD`1`", false, "a=DWORD:1;"},
        PolicyCase{"EmptyValueField", 2, "a`PZPWSTR`", true, "a=PZPWSTR:;"}),
    [](const ::testing::TestParamInfo<PolicyCase>& i) { return std::string(i.param.label); });

}  // namespace
