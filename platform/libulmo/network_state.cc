#include "platform/libulmo/network_state.h"

#include "zolt/clock.h"

namespace torvic {

void NetworkState::setCandidates(const HostPortList& dcs, const HostPortList& kdcs) {
  std::lock_guard<std::mutex> g(mtx_);
  s_.dcs = dcs;
  s_.kdcs = kdcs;
}

void NetworkState::connected(const std::string& server) {
  std::lock_guard<std::mutex> g(mtx_);
  s_.connected = true;
  s_.server = server;
  s_.lastConnected = zolt::Now();
  s_.failures = 0;
  s_.lastError.clear();
}

void NetworkState::failed(const std::string& reason) {
  std::lock_guard<std::mutex> g(mtx_);
  s_.connected = false;
  s_.server.clear();
  s_.lastFailure = zolt::Now();
  s_.lastError = reason;
  ++s_.failures;
}

void NetworkState::disconnected() {
  std::lock_guard<std::mutex> g(mtx_);
  s_.connected = false;
  s_.server.clear();
}

bool NetworkState::isConnected() const {
  std::lock_guard<std::mutex> g(mtx_);
  return s_.connected;
}

std::string NetworkState::server() const {
  std::lock_guard<std::mutex> g(mtx_);
  return s_.server;
}

NetworkState::Snapshot NetworkState::snapshot() const {
  std::lock_guard<std::mutex> g(mtx_);
  return s_;
}

}  // namespace torvic
