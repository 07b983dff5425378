#include "ulmo/torvic_constants.h"

#include <gtest/gtest.h>

const std::string* OtherModuleTrueStr();

namespace {

TEST(TorvicConstants, EachModuleHoldsItsOwnEqualCopy) {
  EXPECT_NE(&torvic::TRUE_STR, OtherModuleTrueStr());
  EXPECT_EQ(torvic::TRUE_STR, *OtherModuleTrueStr());
  EXPECT_EQ("TRUE", torvic::TRUE_STR);
  EXPECT_EQ("FALSE", torvic::FALSE_STR);
}

TEST(TorvicConstants, Values) {
  EXPECT_TRUE(torvic::NULL_GUID.isNull());
  EXPECT_TRUE(torvic::NULL_SID.isNull());
  EXPECT_TRUE(torvic::NULL_OID.empty());
  EXPECT_EQ("ffff0000ffff0000ffffb7a0cacbe440", torvic::QHN_CACHE_VERSION.toString());
  EXPECT_EQ("ffff0000ffff0000ffffb7aecacbe440", torvic::QHN_ENCRYPTED_CACHE_VERSION.toString());
  EXPECT_EQ("ffff0000ffff0000ffff0d1c7102a513", torvic::QHN_STRING_DICTIONARY.toString());
  EXPECT_NE(torvic::QHN_CACHE_VERSION, torvic::QHN_ENCRYPTED_CACHE_VERSION);
  EXPECT_EQ("**delvals.", torvic::GP::GP_COMMAND::DelVals);
  EXPECT_EQ("ostrel.map", torvic::GP::OSTREL_MAP_FILE);
  EXPECT_EQ("SmbServerException", torvic::SMBSERVER_EXCEPTION);
  EXPECT_EQ("PagingInterrupted", TORVIC_PAGE_INTERRUPTED);
  EXPECT_EQ(6u, torvic::gCurlAuthMethodMap.size());
  EXPECT_EQ(-17, torvic::gCurlAuthMethodMap.at("anyauth"));
  EXPECT_EQ(4, torvic::gCurlAuthMethodMap.at("negotiate"));
  EXPECT_EQ(0, torvic::gCurlAuthMethodMap.at(""));
}

}  // namespace
