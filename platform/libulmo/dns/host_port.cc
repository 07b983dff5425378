#include "platform/libulmo/dns/host_port.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

HostPort::HostPort(const std::string& host, int32_t port, uint16_t priority, uint16_t weight)
    : host_(host), port_(port), priority_(priority), weight_(weight) {
  std::transform(host_.begin(), host_.end(), host_.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

std::string HostPort::toString() const {
  if (port_ == NO_PORT) return host_;
  if (host_.find(':') != std::string::npos) return "[" + host_ + "]:" + std::to_string(port_);
  return host_ + ":" + std::to_string(port_);
}

bool HostPort::parse(const std::string& text, HostPort* out) {
  std::string host = text;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
      if (text.find(':', colon + 1) != std::string::npos) return false;  // bare IPv6
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (host.empty()) return false;
  int32_t p = NO_PORT;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    long v = strtol(port.c_str(), nullptr, 10);
    if (v < 1 || v > 65535) return false;
    p = static_cast<int32_t>(v);
  }
  *out = HostPort(host, p);
  return true;
}

HostPortList& AddHostPorts(HostPortList& list, const HostPortList& other) {
  if (&list == &other) return list;
  for (const HostPort& hp : other)
    if (std::find(list.begin(), list.end(), hp) == list.end()) list.push_back(hp);
  return list;
}
