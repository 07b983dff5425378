#include "ulmo/ad_object.h"

#include <gtest/gtest.h>

#include <ctype.h>

#include <set>
#include <string>
#include <vector>

#include "ulmo/torvic_dn.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::ADAttribute;
using torvic::ADObject;
using torvic::ADObjectList;
using torvic::Guid;
using torvic::SID;

class GoFast : public ::testing::Test {
 protected:
  void TearDown() override { GOFAST1 = 0; }
};

TEST_F(GoFast, DefaultObjectIsNullButValid) {
  ADObject o;
  EXPECT_TRUE(o.isNull());
  EXPECT_TRUE(!o);
  EXPECT_NO_THROW(o.isValid());
  EXPECT_TRUE(o.guid().isNull());
  EXPECT_EQ(0u, o.size());
  EXPECT_TRUE(o != nullptr);
}

TEST_F(GoFast, HandleWithoutImplementationThrowsNullAdobject) {
  ADObject o(static_cast<torvic::ADObjectImpl*>(nullptr));
  EXPECT_TRUE(o.isNull());
  EXPECT_FALSE(o != nullptr);
  try {
    o.guid();
    FAIL();
  } catch (const torvic::SystemException& e) {
    EXPECT_STREQ("Null adobject", e.what());
    EXPECT_EQ(0, e.rc());
    EXPECT_STREQ("SystemException", e.className());
  }
  EXPECT_THROW(o.size(), torvic::SystemException);
  EXPECT_THROW(o.begin(), torvic::SystemException);
}

TEST_F(GoFast, GettersGiveDefaultsOnBothPaths) {
  for (int fast : {0, 1}) {
    GOFAST1 = fast;
    ADObject o;
    EXPECT_EQ(5, o.getInt("uidNumber", 5));
    o["uidNumber"];  // present without values
    EXPECT_EQ(5, o.getInt("uidNumber", 5)) << fast;
    EXPECT_EQ(7u, o.getUInt("uidNumber", 7u));
    EXPECT_EQ("d", o.getString("uidNumber", "d"));
    o["uidNumber"] = 1234;
    EXPECT_EQ(1234, o.getInt("UIDNUMBER", 5));
    EXPECT_EQ("1234", o.getString("uidnumber", "d"));
    EXPECT_TRUE(o.getBool("missing", true));
    o["flag"] = true;
    EXPECT_TRUE(o.getBool("flag", false));
    o["big"] = Int64(1LL << 40);
    EXPECT_EQ(1LL << 40, o.getInt64("big", Int64()).toLongLong());
    EXPECT_EQ(2u, o.attributeExists("missing", false) ? 0u : 2u);
  }
}

TEST_F(GoFast, InvalidNSSEntries) {
  ADObject null(static_cast<torvic::ADObjectImpl*>(nullptr));
  EXPECT_TRUE(null.isInvalidNSSEntry());
  ADObject empty;
  EXPECT_TRUE(empty.isInvalidNSSEntry());
  ADObject negative;
  negative[TORVIC_NONEXIST] = true;
  EXPECT_TRUE(negative.isNegative());
  EXPECT_TRUE(negative.isInvalidNSSEntry());
  ADObject barred;
  barred[AD_CN] = "bob";
  barred[TORVIC_NSSENTRY_INVALID] = true;
  EXPECT_TRUE(barred.isInvalidNSSEntry());
  ADObject deleted;
  deleted[AD_CN] = "\x01" "bob";
  EXPECT_TRUE(deleted.isDeletedNSSEntry());
  EXPECT_TRUE(deleted.isInvalidNSSEntry());
  ADObject ok;
  ok[AD_CN] = "bob";
  EXPECT_FALSE(ok.isDeletedNSSEntry());
  EXPECT_FALSE(ok.isInvalidNSSEntry());
  ADObject fake;
  fake[TORVIC_IS_FAKEOBJECT] = true;
  EXPECT_TRUE(fake.isFake());
}

TEST_F(GoFast, HandlesShareAndDnIsPlain) {
  ADObject a("<GUID=0123456789abcdef0123456789abcdef>;<SID=0105>;CN=bob,DC=example,DC=test");
  EXPECT_EQ("CN=bob,DC=example,DC=test", a.dn());
  ADObject b = a;
  b["mail"] = "bob@example.test";
  EXPECT_EQ("bob@example.test", a.getString("mail", ""));
  EXPECT_EQ("DC=x", torvic::DN::dnFromExtendedDN("DC=x"));
}

