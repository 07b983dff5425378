// Refusals as the zone code raises them.
#ifndef OSTREL_TESTS_EDITOR_ZONE_EXPECT_REFUSAL_H
#define OSTREL_TESTS_EDITOR_ZONE_EXPECT_REFUSAL_H

#include <string>

#include <gtest/gtest.h>

#include "ulmo/torvic_exception.h"

namespace zonetest {

// `run` throws torvic::BadDataException with exactly `want`.
template <typename T>
void ExpectBadData(const std::string& want, T run) {
  try {
    run();
    ADD_FAILURE() << "accepted; wanted " << want;
  } catch (const torvic::BadDataException& e) {
    EXPECT_EQ(want, e.what());
  }
}

}  // namespace zonetest

#endif
