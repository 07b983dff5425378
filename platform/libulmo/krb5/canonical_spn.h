// A service principal name, "service/host[:port][/name][@REALM]", and its
// canonical form as the directory holds it: the service class as given, the
// DNS host name of the account that holds the name, and that account's
// realm. The holder is searched on the joined domain's controller first,
// then on the forest's global catalog; a name nobody holds has no canonical
// form.
#ifndef OSTREL_PLATFORM_LIBULMO_CANONICAL_SPN_H
#define OSTREL_PLATFORM_LIBULMO_CANONICAL_SPN_H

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

  // The canonical text, "" when the name is not valid or there is no agent.
  // BaseException BE_NOT_FOUND when no account holds the name, BE_BAD_DATA
  // when several do; directory failures are thrown (TORVICException).
  std::string canonicalize(ADAgent* agent);

 private:
  std::string service_, host_, port_, name_, realm_;
  bool valid_ = false;
};

}  // namespace torvic

#endif
