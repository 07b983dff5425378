// The shared exit-code table: row counts, boundary codes, the result-code
// rule and lookups of codes without a row.
#include "tools/directory/common/exit_codes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

template <class Array>
size_t Rows(const Array& a) {
  return std::size(a);
}

TEST(ExitCodes, FamiliesHoldEveryRowInAscendingOrder) {
  EXPECT_EQ(Rows(ERR_COMMON::ERR_VALUE), 54u);
  EXPECT_EQ(ERR_COMMON::ERR_DESC.size(), 54u);
  EXPECT_EQ(ERR_HOSTENLIST::ERR_DESC.size(), 16u);
  EXPECT_EQ(ERR_DIRMODIFY::ERR_DESC.size(), 28u);
  EXPECT_EQ(ERR_KTMANAGE::ERR_DESC.size(), 21u);
  EXPECT_EQ(ERR_PEERBRIDGE::ERR_DESC.size(), 20u);
  EXPECT_EQ(ERR_ATTRCATALOG::ERR_DESC.size(), 2u);
  EXPECT_EQ(ERR_PROXYKEEP::ERR_DESC.size(), 9u);
  for (size_t i = 1; i < Rows(ERR_COMMON::ERR_VALUE); ++i)
    EXPECT_LT(ERR_COMMON::ERR_VALUE[i - 1].first, ERR_COMMON::ERR_VALUE[i].first);
  EXPECT_EQ(ERR_DIRMODIFY::ERR_VALUE[0].first, 156);
  EXPECT_EQ(ERR_DIRMODIFY::ERR_VALUE[27].first, 183);
}

TEST(ExitCodes, MessagesAsTheyStand) {
  EXPECT_STREQ(ERR_COMMON::ERR_DESC.at(ERR_COMMON::SUCCESS), "Success");
  EXPECT_STREQ(ERR_COMMON::ERR_DESC.at(ERR_COMMON::IO_EXCEPTION), "IO exception.");
  EXPECT_EQ(ERR_COMMON::ERR_DESC.rbegin()->first, 60);
  // The trailing blank is part of the text.
  std::string revoked = ERR_COMMON::ERR_DESC.at(static_cast<ERR_COMMON::NAME_NO>(56));
  EXPECT_EQ(revoked.back(), ' ');
  EXPECT_STREQ(ERR_HOSTENLIST::ERR_DESC.at(static_cast<ERR_HOSTENLIST::NAME_NO>(158)),
               "A stronger authentication method is required by Active Directory.Please set "
               "LDAP traffic encryption option to \"Allowed\" or \"Required\" in configuration "
               "file and try again.");
  EXPECT_STREQ(ERR_IDREPAIR::ERR_DESC.at(static_cast<ERR_IDREPAIR::NAME_NO>(160)),
               "Cannot create report because private log file %s could not be opened for "
               "reading.");
}

TEST(ExitCodes, ResultCodeRule) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Unknown error <0>"},  // the rule is for failures only
      {3, "Unknown error <3>"},
      {5, "Unknown error <5>"},
      {6, "Other misc errors"},
      {9, "Root privilege is required for the operation"},
      {37, "Unknown error <37>"},  // a common code without a row
      {60, "IO exception."},
      {155, "Unknown error <155>"},
      {158, "No credential data available"},
      {164, "Proxy authtype configuration invalid"},
      {165, "Unknown error <165>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResultCodeMessage(ERR_PROXYKEEP::ERR_DESC, c.code), c.text) << c.code;
  // The family is that of the tool reporting the code.
  EXPECT_EQ(ResultCodeMessage(ERR_KTMANAGE::ERR_DESC, 157), "Keytab name is invalid.");
  EXPECT_EQ(ResultCodeMessage(ERR_ENTRYRESYNC::ERR_DESC, 157), "Object found in cache.");
}

TEST(ExitCodes, LookupWithoutRowInsertsNothing) {
  size_t before = ERR_HOSTENLIST::ERR_DESC.size();
  EXPECT_EQ(FamilyMessage(ERR_HOSTENLIST::ERR_DESC, 161), "Unknown error <161>");
  EXPECT_EQ(FamilyMessage(ERR_COMMON::ERR_DESC, 0), "Success");
  EXPECT_EQ(ERR_HOSTENLIST::ERR_DESC.size(), before);
}

}  // namespace
