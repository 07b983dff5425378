// The record of one collector target: when it may be tried again, its last
// successes and failures. Shared between the connection and status readers
// on other threads, so every field is read and written under the record's lock.
#ifndef OSTREL_RAVLO_CONNECTION_INFO_H
#define OSTREL_RAVLO_CONNECTION_INFO_H

#include <stdint.h>

#include <mutex>
#include <string>

namespace ravlo {

class ConnectionInfo {
 public:
  // An empty target throws zolt::SystemException "hostPortSpn may not be empty".
  explicit ConnectionInfo(const std::string& hostPortSpn);

  std::string getHostPortSpn() const { return hostPortSpn_; }
  int64_t getOffLimitsTime() const;
  int64_t getLastSuccessfulConnect() const;
  int64_t getLastSuccessfulTransmission() const;
  int64_t getLastUnsuccessfulConnect() const;
  int64_t getLastUnsuccessfulTransmission() const;
  std::string getLastConnectError() const;
  std::string getLastTransmissionError() const;

  void setOffLimitsTime(int64_t t);
  void setLastSuccessfulConnect(int64_t t);
  void setLastSuccessfulTransmission(int64_t t);
  // The text and the time of a failure.
  void setLastConnectError(const std::string& text, int64_t t);
  void setLastTransmissionError(const std::string& text, int64_t t);

 private:
  const std::string hostPortSpn_;
  mutable std::mutex mtx_;
  int64_t offLimits_ = 0;
  int64_t lastConnect_ = 0;
  int64_t lastTransmission_ = 0;
  int64_t lastFailedConnect_ = 0;
  int64_t lastFailedTransmission_ = 0;
  std::string connectError_;
  std::string transmissionError_;
};

}  // namespace ravlo

#endif
