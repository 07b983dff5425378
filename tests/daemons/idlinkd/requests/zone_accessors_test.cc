// The per-user attribute accessors read one attribute as stored.
#include "daemons/idlinkd/requests/zone_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "ulmo/ad_names.h"
#include "ulmo/ad_object.h"

namespace torvic {
namespace {

struct Accessor {
  const char* attribute;
  std::string (*read)(ADObject&);
};

const Accessor kScalars[] = {
    {TORVIC_UFSIZE_HARD, getUFsizeHard},
    {TORVIC_UCORE_HARD, getUCoreHard},
    {TORVIC_UCPU_HARD, getUCpuHard},
    {TORVIC_UDATA_HARD, getUDataHard},
    {TORVIC_URSS_HARD, getURssHard},
    {TORVIC_USTACK_HARD, getUStackHard},
    {TORVIC_UNOFILES_HARD, getUNofileHard},
    {TORVIC_ULIMIT, getULimit},
    {TORVIC_UTHREADS, getUThreads},
    {TORVIC_UNPROC, getUNproc},
    {TORVIC_UTHREADS_HARD, getUThreadsHard},
    {TORVIC_UNPROC_HARD, getUNprocHard},
    {TORVIC_GECOS, getGecos},
};

TEST(ZoneAccessors, ReadTheStoredTextOrNothing) {
  ADObject user("CN=alice,CN=Users,DC=example,DC=test");
  int n = 0;
  for (const Accessor& a : kScalars) {
    // Each reads its own attribute, untouched: no parsing, no range check.
    std::string stored = "-" + std::to_string(++n) + " unlimited";
    user[a.attribute].addVal(stored);
    user[a.attribute].addVal("second");
  }
  n = 0;
  for (const Accessor& a : kScalars) {
    EXPECT_EQ("-" + std::to_string(++n) + " unlimited", a.read(user)) << a.attribute;
  }
  ADObject bare("CN=bob,CN=Users,DC=example,DC=test");
  for (const Accessor& a : kScalars) EXPECT_EQ("", a.read(bare)) << a.attribute;

  user[TORVIC_CAPABILITIES].addVal("cap_net_raw");
  user[TORVIC_CAPABILITIES].addVal("cap_chown");
  user[TORVIC_ROLES].addVal("dba/global");
  EXPECT_EQ((ADAttribute::Values{"cap_net_raw", "cap_chown"}), getCapabilities(user));
  EXPECT_EQ((ADAttribute::Values{"dba/global"}), getRoles(user));
  // Reading what is absent gives nothing and adds nothing to the object.
  EXPECT_TRUE(getRoles(bare).empty());
  EXPECT_TRUE(getCapabilities(bare).empty());
  EXPECT_FALSE(bare.attributeExists(TORVIC_ROLES, false));
}

}  // namespace
}  // namespace torvic
