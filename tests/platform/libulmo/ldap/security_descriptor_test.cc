// Control-access rights read from self-relative security descriptors, and
// descriptors that do not fit their bytes.
#include "platform/libulmo/ldap/security_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/libulmo/ldap/sd_builder.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::SecurityDescriptor;
using torvic::SID;
using sdtest::Descriptor;
using sdtest::kApply;
using sdtest::kAuthenticated;
using sdtest::kEveryone;
using sdtest::kHost;
using sdtest::kOther;
using sdtest::Le16;
using sdtest::Le32;

TEST(SecurityDescriptor, AllowAndDenyPerTrusteeAndRight) {
  SecurityDescriptor sd(Descriptor({
      {5, 0, 0x100, kApply, kAuthenticated},    // allow Apply to AU
      {6, 0, 0x100, kApply, kHost},             // deny Apply to the host
      {5, 0x08, 0x100, kApply, kEveryone},      // inherit-only: not for this object
      {0, 0, 0xF01FF, "", kEveryone},           // plain full control: every right
      {5, 0, 0x10, kApply, kHost},              // read property only: no right
      {1, 0, 0x100, "", kAuthenticated},        // plain deny of all rights
      {5, 0, 0x100, kOther, kHost},             // another right
      {0x11, 0, 0, "", kHost},                  // unknown type: skipped
  }));
  struct Case {
    SID sid;
    std::string right;
    bool allows, denies;
  } cases[] = {
      {kAuthenticated, kApply, true, true},
      {kHost, kApply, false, true},
      {kEveryone, kApply, true, false},
      {kEveryone, kOther, true, false},
      {kHost, kOther, true, false},
      {SID::fromMSString("S-1-5-32-544"), kApply, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.allows, sd.allows(c.sid, c.right)) << c.sid.toMSString();
    EXPECT_EQ(c.denies, sd.denies(c.sid, c.right)) << c.sid.toMSString();
  }
}

TEST(SecurityDescriptor, NoAccessListGrantsNothing) {
  std::string sd = Descriptor({});
  sd.replace(16, 4, Le32(0));
  SecurityDescriptor d(sd);
  EXPECT_FALSE(d.allows(kEveryone, kApply));
  EXPECT_FALSE(d.denies(kEveryone, kApply));
}

TEST(SecurityDescriptor, MalformedDescriptorsAreRefused) {
  const std::string good = Descriptor({{5, 0, 0x100, kApply, kHost}});
  std::string badSidCount = good;
  badSidCount[good.size() - kHost.binary().size() + 1] = 16;
  std::string longSid = good;
  longSid[good.size() - kHost.binary().size() + 1] = 6;  // claims more than is there
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut short", good.substr(0, 19)},
      {"list offset past the end", good.substr(0, 16) + Le32(4000) + good.substr(20)},
      {"list offset inside the header", good.substr(0, 16) + Le32(8) + good.substr(20)},
      {"list size past the end", good.substr(0, 22) + Le16(4000) + good.substr(24)},
      {"list size below its header", good.substr(0, 22) + Le16(4) + good.substr(24)},
      {"more entries than bytes", good.substr(0, 24) + Le16(2) + good.substr(26)},
      {"entry size past the list", good.substr(0, 30) + Le16(200) + good.substr(32)},
      {"entry size below its fields", good.substr(0, 30) + Le16(6) + good.substr(32)},
      {"too many sub-authorities", badSidCount},
      {"SID longer than its entry", longSid},
      {"cut in the middle", good.substr(0, good.size() - 3)},
  };
  EXPECT_NO_THROW(SecurityDescriptor{good});
  for (const Case& c : cases)
    EXPECT_THROW(SecurityDescriptor{c.bytes}, torvic::BadDataException) << c.what;
}

}  // namespace
