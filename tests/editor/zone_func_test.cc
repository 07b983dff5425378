// What the zone commands decide without a directory: the domain id map
// check, UNIX ids derived from SIDs, the strict numeric field values, the
// current-object accessors and the command table as LoadFuncs registers it.
#include "zone_func.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "command_support.h"
#include "context.h"
#include "funcs.h"
#include "obj_func.h"
#include "selection.h"
#include "tcl/tcl_binding.h"
#include "ulmo/torvic_exception.h"

namespace {

// The message of what `run` throws, "" when it returns.
template <typename F>
std::string Refusal(F run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(DomainIdMap, Entries) {
  struct {
    const char* map;
    const char* refusal;
  } cases[] = {
      {"a=0", ""},
      {"a=511", ""},
      {"a=1,b=2,c=3", ""},
      {"a=512", "Wrong domain id entry: a=512"},
      {"a=99999999999999999999", "Wrong domain id entry: a=99999999999999999999"},
      {"a=-1", "Wrong domain id entry: a=-1"},
      {"a=+1", "Wrong domain id entry: a=+1"},
      {"=1", "Wrong domain id entry: =1"},
      {"a=", "Wrong domain id entry: a="},
      {"a", "Wrong domain id entry: a"},
      {"a=1,", "Wrong domain id entry: "},
      {"a=1,b=1", "Duplicate domain id entry: b=1"},
      {"a=1,a=2", "Duplicate domain id entry: a=2"},
      // The map is used with names in lower case and ids as numbers, so
      // these would give two domains one range of UNIX ids.
      {"a=1,A=2", "Duplicate domain id entry: A=2"},
      {"a=7,b=07", "Duplicate domain id entry: b=07"},
      {"x.test=1,y.test=001", "Duplicate domain id entry: y.test=001"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.refusal, Refusal([&] { CheckDomainIdMap(c.map); })) << c.map;
}

TEST(UidFromSid, DomainAboveRid) {
  struct {
    const char* sid;
    int domainId;  // -1: from the SID
    const char* uid;
  } cases[] = {
      {"S-1-5-21-1-2-3-1105", -1, "25166929"},
      {"S-1-5-21-1-2-511-1", -1, "4286578689"},
      // Only nine bits of the domain part and 23 of the RID count.
      {"S-1-5-21-1-2-515-8389713", -1, "25166929"},
      {"S-1-5-21-1-2-3-1105", 7, "58721361"},
      {"S-1-5-21-1-2-3-1105", 0, "1105"},
  };
  for (const auto& c : cases) {
    std::string got = c.domainId < 0 ? GenerateUidFromSid(c.sid) : GenerateUidFromSidAndDomainID(c.sid, c.domainId);
    EXPECT_EQ(c.uid, got) << c.sid << " " << c.domainId;
  }
  EXPECT_THROW(GenerateUidFromSid("S-x"), torvic::BadDataException);
}

TEST(StrictNumbers, DecimalOctalAnd64Bit) {
  const std::string bad32 = "Invalid value for field \"f\": must be a decimal number of at most 32 bits";
  struct {
    const char* text;
    uint32_t value;
    bool ok;
  } dec[] = {{"0", 0, true},         {"30001", 30001, true}, {"4294967295", 4294967295u, true},
             {"4294967296", 0, false}, {"", 0, false},       {"12x", 0, false},
             {" 1", 0, false},       {"-1", 0, false},       {"+1", 0, false},
             {"0x10", 0, false}};
  for (const auto& c : dec) {
    if (c.ok) {
      EXPECT_EQ(c.value, ParseDecimal32(c.text, "f")) << c.text;
    } else {
      try {
        ParseDecimal32(c.text, "f");
        ADD_FAILURE() << c.text;
      } catch (const torvic::BadDataException& e) {
        EXPECT_EQ(bad32, e.what()) << c.text;
        EXPECT_EQ(2, e.rc()) << c.text;
      }
    }
  }
  EXPECT_EQ(022u, ParseOctal32("022", "umask"));
  EXPECT_EQ(0u, ParseOctal32("0", "umask"));
  EXPECT_THROW(ParseOctal32("08", "umask"), torvic::BadDataException);
  EXPECT_THROW(ParseOctal32("", "umask"), torvic::BadDataException);
  EXPECT_EQ(4102444800LL, ParseDecimal64("4102444800", "to"));
  EXPECT_EQ(-5LL, ParseDecimal64("-5", "from"));
  EXPECT_THROW(ParseDecimal64("9223372036854775808", "to"), torvic::BadDataException);
  EXPECT_THROW(ParseDecimal64("1y", "to"), torvic::BadDataException);
  EXPECT_THROW(ParseDecimal64("-", "to"), torvic::BadDataException);
}

TEST(RenameObject, RdnPrefixEndsAtTheFirstUnescapedEquals) {
  struct {
    const char* dn;
    const char* prefix;
  } cases[] = {{"CN=a,DC=x", "CN="},         {"OU=tmp,DC=x", "OU="},
               {"C=de,DC=x", "C="},          {"uid=bob,DC=x", "uid="},
               {"msDS-x=1,DC=x", "msDS-x="}, {"a\\=b=c,DC=x", "a\\=b="},
               {"a\\\\=b,DC=x", "a\\\\="},
               {"nothing", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.prefix, RdnPrefix(c.dn)) << c.dn;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    gContextTab = &tab;
    GetContext()->interp = &interp;
    gHelpTexts.clear();
    LoadFuncs();
  }
  void TearDown() override { gContextTab = nullptr; }
  Tcl::interpreter interp;
  ContextTab tab;
};

TEST_F(Registry, NamesAndAbbreviationsAreDistinctAndBound) {
  std::set<std::string> words;
  for (const auto& h : gHelpTexts) {
    EXPECT_TRUE(words.insert(h.first).second) << h.first;
    if (!h.second.abbrev.empty()) {
      EXPECT_TRUE(words.insert(h.second.abbrev).second) << h.second.abbrev;
    }
  }
  words.insert("getzc");
  for (const std::string& w : words) {
    Tcl::object n = interp.eval("llength [info commands " + w + "]");
    EXPECT_EQ("1", n.get<std::string>(interp)) << w;
  }
}

TEST_F(Registry, NoZoneNoObject) {
  struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"get_zone_field type", "Must set current zone"},
      {"save_zone", "Must set current zone"},
      {"list_zone_users", "Must set current zone"},
      {"new_zone_group g@example.test", "Must set current zone"},
      {"list_nis_maps", "Must set current zone"},
      {"get_nis_map_field dn", "Must set current map"},
      {"get_zone_user_field uid", "Must set current zone user"},
      {"set_zone_group_field gid 1", "Must set current zone group"},
      {"gzcf cpus", "Must set current computer"},
      {"manage_pj on", "Wrong argument. <-on|-off>"},
      {"sid_to_uid -domainidmap S-1-5-21-1-2-3-4", "Must set current zone"},
      {"select_zone", "wrong # args: should be [-nc] <path>"},
      {"help", "wrong # args: should be command_pattern"},
      {"sid_to_uid", "wrong # args: should be [-domainidmap] <sid>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.message, Refusal([&] { interp.eval(c.script); })) << c.script;
}

TEST(Selection, ClearZoneForgetsEverySelection) {
  ContextTab tab;
  gContextTab = &tab;
  Context* c = GetContext();
  c->zoneUser = std::make_shared<NssZoneUser>();
  c->localUser = std::make_shared<NssLocalUser>();
  c->zoneGroup = std::make_shared<NssGroup>();
  c->localGroup = std::make_shared<NssGroup>(LocalGroupType);
  c->zoneComputer = std::make_shared<ZoneComputer>();
  c->nisMap = std::make_shared<NisMap>();
  EXPECT_EQ(c->nisMap, GetCurrentNisMap());
  ClearZone();
  EXPECT_FALSE(c->zoneUser || c->localUser || c->zoneGroup || c->localGroup || c->zoneComputer || c->nisMap);
  EXPECT_EQ("Must set current local user", Refusal([] { GetCurrentNssLocalUser(); }));
  EXPECT_EQ("Must set current local group", Refusal([] { GetCurrentLocalGroup(); }));
  EXPECT_EQ("Must set current zone", Refusal([] { TestCurrentZone<IZone>(); }));
  gContextTab = nullptr;
}

}  // namespace
