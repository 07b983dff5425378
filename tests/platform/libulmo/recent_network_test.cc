// The network answer of the health replies: asked again once the second of
// the clock has changed, so a network that went away shows within a second.
#include <gtest/gtest.h>
#include <sched.h>

#include "harness/isolated.h"
#include "platform/libulmo/sys_status.h"
#include "zolt/clock.h"

namespace {

TEST(RecentNetworkUp, KeptWithinTheSecondAskedAgainAfterIt) {
  ISOLATED_OR_SKIP();
  if (!torvic::IsNetworkUp()) GTEST_SKIP() << "the host has no network interface up";
  harness::Isolated iso;
  EXPECT_TRUE(iso.run([] {
    time_t now = 1700000000;
    zolt::SetClock([&] { return now; });
    EXPECT_TRUE(torvic::RecentNetworkUp());
    // A network namespace of its own has only a loopback interface.
    ASSERT_EQ(0, unshare(CLONE_NEWNET));
    EXPECT_FALSE(torvic::IsNetworkUp());
    EXPECT_TRUE(torvic::RecentNetworkUp());  // the same second
    now += 1;
    EXPECT_FALSE(torvic::RecentNetworkUp());
    zolt::SetClock(nullptr);
  }));
}

}  // namespace
