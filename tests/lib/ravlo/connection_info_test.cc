#include "ravlo/connection_info.h"

#include <gtest/gtest.h>

#include "zolt/error_util.h"

namespace {

TEST(ConnectionInfo, FailuresRecordTextAndTime) {
  ravlo::ConnectionInfo info("Coll.Example:4455:svc/coll");
  EXPECT_EQ(info.getHostPortSpn(), "Coll.Example:4455:svc/coll");
  EXPECT_EQ(info.getOffLimitsTime(), 0);
  EXPECT_EQ(info.getLastConnectError(), "");
  info.setLastConnectError("Connection refused", 100);
  info.setLastTransmissionError("Timeout while reading", 200);
  info.setLastSuccessfulConnect(50);
  info.setLastSuccessfulTransmission(60);
  info.setOffLimitsTime(300);
  EXPECT_EQ(info.getLastConnectError(), "Connection refused");
  EXPECT_EQ(info.getLastUnsuccessfulConnect(), 100);
  EXPECT_EQ(info.getLastTransmissionError(), "Timeout while reading");
  EXPECT_EQ(info.getLastUnsuccessfulTransmission(), 200);
  EXPECT_EQ(info.getLastSuccessfulConnect(), 50);
  EXPECT_EQ(info.getLastSuccessfulTransmission(), 60);
  EXPECT_EQ(info.getOffLimitsTime(), 300);
}

TEST(ConnectionInfo, EmptyTargetIsRefused) {
  try {
    ravlo::ConnectionInfo info("");
    FAIL() << "accepted an empty target";
  } catch (const zolt::SystemException& e) {
    EXPECT_STREQ(e.what(), "hostPortSpn may not be empty");
    EXPECT_EQ(e.rc(), 0);
  }
}

}  // namespace
