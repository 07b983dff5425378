#include "platform/libulmo/thread_data.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using torvic::RefreshSysrightsSyncMarker;
using torvic::ThreadData;

TEST(ThreadData, TheMarkerRaisesTheFlagOfItsOwnThreadForItsLifetime) {
  ThreadData::get().role = 3;
  EXPECT_EQ(0, ThreadData::get().refreshSysrightsSync);
  {
    RefreshSysrightsSyncMarker marker;
    EXPECT_EQ(1, ThreadData::get().refreshSysrightsSync);
    // Another thread has a record of its own: no flag, no role.
    std::thread other([] {
      EXPECT_EQ(0, ThreadData::get().refreshSysrightsSync);
      EXPECT_EQ(0, ThreadData::get().role);
    });
    other.join();
  }
  EXPECT_EQ(0, ThreadData::get().refreshSysrightsSync);
  EXPECT_EQ(3, ThreadData::get().role);
  ThreadData::get().role = 0;
}

}  // namespace
