// A host name with an optional port, as the domain-controller lists carry
// them. Host names are kept in lower case.
#ifndef OSTREL_PLATFORM_LIBULMO_HOST_PORT_H
#define OSTREL_PLATFORM_LIBULMO_HOST_PORT_H

#include <cstdint>
#include <list>
#include <string>

class HostPort {
 public:
  static constexpr int32_t NO_PORT = -1;

  HostPort() = default;
  HostPort(const std::string& host, int32_t port, uint16_t priority = 0, uint16_t weight = 0);

  std::string getHostname() const { return host_; }
  int32_t getPort() const { return port_; }
  uint16_t priority() const { return priority_; }
  uint16_t weight() const { return weight_; }
  // "host" or "host:port".
  std::string toString() const;
  bool operator==(const HostPort& other) const {
    return host_ == other.host_ && port_ == other.port_;
  }

  // "host", "host:port" or "[v6addr]:port"; an empty host or a port outside
  // 1..65535 gives false and leaves `out` as it was.
  static bool parse(const std::string& text, HostPort* out);

 private:
  std::string host_;
  std::string other_;
  int32_t port_ = NO_PORT;
  uint16_t priority_ = 0;
  uint16_t weight_ = 0;
};

typedef std::list<HostPort> HostPortList;

// Appends to `list`, in order, each record of `other` that it does not hold
// yet (by ==); merging a list into itself appends nothing. Returns `list`.
HostPortList& AddHostPorts(HostPortList& list, const HostPortList& other);

#endif
