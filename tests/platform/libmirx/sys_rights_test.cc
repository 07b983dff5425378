#include "platform/libmirx/sys_rights.h"

#include <gtest/gtest.h>

namespace brulo {
namespace {

unsigned int Merge(std::initializer_list<unsigned int> roles) {
  unsigned int r = SYSRIGHTS_MERGE_START;
  for (unsigned int role : roles) r = MergeSysRights(r, role);
  return r;
}

TEST(MergeSysRights, BitsAreOredAndTheStricterAuditLevelHolds) {
  struct Case {
    std::initializer_list<unsigned int> roles;
    unsigned int merged;
  } cases[] = {
      {{}, 0x010},                       // nothing held: not requested
      {{0x00B}, 0x00B},                  // "if possible" beats the neutral start
      {{0x00B, 0x200, 0x040, 0}, 0x24B}, // rights of several roles
      {{0x010, 0x008}, 0x008},           // 0 > 0x10
      {{0x028, 0x001}, 0x029},           // required > if possible
      {{0x001, 0x028}, 0x029},           // in either order
      {{0x030, 0x000}, 0x030},           // 0x30 counts as required
      {{0x018, 0x011}, 0x019},           // not requested twice
  };
  for (const Case& c : cases) EXPECT_EQ(c.merged, Merge(c.roles));
}

TEST(MergeSysRights, AuditLevelsRead) {
  EXPECT_EQ(AUDIT_REQUIRED, GetAuditLevelFromSysRights(Merge({0x020, 0x010})));
  EXPECT_EQ(NO_AUDIT, GetAuditLevelFromSysRights(Merge({})));
  EXPECT_TRUE(IsMfaRequired(Merge({0x00B, 0x200})));
  EXPECT_FALSE(IsAlwaysPermitLogin(Merge({0x00B, 0x200})));
}

}  // namespace
}  // namespace brulo
