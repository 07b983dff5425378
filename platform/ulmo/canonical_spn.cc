#include "ulmo/canonical_spn.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "ldap_binding.h"
#include "object_lookup.h"
#include "ulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

constexpr size_t kMaxSpn = 1024;

bool PlainPart(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == '@' || c == ':') return false;
  }
  return true;
}

[[noreturn]] void Fail(int code, const std::string& text) {
  throw BaseException(code, text.c_str(), __FILE__, __LINE__, "BaseException");
}

// The DNS name of the domain of a DN: its DC components joined by points.
std::string DomainOfDn(const std::string& dn) {
  std::string out;
  size_t pos = 0;
  while (pos < dn.size()) {
    size_t comma = dn.find(',', pos);
    std::string rdn = dn.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t b = rdn.find_first_not_of(' ');
    rdn = b == std::string::npos ? std::string() : rdn.substr(b);
    if (rdn.size() > 3 && lookup::Lower(rdn.substr(0, 3)) == "dc=") {
      if (!out.empty()) out += '.';
      out += rdn.substr(3);
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

CanonicalSpn::CanonicalSpn(const std::string& spn) {
  if (spn.empty() || spn.size() > kMaxSpn) return;
  std::string rest = spn;
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    realm_ = rest.substr(at + 1);
    rest.erase(at);
    if (!PlainPart(realm_)) return;
  }
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return;
  service_ = rest.substr(0, slash);
  rest.erase(0, slash + 1);
  slash = rest.find('/');
  if (slash != std::string::npos) {
    serviceName_ = rest.substr(slash + 1);
    rest.erase(slash);
    if (!PlainPart(serviceName_)) return;
  }
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    port_ = rest.substr(colon + 1);
    rest.erase(colon);
    if (port_.empty() || port_.size() > 5 ||
        port_.find_first_not_of("0123456789") != std::string::npos)
      return;
    long p = strtol(port_.c_str(), nullptr, 10);
    if (p < 1 || p > 65535) return;
  }
  host_ = rest;
  valid_ = PlainPart(service_) && PlainPart(host_);
}

std::string CanonicalSpn::canonicalize(ADAgent& agent) const {
  if (!valid_) Fail(BE_BAD_DATA, "Not a service principal name");
  std::string name = service_ + "/" + host_;
  if (!port_.empty()) name += ":" + port_;
  if (!serviceName_.empty()) name += "/" + serviceName_;
  std::string filter = std::string("(") + AD::SERVICE_PRINCIPAL_NAME + "=" +
                       LdapFilterEscape(name) + ")";
  std::vector<ADObject> holders = agent.search(filter, {AD_DN, AD_DNS_HOST_NAME});
  if (holders.empty()) Fail(BE_NOT_FOUND, "No account holds " + name);
  if (holders.size() > 1) {
    Fail(BE_BAD_DATA, name + " is held by " + std::to_string(holders.size()) + " accounts");
  }
  const ADObject& account = holders.front();
  std::string host = account.getString(AD_DNS_HOST_NAME, std::string());
  if (host.empty()) host = host_;
  std::string out = service_ + "/" + lookup::Lower(host);
  if (!port_.empty()) out += ":" + port_;
  if (!serviceName_.empty()) out += "/" + serviceName_;
  std::string domain = DomainOfDn(account.dn());
  if (domain.empty()) domain = agent.getDomain();
  return out + "@" + Upper(domain);
}

}  // namespace torvic