// Names of mixed case are found whatever case the caller writes, and are
// walked in the byte order of their names: upper case before lower.
TEST_F(GoFast, AttributesAreWalkedInTheByteOrderOfTheirNames) {
  struct Case {
    std::vector<std::string> added;  // in this order
    std::vector<std::string> walked;
  } cases[] = {
      {{"userPrincipalName", "uSNChanged"}, {"uSNChanged", "userPrincipalName"}},
      {{"cn", "CN2", "bB", "Ba", "_GUID", "objectSid", "objectGUID"},
       {"Ba", "CN2", "_GUID", "bB", "cn", "objectGUID", "objectSid"}},
      {{"a", "A", "ab", "aB"}, {"a", "ab"}},  // one attribute per name whatever its case
      {{"x-Y", "x-y", "x-"}, {"x-", "x-Y"}},
  };
  for (const Case& c : cases) {
    ADObject o;
    for (const std::string& n : c.added) o[n].addVal(n);
    std::vector<std::string> walked;
    for (const auto& kv : o) walked.push_back(kv.second.name());
    EXPECT_EQ(c.walked, walked);
    for (const std::string& n : c.added) {
      std::string flipped = n;
      for (char& ch : flipped) ch = isupper(static_cast<unsigned char>(ch)) ? tolower(ch) : toupper(ch);
      EXPECT_TRUE(o.attributeExists(flipped, true)) << flipped;
    }
    // A copy of the implementation, the serialised form and an attribute
    // list walk the same way.
    ADObject copy(new torvic::ADObjectImpl(*o.impl()));
    ADObject back = ADObject::fromSerialized(o.serialize());
    ADObject listed;
    torvic::ADObjectImpl::Attributes attrs;
    for (const auto& kv : o) attrs[kv.first] = kv.second;
    listed.copy(attrs);
    for (ADObject* other : {&copy, &back, &listed}) {
      std::vector<std::string> names;
      for (const auto& kv : *other) names.push_back(kv.second.name());
      EXPECT_EQ(c.walked, names);
    }
  }
  ADObject o;
  o["userPrincipalName"] = "u";
  o["uSNChanged"] = "1";
  o["Zeta"] = "z";
  o.erase("USNCHANGED");
  std::vector<std::string> left;
  for (ADObject::const_iterator it = o.begin(); it != o.end(); ++it) left.push_back(it->second.name());
  EXPECT_EQ((std::vector<std::string>{"Zeta", "userPrincipalName"}), left);
  EXPECT_EQ(2u, o.size());
}

