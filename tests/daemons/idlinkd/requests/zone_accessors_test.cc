// The per-user attribute accessors read one attribute as stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "daemons/idlinkd/front/ipc_client2.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "tests/daemons/idlinkd/front/direct_connection.h"
#include "ulmo/ad_names.h"
#include "ulmo/ad_object.h"
#include "ulmo/daemon_paths.h"

namespace {

using torvic::ADAttribute;
using torvic::ADObject;
using torvic::IPCClient2;

struct Accessor {
  const char* attribute;
  std::string (IPCClient2::*read)(ADObject&);
};

const Accessor kScalars[] = {
    {TORVIC_UFSIZE_HARD, &IPCClient2::getUFsizeHard},
    {TORVIC_UCORE_HARD, &IPCClient2::getUCoreHard},
    {TORVIC_UCPU_HARD, &IPCClient2::getUCpuHard},
    {TORVIC_UDATA_HARD, &IPCClient2::getUDataHard},
    {TORVIC_URSS_HARD, &IPCClient2::getURssHard},
    {TORVIC_USTACK_HARD, &IPCClient2::getUStackHard},
    {TORVIC_UNOFILES_HARD, &IPCClient2::getUNofileHard},
    {TORVIC_ULIMIT, &IPCClient2::getULimit},
    {TORVIC_UTHREADS, &IPCClient2::getUThreads},
    {TORVIC_UNPROC, &IPCClient2::getUNproc},
    {TORVIC_UTHREADS_HARD, &IPCClient2::getUThreadsHard},
    {TORVIC_UNPROC_HARD, &IPCClient2::getUNprocHard},
    {TORVIC_GECOS, &IPCClient2::getGecos},
};

TEST(ZoneAccessors, ReadTheStoredTextOrNothing) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, "log: INFO\n");
  EXPECT_TRUE(iso.run([] {
    mkdir("/var/ostrel/sock", 0755);
    directconn::DirectConnection d("/var/ostrel/sock/direct");
    d.serveOne(100);
    IPCClient2& c = d.client();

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
      EXPECT_EQ("-" + std::to_string(++n) + " unlimited", (c.*a.read)(user)) << a.attribute;
    }
    ADObject bare("CN=bob,CN=Users,DC=example,DC=test");
    for (const Accessor& a : kScalars) EXPECT_EQ("", (c.*a.read)(bare)) << a.attribute;

    user[TORVIC_CAPABILITIES].addVal("cap_net_raw");
    user[TORVIC_CAPABILITIES].addVal("cap_chown");
    user[TORVIC_ROLES].addVal("dba/global");
    EXPECT_EQ((ADAttribute::Values{"cap_net_raw", "cap_chown"}), c.getCapabilities(user));
    EXPECT_EQ((ADAttribute::Values{"dba/global"}), c.getRoles(user));
    // Reading what is absent gives nothing and adds nothing to the object.
    EXPECT_TRUE(c.getRoles(bare).empty());
    EXPECT_TRUE(c.getCapabilities(bare).empty());
    EXPECT_FALSE(bare.attributeExists(TORVIC_ROLES, false));
  }));
}

}  // namespace
