// A DNS client of one server over TCP (RFC 1035 4.2.2: each message preceded
// by its length in two bytes), and the server search of the DNS tools.
//
// Every step has a deadline: connecting, sending and reading the whole
// answer must each end within the client's time-out. An answer that does
// not come, ends early, does not parse or does not carry the request's ID
// counts as no answer. A server that cannot be connected to throws
// torvic::BSDSocketsException.
#ifndef OSTREL_PLATFORM_LIBULMO_DNS_NS_LOOKER_H
#define OSTREL_PLATFORM_LIBULMO_DNS_NS_LOOKER_H

#include <netinet/in.h>

#include <list>
#include <memory>
#include <string>

#include "platform/libulmo/dns/dns_message.h"

namespace torvic {

// A name and its IPv4 addresses as dotted texts.
struct HostEntry {
  std::string name;
  std::list<std::string> addrs;
};
typedef std::shared_ptr<HostEntry> HostEntryPtr;

class NSLooker {
 public:
  // `server`: the server's IPv4 address text; `timeout` in seconds;
  // `tries` attempts per exchange (a broken kept connection is reopened
  // within them); `tcp` must be true (no UDP transport).
  NSLooker(const std::string& server, unsigned int timeout, int tries, bool tcp);
  virtual ~NSLooker();
  NSLooker(const NSLooker&) = delete;
  NSLooker& operator=(const NSLooker&) = delete;

  const std::string& getServerAddress() const { return server_; }

  // Sends the request and returns the parsed answer, or null.
  DnsMessagePtr exchange(const DnsMessage& request);
  // The address records of `name` (the canonical name when the answer
  // follows an alias), or null when there are none. `recurse` asks the
  // server to recurse.
  HostEntryPtr lookup(const std::string& name, bool recurse);
  // The pointer record's target of `addr` (network order) as the entry's
  // name and the address as its only address, or null.
  HostEntryPtr reverse(in_addr addr, bool recurse);

 private:
  void openConnection();
  void closeConnection();
  // One attempt on the open connection; null when no answer came.
  DnsMessagePtr exchangeOnce(const NetBuf& wire, uint16_t id);

  std::string server_;
  unsigned int timeout_;
  int tries_;
  int fd_ = -1;
  // The last attempt failed because the server closed the connection.
  bool closedByPeer_ = false;
};

// `name` as an entry: a dotted IPv4 address as it stands, else its IPv4
// addresses by the system's resolver (hosts file included); null when it
// has none. `canonical` asks for the canonical name; `tcp` is accepted for
// the callers.
HostEntryPtr NSLookerFindHost(const std::string& name, bool canonical, bool tcp);

// True when `server` answers a query over TCP within `timeout` seconds.
bool IsDnsServerAlive(const std::string& server, unsigned int timeout, bool tcp);

// The DNS servers to use: the setting "dns.servers", else the "nameserver"
// lines of `resolvConf`.
std::list<std::string> ConfiguredDnsServers(const std::string& resolvConf = "/etc/resolv.conf");

// The first configured server that answers (IsDnsServerAlive, 2 s; one
// that answered a probe of this process before is taken without another);
// throws DNSUnavailableException when none does.
std::string FindGoodDnsServer(bool tcp);

}  // namespace torvic

#endif
