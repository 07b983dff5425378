#include "platform/libulmo/msrpc/netlogon_channels.h"

#include "platform/libmirx/logger.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kLogger[] = "ulmo.netlogon";

}  // namespace

std::shared_ptr<NetlogonChannels::Slot> NetlogonChannels::slot(const std::string& dc) {
  std::lock_guard<std::mutex> hold(slotsLock_);
  std::shared_ptr<Slot>& s = slots_[dc];
  if (!s) s = std::make_shared<Slot>();
  return s;
}

NetlogonChannel& NetlogonChannels::openChannel(const std::string& dc, Slot& s) {
  if (!s.channel || !s.channel->isOpen()) {
    s.channel.reset();
    std::unique_ptr<NetlogonChannel> channel = make_(dc);
    channel->open();
    ++setUps_;
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Netlogon secure channel to %s set up", dc.c_str());
    s.channel = std::move(channel);
  }
  return *s.channel;
}

template <typename Call>
auto NetlogonChannels::withChannel(const std::string& dc, Call call)
    -> decltype(call(std::declval<NetlogonChannel&>())) {
  std::shared_ptr<Slot> s = slot(dc);
  std::lock_guard<std::mutex> hold(s->lock);
  const bool kept = s->channel && s->channel->isOpen();
  try {
    return call(openChannel(dc, *s));
  } catch (const TORVICException& e) {
    s->channel.reset();
    if (!kept) throw;
    TORVIC_LOG(getLogger(kLogger), Logger::INFO,
               "Netlogon secure channel to %s failed (%s): setting it up again", dc.c_str(), e.what());
  }
  try {
    return call(openChannel(dc, *s));
  } catch (const TORVICException&) {
    s->channel.reset();
    throw;
  }
}

NetlogonLogonResult NetlogonChannels::samLogonNetwork(const std::string& dc,
                                                      const NetlogonNetworkLogon& logon) {
  return withChannel(dc, [&logon](NetlogonChannel& c) { return c.samLogonNetwork(logon); });
}

uint32_t NetlogonChannels::getDomainInfo(const std::string& dc, const NetLogonWrkStnInfo& info,
                                         NetLogonDomainInfo& out) {
  return withChannel(dc, [&info, &out](NetlogonChannel& c) { return c.getDomainInfo(info, out); });
}

}  // namespace torvic