TEST(DnText, IsDn) {
  const struct {
    const char* text;
    bool dn;
  } cases[] = {
      {"CN=alice,CN=Users,DC=example,DC=test", true}, {"cn=x", true},
      {"CN=a, DC=b", true},                           {"", false},
      {"alice", false},                               {"CN=", false},
      {"=x", false},                                  {"CN=a,,DC=b", false},
      {"C N=a", false},                               {"CN=a,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dn, torvic::DN::isDN(c.text)) << c.text;
}

TEST_F(GoFast, SerialisedFormRoundTripsAndIsChecked) {
  ADObject a("CN=bob,DC=example,DC=test");
  a.setGuid(Guid("0123456789abcdef0123456789abcdef"));
  a.setSid(SID::fromMSString("S-1-5-21-1-2-3-1104"));
  a["memberOf"].addVal("CN=g1");
  a["memberOf"].addVal("CN=g2");
  std::string data = a.serialize();
  ADObject b = ADObject::fromSerialized(data);
  EXPECT_FALSE(b.isNull());
  EXPECT_EQ(a.guid(), b.guid());
  EXPECT_EQ("S-1-5-21-1-2-3-1104", b.sid().toMSString());
  EXPECT_EQ(2u, b["memberof"].size());
  EXPECT_EQ("memberOf", b["memberof"].name());
  EXPECT_EQ(a.dn(), b.dn());
  for (size_t cut : {size_t{0}, size_t{3}, size_t{20}, data.size() - 1}) {
    ADObject bad = ADObject::fromSerialized(data.substr(0, cut));
    EXPECT_THROW(bad.size(), torvic::BadDataException) << cut;
  }
  ADObject trailing = ADObject::fromSerialized(data + "x");
  EXPECT_THROW(trailing.size(), torvic::BadDataException);
}

TEST_F(GoFast, UnixTimeForms) {
  ADObject o;
  o["whenChanged"] = "20240102030405.0Z";
  o["pwdLastSet"] = "133485408000000000";  // 2024-01-01 00:00:00 UTC
  o["accountExpires"] = "9223372036854775807";
  o["zero"] = "0";
  EXPECT_EQ(1704164645, o.getUnixTime("whenChanged", -1));
  EXPECT_EQ(1704067200, o.getUnixTime("pwdLastSet", -1));
  EXPECT_EQ(-1, o.getUnixTime("accountExpires", -1));
  EXPECT_EQ(-1, o.getUnixTime("zero", -1));
  EXPECT_EQ(-1, o.getUnixTime("missing", -1));
}

TEST(ADObject, AcquiredAtTheClocksTimeWhenMade) {
  zolt::SetClock([] { return time_t{1700000000}; });
  ADObject o("CN=alice,DC=example,DC=test");
  zolt::SetClock(nullptr);
  EXPECT_EQ(1700000000, o.getAcquired());
}

TEST(ADAttribute, ValueOperations) {
  ADAttribute a("objectClass");
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(0, a.truncated());
  a.addVal("top");
  a.addVal("user");
  a.addVal("top", true);  // once: skipped
  a.addVal("", false, true);
  EXPECT_EQ(2u, a.size());
  ADAttribute b("x");
  b.addVal("person");
  b.addVal("top");
  a.merge(b);
  EXPECT_EQ(4u, a.size());
  EXPECT_TRUE(a.replaced());
  a.unique();
  EXPECT_EQ((ADAttribute::Values{"person", "top", "user"}), a.getValues());
  EXPECT_TRUE(a.contains("user"));
  ADAttribute c;
  c.copy(a);
  EXPECT_EQ(3u, c.size());
  c.clear();
  EXPECT_TRUE(c.isEmpty());
  ADAttribute n("n");
  n = 42LL;
  EXPECT_EQ(42, n.toInt());
  n = "-3";
  EXPECT_EQ(static_cast<unsigned>(-3), n.toUInt());
  n = "abc";
  EXPECT_EQ(0, n.toInt());
  EXPECT_FALSE(n.toBool());
  n = std::string("TRUE");
  EXPECT_TRUE(n.toBool());
}

TEST(ADObjectList, ResizeSharesOneEmptyObjectAndUnique) {
  ADObjectList l;
  l.resize(3);
  ASSERT_EQ(3u, l.size());
  std::set<const torvic::ADObjectImpl*> impls;
  for (auto& o : l) impls.insert(o.impl().get());
  EXPECT_EQ(1u, impls.size());
  l.unique();  // all have the null GUID
  EXPECT_EQ(1u, l.size());
  l.resize(0);
  EXPECT_TRUE(l.empty());
  ADObjectList shared = l;
  shared.insert(ADObject());
  EXPECT_EQ(1u, l.size());
  ADObjectList null(nullptr);
  EXPECT_TRUE(null.isNull());
  EXPECT_TRUE(null.empty());
  EXPECT_EQ(0u, null.size());
}

TEST(Guid, TextFormsAndParsers) {
  const std::string digits = "00112233445566778899aabbccddeeff";
  Guid g(digits);
  EXPECT_EQ(digits, g.toString());
  EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", g.toMSString());
  EXPECT_EQ("33221100-5544-7766-8899-aabbccddeeff", g.toRealMSString());
  EXPECT_EQ("<GUID=" + digits + ">", g.toDN());
  Guid dn("<GUID=" + digits + ">");  // 38 characters: extended-DN parser
  EXPECT_EQ(g, dn);
  EXPECT_THROW(Guid("not a guid"), torvic::BadDataException);
  EXPECT_THROW(Guid("0011223344556677zz99aabbccddeeff"), torvic::BadDataException);
  Guid marker("<GUID=ffff0000ffff0000ffffB7A0Cacbe440>");
  EXPECT_EQ("ffff0000ffff0000ffffb7a0cacbe440", marker.toString());
  EXPECT_TRUE(Guid().isNull());
  EXPECT_FALSE(Guid::generate().isNull());
  EXPECT_NE(Guid::generate(), Guid::generate());
}

TEST(Guid, OrderIsBytewise) {
  unsigned char a[16] = {0x01}, b[16] = {0x02};
  EXPECT_TRUE(Guid(a) < Guid(b));
  EXPECT_FALSE(Guid(b) < Guid(a));
  unsigned char c[16] = {0}, d[16] = {0};
  c[15] = 1;
  d[0] = 1;  // a little-endian word compare would order these the other way
  EXPECT_TRUE(Guid(c) < Guid(d));
}

TEST(Sid, TextForms) {
  struct Case {
    const char* text;
    std::string binary;
  } cases[] = {
      {"S-1-5-18", std::string("\x01\x01\0\0\0\0\0\x05\x12\0\0\0", 12)},
      {"S-1-5-21-1004336348-1177238915-682003330-512",
       std::string("\x01\x05\0\0\0\0\0\x05\x15\0\0\0\xdc\xf4\xdc\x3b\x83\x3d\x2b\x46\x82\x8b"
                   "\xa6\x28\0\x02\0\0",
                   28)},
      {"S-1-0", std::string("\x01\0\0\0\0\0\0\0", 8)},
      {"S-1-0xFFFFFFFF0001-7",
       std::string("\x01\x01\xff\xff\xff\xff\0\x01\x07\0\0\0", 12)},
  };
  for (const Case& c : cases) {
    SID s = SID::fromMSString(c.text);
    EXPECT_EQ(c.binary, s.binary()) << c.text;
    EXPECT_EQ(c.text, SID(c.binary).toMSString());
  }
  EXPECT_EQ("010100000000000512000000", static_cast<std::string>(SID::fromMSString("S-1-5-18")));
  EXPECT_TRUE(SID().isNull());
  EXPECT_EQ("", SID().toMSString());
  for (const char* bad : {"", "S-", "S-1", "X-1-5", "S-1-5-", "S-1-5-x", "S-1-5-4294967296",
                          "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
    EXPECT_THROW(SID::fromMSString(bad), torvic::BadDataException) << bad;
  }
  EXPECT_THROW(SID(std::string("\x01\x02\0\0\0\0\0\x05\x12\0\0\0", 12)).toMSString(),
               torvic::BadDataException);
  SID a = SID::fromMSString("S-1-5-18");
  SID b;
  b = a;
  EXPECT_EQ(a, b);
}

TEST(Int64, Arithmetic) {
  Int64 a(-1);
  EXPECT_EQ(-1LL, a.toLongLong());
  EXPECT_EQ(Int64(4LL), Int64(5LL) - 1);
  EXPECT_EQ(Int64(6LL), Int64(5LL) + 1);
  EXPECT_EQ(Int64(7000000000LL), Int64(5LL) + 6999999995LL);
  EXPECT_TRUE(Int64(1LL) < Int64(2LL));
  EXPECT_TRUE(Int64(3LL) > Int64(2LL));
  unsigned char raw[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(1LL, Int64(raw).toLongLong());
  EXPECT_EQ(1, Int64(raw).value()[0]);
  EXPECT_EQ(-1LL, Int64(0xffffffffffffffffULL).toLongLong());
}

TEST(DSObjectType, Tables) {
  struct Case {
    int type;
    const char* name;
    bool user;
    bool nis;
  } cases[] = {
      {0, "user", true, false},       {1, "group", false, false},
      {2, "shadow", true, false},     {3, "<unknown>", false, false},
      {7, "alias_user", true, false}, {8, "netgroup", false, true},
      {26, "automountMap", false, true}, {27, "any", false, false},
      {28, "<unknown>", false, false}, {-1, "<unknown>", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.name, DSObjectTypeToObjectName(c.type)) << c.type;
    EXPECT_EQ(c.user, IsDSObjectUser(c.type)) << c.type;
    EXPECT_EQ(c.nis, IsDSObjectNisMap(c.type)) << c.type;
  }
  EXPECT_STREQ("shadow", DSObjectTypeToString(2));
  EXPECT_STREQ("user based alias", DSObjectTypeToString(7));
  EXPECT_STREQ(AD_USER_CATEGORY, DSObjectTypeToString(0));
  EXPECT_STREQ("<unknown>", DSObjectTypeToString(28));
  EXPECT_EQ(12, atoi(std::string("12abc")));
}

}  // namespace
