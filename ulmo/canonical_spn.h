// A service principal name, "service/host[:port][/name][@REALM]", and its
// canonical form: service class and host in lower case and the realm of
// the account that holds the name in the directory (the joined domain's
// controller first, then the forest's global catalog), or, when no account
// holds it, the realm of the known domain whose DNS name ends the host name.
#ifndef OSTREL_ULMO_CANONICAL_SPN_H
#define OSTREL_ULMO_CANONICAL_SPN_H

#include <string>

namespace torvic {

class ADAgent;

class CanonicalSpn {
 public:
  static constexpr size_t kMaxLength = 1024;

  // Parses `spn`; isValid() tells whether it was accepted.
  explicit CanonicalSpn(const std::string& spn);

  bool isValid() const { return valid_; }
  const std::string& service() const { return service_; }
  const std::string& host() const { return host_; }
  const std::string& port() const { return port_; }
  const std::string& name() const { return name_; }
  const std::string& realm() const { return realm_; }

  // The canonical text, "" when the name is not valid or no realm is found.
  // Directory failures are thrown (TORVICException).
  std::string canonicalize(ADAgent* agent);

 private:
  std::string service_, host_, port_, name_, realm_;
  bool valid_ = false;
};

}  // namespace torvic

#endif
