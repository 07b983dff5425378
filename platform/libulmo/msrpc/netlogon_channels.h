// The Netlogon secure channels of this host: one per domain controller, set
// up on first use and kept for every later call, calls over one channel one
// at a time. A call that fails on the channel (the connection breaks, the DC
// faults, an answer does not verify) drops it, and the call is made once
// more over a new channel; the second failure is thrown.
#ifndef OSTREL_PLATFORM_LIBULMO_NETLOGON_CHANNELS_H
#define OSTREL_PLATFORM_LIBULMO_NETLOGON_CHANNELS_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/libulmo/msrpc/netlogon_client.h"

namespace torvic {

class NetlogonChannels {
 public:
  // Makes the (not yet open) channel to a domain controller.
  using Factory = std::function<std::unique_ptr<NetlogonChannel>(const std::string& dc)>;
  explicit NetlogonChannels(Factory make) : make_(std::move(make)) {}

  NetlogonLogonResult samLogonNetwork(const std::string& dc, const NetlogonNetworkLogon& logon);
  // NetrLogonGetDomainInfo over the channel to `dc` (see netlogon_client.h).
  uint32_t getDomainInfo(const std::string& dc, const NetLogonWrkStnInfo& info,
                         NetLogonDomainInfo& out);
  // Channels set up so far.
  unsigned setUps() const { return setUps_.load(); }

 private:
  struct Slot {
    std::mutex lock;
    std::unique_ptr<NetlogonChannel> channel;
  };
  std::shared_ptr<Slot> slot(const std::string& dc);
  NetlogonChannel& openChannel(const std::string& dc, Slot& slot);
  // `call` over the kept channel to `dc`, and once more over a new one when
  // it fails on a kept channel.
  template <typename Call>
  auto withChannel(const std::string& dc, Call call) -> decltype(call(std::declval<NetlogonChannel&>()));

  Factory make_;
  std::mutex slotsLock_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
  std::atomic<unsigned> setUps_{0};
};

}  // namespace torvic

#endif
