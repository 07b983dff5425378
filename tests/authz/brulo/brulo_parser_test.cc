#include "authz/brulo/brulo_parser.h"

#include <gtest/gtest.h>

namespace brulo {
namespace {

TEST(BruloParser, EscapesSeparatorsPercentAndControlBytes) {
  const std::string nasty = std::string("a;b=c%d\n\x01 e", 11);
  EXPECT_EQ("a%3Bb%3Dc%25d%0A%01 e", BruloParser::Encode(nasty));
  EXPECT_EQ(nasty, BruloParser::Decode(BruloParser::Encode(nasty)));
}

TEST(BruloParser, CutEscapesStandForThemselves) {
  EXPECT_EQ("50%", BruloParser::Decode("50%"));
  EXPECT_EQ("%4", BruloParser::Decode("%4"));
  EXPECT_EQ("%zz", BruloParser::Decode("%zz"));
  std::string app;
  EXPECT_TRUE(BruloParser::ParseV1PamData("app=ssh%", app));
  EXPECT_EQ("ssh%", app);
}

TEST(BruloParser, CommandDataRoundTripsEveryField) {
  const std::string data = BruloParser::WriteV2CommandData(
      "/bin/cat /var/log/*", 1, "root:wheel", "$", 20, 63, "PATH,HOME", "LD_*", "/usr/bin;/bin",
      "A=1", -16, "sysadm_r", "sysadm_t", "sha256:ab=cd");
  std::string cmd, rr, rs, keep, del, path, add, ser, set, dig;
  int form = 0, pri = 0, um = 0, flags = 0;
  ASSERT_TRUE(BruloParser::ParseV2CommandData(data, cmd, form, rr, rs, pri, um, keep, del, path,
                                              add, flags, ser, set, dig));
  EXPECT_EQ("/bin/cat /var/log/*", cmd);
  EXPECT_EQ(1, form);
  EXPECT_EQ("root:wheel", rr);
  EXPECT_EQ("$", rs);
  EXPECT_EQ(20, pri);
  EXPECT_EQ(63, um);
  EXPECT_EQ("PATH,HOME", keep);
  EXPECT_EQ("LD_*", del);
  EXPECT_EQ("/usr/bin;/bin", path);
  EXPECT_EQ("A=1", add);
  EXPECT_EQ(-16, flags);
  EXPECT_EQ("sysadm_r", ser);
  EXPECT_EQ("sysadm_t", set);
  EXPECT_EQ("sha256:ab=cd", dig);

  std::string runAs;
  ASSERT_TRUE(BruloParser::ParseV1CommandData(
      BruloParser::WriteV1CommandData("*/ls", 0, "$", 7, 18, "K", "D", "P", "A", 64), cmd, form,
      runAs, pri, um, keep, del, path, add, flags));
  EXPECT_EQ("*/ls", cmd);
  EXPECT_EQ("$", runAs);
  EXPECT_EQ(7, pri);
  EXPECT_EQ(18, um);
  EXPECT_EQ(64, flags);
}

TEST(BruloParser, RoleDataRoundTripsAndDefaults) {
  std::string box(21, '\0');
  box[3] = '\x7f';
  box[20] = '\xff';
  std::string tb, custom;
  unsigned int sys = 0;
  bool local = false, visible = true;
  ASSERT_TRUE(BruloParser::ParseV2RoleData(
      BruloParser::WriteV2RoleData(box, 0x24B, true, false, "x;y"), tb, sys, local, visible,
      custom));
  EXPECT_EQ(box, tb);
  EXPECT_EQ(0x24Bu, sys);
  EXPECT_TRUE(local);
  EXPECT_FALSE(visible);
  EXPECT_EQ("x;y", custom);

  ASSERT_TRUE(BruloParser::ParseV2RoleData("", tb, sys, local, visible, custom));
  EXPECT_EQ("", tb);
  EXPECT_EQ(0u, sys);
  EXPECT_FALSE(local);
  EXPECT_TRUE(visible);
  EXPECT_EQ("", custom);

  ASSERT_TRUE(BruloParser::ParseV1RoleData(BruloParser::WriteV1RoleData(box), tb, sys));
  EXPECT_EQ(box, tb);
}

// A time box of 20 or 22 bytes, or one that is not hex, is refused and
// reads as no hour allowed.
TEST(BruloParser, WrongSizedTimeBoxIsRestricted) {
  for (const std::string& hex :
       {std::string(40, 'F'), std::string(44, 'F'), std::string(41, 'F'),
        std::string(40, 'F') + "GG"}) {
    std::string tb = "unchanged", custom;
    unsigned int sys = 0;
    bool local = false, visible = true;
    EXPECT_FALSE(BruloParser::ParseV2RoleData("timebox=" + hex + ";sysrights=8", tb, sys, local,
                                              visible, custom))
        << hex;
    EXPECT_EQ(std::string(21, '\0'), tb) << hex;
    EXPECT_EQ(8u, sys) << hex;
  }
}

TEST(BruloParser, AssignmentDataHoldsThePlainTypeCode) {
  for (const char* type : {"u", "g", "a", "x", "#", "%"}) {
    std::string data = BruloParser::WriteV2AssignmentData(100, 2000000000L, type, "c=1");
    EXPECT_NE(std::string::npos, data.find(std::string("ptype=") + type)) << data;
    long s = 0, e = 0;
    std::string pt, custom;
    ASSERT_TRUE(BruloParser::ParseV2AssignmentData(data, s, e, pt, custom)) << data;
    EXPECT_EQ(100, s);
    EXPECT_EQ(2000000000L, e);
    EXPECT_EQ(type, pt);
    EXPECT_EQ("c=1", custom);
  }
  long s = 1, e = 1;
  ASSERT_TRUE(BruloParser::ParseV1AssignmentData(BruloParser::WriteV1AssignmentData(-5, 0), s,
                                                 e));
  EXPECT_EQ(-5, s);
  EXPECT_EQ(0, e);
}

TEST(BruloParser, NumbersAreSixtyFourBitAndBadOnesAreReported) {
  Int64 a, r, g;
  ASSERT_TRUE(BruloParser::ParseV2StoreData(
      BruloParser::WriteV2StoreData(Int64(133000000000000000LL), Int64(-1LL), Int64(0LL)), a, r,
      g));
  EXPECT_EQ(133000000000000000LL, a.toLongLong());
  EXPECT_EQ(-1LL, r.toLongLong());
  EXPECT_EQ(0LL, g.toLongLong());
  EXPECT_FALSE(BruloParser::ParseV2StoreData("asg=12x;role=99999999999999999999", a, r, g));
  EXPECT_EQ(0LL, a.toLongLong());

  // An int field does not take a value beyond 32 bits.
  std::string cmd, runAs, keep, del, path, add;
  int form = 0, pri = 0, um = 0, flags = 0;
  EXPECT_FALSE(BruloParser::ParseV1CommandData("cmd=x;priority=4294967296", cmd, form, runAs, pri,
                                               um, keep, del, path, add, flags));
  EXPECT_EQ(0, pri);
  EXPECT_EQ("x", cmd);
}

TEST(BruloParser, UnknownKeysAndFieldsWithoutValueAreIgnored) {
  std::string group, custom;
  ASSERT_TRUE(BruloParser::ParseV2ScopeData("future=1;junk;group=CN%3Dg;;custom=", group,
                                            custom));
  EXPECT_EQ("CN=g", group);
  EXPECT_EQ("", custom);
  bool enabled = false;
  ASSERT_TRUE(BruloParser::ParseV1ApplicationData("", enabled));
  EXPECT_TRUE(enabled);
  ASSERT_TRUE(
      BruloParser::ParseV1ApplicationData(BruloParser::WriteV1ApplicationData(false), enabled));
  EXPECT_FALSE(enabled);
}

TEST(BruloParser, LargeValuesRoundTrip) {
  std::string big(64 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = ';';
  std::string app;
  ASSERT_TRUE(BruloParser::ParseV2PamData(BruloParser::WriteV2PamData(big), app));
  EXPECT_EQ(big, app);
}

}  // namespace
}  // namespace brulo
