// The client API library's map of two-way trusted domains to id prefixes,
// from idlinkd on the test DC (a forest without trusts: only the end pair),
// and the library's refusals.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "harness/tempdir.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "zolt/quil_types.h"
#include "zolt/quilloader.h"

namespace {

using namespace daemonrun;

class QuilDomainRidsDc : public DaemonFixture {};

TEST_F(QuilDomainRidsDc, MapOfTheJoinedDomain) {
  InDaemonNamespace("", [] {
    Start();
    ASSERT_NO_THROW(harness::CopyFile(QUIL_LIB, zolt::QUIL_LIB_PATH));
    void* lib = dlopen(zolt::QUIL_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto open = reinterpret_cast<int (*)(int, int, qhnSession**)>(dlsym(lib, "qhnSessionOpen"));
    auto close = reinterpret_cast<void (*)(qhnSession*)>(dlsym(lib, "qhnSessionClose"));
    auto rids = reinterpret_cast<int (*)(qhnSession*, qhnKeyValue**)>(dlsym(lib, "qhnGetDomainRids"));
    auto release = reinterpret_cast<void (*)(qhnKeyValue*)>(dlsym(lib, "qhnFreeKeyValueSet"));
    ASSERT_TRUE(open && close && rids && release);

    qhnSession* s = nullptr;
    ASSERT_EQ(0, open(1, 21, &s)) << ReadAll(kLog);
    qhnKeyValue* map = nullptr;
    int rc = -1;
    for (int i = 0; i < 300 && rc != 0; ++i) {  // the daemon may still be loading its domains
      rc = rids(s, &map);
      if (rc != 0) {
        EXPECT_EQ(map, nullptr);
        usleep(100000);
      }
    }
    ASSERT_EQ(0, rc) << ReadAll(kLog);
    // The test DC's forest has no two-way trust: the map is its end pair.
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map[0].key, nullptr);
    EXPECT_EQ(map[0].value, nullptr);
    release(map);
    release(nullptr);

    EXPECT_NE(0, rids(nullptr, &map));
    EXPECT_NE(0, rids(s, nullptr));
    close(s);
  });
}

}  // namespace
