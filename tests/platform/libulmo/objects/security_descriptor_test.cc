// Self-relative security descriptors: control-access rights read from them,
// descriptors that do not fit their bytes, the encoder and the DACL's lists.
#include "platform/libulmo/objects/security_descriptor.h"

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

// A descriptor with owner, group, a SACL and object entries, as the
// encoder writes it.
std::string Full() {
  torvic::SecurityDescriptor sd(1, 0x8014);
  sd.setOwner(SID::fromMSString("S-1-5-32-544"));
  sd.setGroup(SID::fromMSString("S-1-5-21-1-2-3-513"));
  torvic::ACList dacl;
  torvic::ACEntry e;
  e.setType(5);
  e.setFlags(0x0a);
  e.setMask(0x20);
  e.setObjGuid(torvic::Guid(reinterpret_cast<const unsigned char*>(kApply.data())));
  e.setInhObjGuid(torvic::Guid(reinterpret_cast<const unsigned char*>(kOther.data())));
  e.setSID(kHost);
  dacl.addACE(e);
  sd.setDacl(dacl);
  return sd.marshal();
}

TEST(SecurityDescriptor, EveryCutOrLyingEncodingIsRefused) {
  const std::string good = Full();
  EXPECT_EQ(0x8004, torvic::SecurityDescriptor(good).getType());  // no SACL written: bit cleared
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_THROW(SecurityDescriptor{good.substr(0, n)}, torvic::BadDataException) << n << " bytes";
  struct Case {
    const char* what;
    size_t at;
    std::string value;
  } cases[] = {
      {"revision", 0, std::string(1, '\x02')},
      {"owner past the end", 4, Le32(4000)},
      {"owner inside the header", 4, Le32(3)},
      {"group at the last byte", 8, Le32(static_cast<uint32_t>(good.size() - 1))},
      {"SACL past the end", 12, Le32(0x7fffffff)},
      {"unknown object flags", 16, ""},  // patched below
  };
  for (const Case& c : cases) {
    std::string bad = good;
    if (c.value.empty()) {
      // The object flags of the first entry: header, ACL header, ACE header, mask.
      const uint32_t dacl = static_cast<uint8_t>(good[16]) | static_cast<uint8_t>(good[17]) << 8;
      bad.replace(dacl + 8 + 4 + 4, 4, Le32(7));
    } else {
      bad.replace(c.at, c.value.size(), c.value);
    }
    EXPECT_THROW(SecurityDescriptor{bad}, torvic::BadDataException) << c.what;
  }
  // A failed decode leaves the descriptor as it was.
  SecurityDescriptor sd(good);
  EXPECT_THROW(sd.unmarshal(reinterpret_cast<const unsigned char*>(good.data()), 30), torvic::BadDataException);
  EXPECT_EQ(good, sd.marshal());
}

TEST(SecurityDescriptor, UnknownPartsSurviveARoundTrip) {
  // A SACL, and an entry type without a layout here (a mandatory label),
  // come back unchanged; entries come back in canonical order.
  std::string sd = Descriptor({
      {0, 0x10, 0x1, "", kEveryone},   // inherited allow
      {0x11, 0, 0x1, "", kHost},       // mandatory label: kept as it stands
      {1, 0, 0x2, "", kAuthenticated}, // direct deny
  });
  const std::string sacl = Le16(2) + Le16(8) + Le16(0) + Le16(0);  // an empty ACL
  sd.replace(12, 4, Le32(static_cast<uint32_t>(sd.size())));
  sd += sacl;
  SecurityDescriptor d(sd);
  EXPECT_EQ(sacl, d.getRawSacl());
  std::string once = d.marshal();
  EXPECT_EQ(once, SecurityDescriptor(once).marshal());
  SecurityDescriptor again(once);
  EXPECT_EQ(sacl, again.getRawSacl());
  EXPECT_NE(0, again.getType() & SecurityDescriptor::SACL_PRESENT);
  torvic::ACList l = again.getDacl();
  ASSERT_EQ(1u, l.getDirectDenyList().size());
  ASSERT_EQ(1u, l.getDirectAllowList().size());
  EXPECT_EQ(0x11, l.getDirectAllowList().begin()->getType());
  EXPECT_FALSE(l.getDirectAllowList().begin()->getOpaqueBody().empty());
  ASSERT_EQ(1u, l.getInheritedAllowList().size());
  EXPECT_EQ(kEveryone, l.getInheritedAllowList().begin()->getSID());
}

TEST(SecurityDescriptor, EqualEntriesAreStoredOnce) {
  torvic::ACList l;
  EXPECT_FALSE(l.isPresent());
  torvic::ACEntry e;
  e.setType(5);
  e.setMask(1);
  e.setSID(kHost);
  e.setObjGuid(torvic::Guid(reinterpret_cast<const unsigned char*>(kApply.data())));
  l.addACE(e);
  l.addACE(e);
  torvic::ACEntry other = e;
  other.setInhObjGuid(torvic::Guid(reinterpret_cast<const unsigned char*>(kOther.data())));
  EXPECT_TRUE(other == e);  // equality ignores the inherited type ...
  l.addACE(other);          // ... the duplicate check does not
  EXPECT_TRUE(l.isPresent());
  EXPECT_EQ(2u, l.getDirectAllowList().size());
  l.getDirectAllowList().remove(e);  // removal by equality takes both
  EXPECT_EQ(0u, l.size());
  torvic::ACList copy = l;
  copy.addACE(e);
  EXPECT_EQ(1u, l.size());  // copies share the lists
}

}  // namespace
