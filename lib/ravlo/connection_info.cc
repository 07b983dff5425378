#include "ravlo/connection_info.h"

#include "zolt/error_util.h"

namespace ravlo {

namespace {
const std::string& NonEmpty(const std::string& target) {
  if (target.empty())
    throw zolt::SystemException(0, "hostPortSpn may not be empty", __FILE__, __LINE__,
                                "zolt::SystemException", true);
  return target;
}
}  // namespace

ConnectionInfo::ConnectionInfo(const std::string& hostPortSpn)
    : hostPortSpn_(NonEmpty(hostPortSpn)) {}

#define RAVLO_GET(TYPE, NAME, FIELD)          \
  TYPE ConnectionInfo::NAME() const {         \
    std::lock_guard<std::mutex> lock(mtx_);   \
    return FIELD;                             \
  }
RAVLO_GET(int64_t, getOffLimitsTime, offLimits_)
RAVLO_GET(int64_t, getLastSuccessfulConnect, lastConnect_)
RAVLO_GET(int64_t, getLastSuccessfulTransmission, lastTransmission_)
RAVLO_GET(int64_t, getLastUnsuccessfulConnect, lastFailedConnect_)
RAVLO_GET(int64_t, getLastUnsuccessfulTransmission, lastFailedTransmission_)
RAVLO_GET(std::string, getLastConnectError, connectError_)
RAVLO_GET(std::string, getLastTransmissionError, transmissionError_)
#undef RAVLO_GET

void ConnectionInfo::setOffLimitsTime(int64_t t) {
  std::lock_guard<std::mutex> lock(mtx_);
  offLimits_ = t;
}

void ConnectionInfo::setLastSuccessfulConnect(int64_t t) {
  std::lock_guard<std::mutex> lock(mtx_);
  lastConnect_ = t;
}

void ConnectionInfo::setLastSuccessfulTransmission(int64_t t) {
  std::lock_guard<std::mutex> lock(mtx_);
  lastTransmission_ = t;
}

void ConnectionInfo::setLastConnectError(const std::string& text, int64_t t) {
  std::lock_guard<std::mutex> lock(mtx_);
  connectError_ = text;
  lastFailedConnect_ = t;
}

void ConnectionInfo::setLastTransmissionError(const std::string& text, int64_t t) {
  std::lock_guard<std::mutex> lock(mtx_);
  transmissionError_ = text;
  lastFailedTransmission_ = t;
}

}  // namespace ravlo
