// When a group's members are read again, and connections that refresh
// groups at the same time taking turns, without a directory.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <string>

#include "platform/libmirx/torvic_thread.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADObject;

TEST(GroupRefresh, MembersAreReadWhenMissingForcedOrRefreshed) {
  torvic::GroupObjectHelper* groups = torvic::GroupObjectHelper::GetObjectHelper();
  ADObject with("CN=staff,DC=example,DC=test");
  with[TORVIC_GROUP_MEMBERS].addVal("alice");
  ADObject without("CN=staff,DC=example,DC=test");
  struct Case {
    ADObject* group;
    torvic::CacheOps ops;
    bool force, needed;
  } cases[] = {
      {&with, torvic::COPS_DEFAULTS, false, false},   {&with, torvic::COPS_NOCACHE, false, false},
      {&with, torvic::COPS_REFRESH, false, true},     {&with, torvic::COPS_DEFAULTS, true, true},
      {&without, torvic::COPS_DEFAULTS, false, true}, {&without, torvic::COPS_NOCACHE, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.needed, groups->isMembershipRefreshNeeded(*c.group, c.ops, c.force))
        << c.ops.value() << " " << c.force;
  }
  EXPECT_FALSE(groups->isMembershipRefreshNeeded(ADObject(), torvic::COPS_REFRESH, true));
  // Nothing needed: the directory is not asked (there is none here).
  groups->checkMembershipRefresh(with, torvic::COPS_DEFAULTS, false, nullptr);
  EXPECT_EQ(1u, with[TORVIC_GROUP_MEMBERS].size());
}

TEST(GroupRefresh, TooManyWaitingRefreshesAreToldToTryAgain) {
  torvic::MaxWaitMutex mutex(0);
  std::promise<void> held, done;
  std::thread holder([&] {
    torvic::Lock lock(mutex);
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  ADObject group("CN=staff,DC=example,DC=test");
  EXPECT_THROW(torvic::GroupObjectHelper::GetObjectHelper()->checkMembershipRefresh(
                   group, torvic::COPS_DEFAULTS, false, &mutex),
               torvic::TryAgainException);
  done.set_value();
  holder.join();
}

}  // namespace
