// A test fixture: the process-wide agent, not connected, with an object
// cache of its own; the clock stands at now_ until the case steps it.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_CACHED_AGENT_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_CACHED_AGENT_H

#include <gtest/gtest.h>

#include <memory>

#include "harness/no_kdc.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "zolt/clock.h"

namespace torvic {

class CachedAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] { return now_; });
    Props().setProperty(PN::AGENT_DOMAIN, "example.test");
    agent_ = ADAgent::GetADAgent(true, true);
    ASSERT_NE(nullptr, agent_);
    cache_.reset(new TorvicCache(new DBStore, nullptr));
    cache_->open(dir_.sub("objects.db"), DB_CREATE);
    agent_->setDCCache(cache_.get());
  }
  void TearDown() override {
    if (agent_ != nullptr) agent_->setDCCache(nullptr);
    ADAgent::DeleteADAgent();
    zolt::SetClock(nullptr);
  }
  time_t now_ = 1000;
  harness::NoKdc noKdc_;
  harness::TempDir dir_;
  ADAgent* agent_ = nullptr;
  std::unique_ptr<TorvicCache> cache_;
};

}  // namespace torvic

#endif
