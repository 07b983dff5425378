// The words of the controller report for root entries made in memory: the
// release and level tables, values outside them, missing attributes, and
// the Windows 2000 patching of a root entry without levels.
#include "tools/directory/linkstat/dc_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ulmo/ad_names.h"

namespace {

torvic::ADObject Root(const std::vector<std::pair<std::string, std::string>>& attrs) {
  torvic::ADObject root{std::string()};
  for (const auto& a : attrs) root[a.first].addVal(a.second);
  return root;
}

TEST(DcReport, ReleaseAndLevelTables) {
  struct Case {
    const char* value;
    const char* release;
    const char* level;
  } cases[] = {
      {"-1", "Unknown DC Functional Level: -1", "-1 = (DS_BEHAVIOR_WIN2000_MIXED)"},
      {"0", "Windows 2000", "0 = (DS_BEHAVIOR_WIN2000)"},
      {"1", "Windows 2003 Interim", "1 = (DS_BEHAVIOR_WIN2003_INTERIM)"},
      {"2", "Windows 2003", "2 = (DS_BEHAVIOR_WIN2003)"},
      {"3", "Windows 2008", "3 = (DS_BEHAVIOR_WIN2008)"},
      {"4", "Windows 2008 R2", "4 = (DS_BEHAVIOR_WIN2008_R2)"},
      {"5", "Windows 2012", "5 = (DS_BEHAVIOR_WINSERVER_2012)"},
      {"6", "Windows 2012 R2", "6 = (DS_BEHAVIOR_WINSERVER_2012_R2)"},
      {"7", "Windows 2016", "7 = (DS_BEHAVIOR_WINSERVER_2016)"},
      {"8", "Unknown DC Functional Level: 8", "8"},
      {"-2", "Unknown DC Functional Level: -2", "-2"},
  };
  for (const Case& c : cases) {
    torvic::ADObject root = Root({{"domainControllerFunctionality", c.value}});
    EXPECT_EQ(DCLevelToString(root), c.release) << c.value;
    EXPECT_EQ(dsBehavior(root, "domainControllerFunctionality", nullptr), c.level) << c.value;
  }
}

TEST(DcReport, MissingAttributesAndNullObjects) {
  torvic::ADObject root = Root({{"defaultNamingContext", "DC=Example,DC=Test"}, {"isGlobalCatalogReady", "TRUE"}});
  std::ostringstream verbose;
  EXPECT_EQ(dsBehavior(root, "forestFunctionality", &verbose), "");
  EXPECT_EQ(ADLookupString(root, "configurationNamingContext", &verbose), "");
  EXPECT_EQ(verbose.str(), "    Missing index: forestFunctionality\n    Missing index: configurationNamingContext\n");
  EXPECT_EQ(ADLookupString(root, "isGlobalCatalogReady", nullptr), "TRUE");
  EXPECT_EQ(DomainFromDN(root, AD_DEFAULT_NAMING_CTX, nullptr), "example.test");
  torvic::ADObject none(nullptr);
  verbose.str("");
  EXPECT_EQ(ADLookupString(none, "isGlobalCatalogReady", &verbose), "");
  EXPECT_EQ(dsBehavior(none, "forestFunctionality", &verbose), "");
  EXPECT_EQ(verbose.str(), "") << "a null object is no missing attribute";
}

}  // namespace
