// Service principal names: "service/host[:port][/service-name][@REALM]"
// parsed into their parts, and the canonical form of a name held by an
// account of the joined domain.
#ifndef OSTREL_ULMO_CANONICAL_SPN_H
#define OSTREL_ULMO_CANONICAL_SPN_H

#include <string>

namespace torvic {

class ADAgent;

class CanonicalSpn {
 public:
  // Parses `spn`. Valid: a service and a host, each without "/", "@", ":",
  // white space or control characters; an optional decimal port from 1 to
  // 65535; an optional service name and realm of the same characters; 1024
  // characters at most.
  explicit CanonicalSpn(const std::string& spn);

  bool isValid() const { return valid_; }
  const std::string& service() const { return service_; }
  const std::string& host() const { return host_; }
  const std::string& port() const { return port_; }
  const std::string& serviceName() const { return serviceName_; }
  const std::string& realm() const { return realm_; }

  // The canonical name of the account in the directory that holds the name
  // (without its realm; the directory compares without regard to case):
  // the service as given, the account's DNS host name (the host as given
  // when it has none) in lower case, the port and service name as given, and
  // "@" with the account's realm, the DNS name of its domain in upper case.
  // Throws BaseException BE_NOT_FOUND when no account holds it, BE_BAD_DATA
  // when several do or the name is not valid, and the agent's exceptions.
  std::string canonicalize(ADAgent& agent) const;

 private:
  std::string service_, host_, port_, serviceName_, realm_;
  bool valid_ = false;
};

}  // namespace torvic

#endif
