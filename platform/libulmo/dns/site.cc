#include "platform/libulmo/dns/site.h"

#include <strings.h>

#include <cstdlib>

#include "mirx/hex_codec.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

// The RDNs of `dn` as (attribute, unescaped value) pairs; multi-valued RDNs
// keep their "+" parts in the value, which is enough to find "CN=Sites".
std::vector<std::pair<std::string, std::string>> SplitDn(const std::string& dn) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string attr, value;
  bool inValue = false;
  for (size_t i = 0; i < dn.size(); ++i) {
    char c = dn[i];
    if (c == '\\' && i + 1 < dn.size()) {
      unsigned char byte;
      if (i + 2 < dn.size() && HexDecode(&dn[i + 1], 1, &byte)) {
        value += static_cast<char>(byte);
        i += 2;
      } else {
        value += dn[++i];
      }
      continue;
    }
    if (c == ',' || c == ';') {
      out.emplace_back(attr, value);
      attr.clear();
      value.clear();
      inValue = false;
      continue;
    }
    if (!inValue && c == '=') {
      inValue = true;
      continue;
    }
    if (inValue) {
      value += c;
    } else if (c != ' ' || !attr.empty()) {
      attr += c;
    }
  }
  if (inValue) out.emplace_back(attr, value);
  return out;
}

}  // namespace

bool IpSubnet::contains(const IpAddress& a) const {
  if (a.family != network.family) return false;
  int full = prefix / 8, rest = prefix % 8;
  for (int i = 0; i < full; ++i) {
    if (a.bytes[i] != network.bytes[i]) return false;
  }
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a.bytes[full] & mask) == network.bytes[full];
}

bool IpSubnet::parse(const std::string& text, IpSubnet* out) {
  size_t slash = text.find('/');
  if (slash == std::string::npos || slash + 1 >= text.size() || text.size() - slash > 4) {
    return false;
  }
  IpSubnet s;
  if (!IpAddress::parse(text.substr(0, slash), &s.network)) return false;
  int bits = 0;
  for (size_t i = slash + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    bits = bits * 10 + (text[i] - '0');
  }
  if (bits > static_cast<int>(s.network.size() * 8)) return false;
  s.prefix = bits;
  for (int i = 0; i < static_cast<int>(s.network.size()); ++i) {
    int keep = bits - i * 8;
    if (keep >= 8) continue;
    s.network.bytes[i] &= keep <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - keep));
  }
  *out = s;
  return true;
}

std::string SiteFromDn(const std::string& dn) {
  std::vector<std::pair<std::string, std::string>> rdns = SplitDn(dn);
  for (size_t i = 1; i < rdns.size(); ++i) {
    if (strcasecmp(rdns[i].first.c_str(), "CN") == 0 &&
        strcasecmp(rdns[i].second.c_str(), "Sites") == 0) {
      return rdns[i - 1].second;
    }
  }
  return std::string();
}

std::string MatchSite(const std::vector<IpAddress>& addresses,
                      const std::vector<SiteSubnet>& subnets) {
  for (const IpAddress& a : addresses) {
    const SiteSubnet* best = nullptr;
    for (const SiteSubnet& s : subnets) {
      if (s.subnet.contains(a) && (best == nullptr || s.subnet.prefix > best->subnet.prefix)) {
        best = &s;
      }
    }
    if (best != nullptr) return best->site;
  }
  return std::string();
}

std::string LookupSite(const DirectorySearch& search, const std::vector<IpAddress>& addresses) {
  std::vector<ADObject> root =
      search("", 0, "(objectClass=*)", {"serverName", "configurationNamingContext"});
  if (root.empty()) return std::string();
  std::string config = root.front().getString("configurationNamingContext", "");
  std::string own = SiteFromDn(root.front().getString("serverName", ""));
  if (config.empty() || addresses.empty()) return own;

  std::vector<SiteSubnet> subnets;
  try {
    for (const ADObject& o : search("CN=Subnets,CN=Sites," + config, 1, "(objectClass=subnet)",
                                    {"cn", "siteObject"})) {
      SiteSubnet s;
      s.site = SiteFromDn(o.getString("siteObject", ""));
      if (!s.site.empty() && IpSubnet::parse(o.getString("cn", ""), &s.subnet)) {
        subnets.push_back(s);
      }
    }
  } catch (const LDAPNoSuchObjectException&) {
    // A forest without a subnets container has no subnets.
  }
  std::string matched = MatchSite(addresses, subnets);
  return matched.empty() ? own : matched;
}

}  // namespace torvic
