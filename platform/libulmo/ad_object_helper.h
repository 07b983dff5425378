// What a client that may not see a whole directory object gets of it.
//
// censor drops the secrets this system keeps on cached objects (the offline
// password hash, its salt and time, the saved service ticket with its salt
// and change number, the offline failure count and lockout time) and the
// directory's secret attributes (password hashes and histories, Kerberos
// keys, local administrator passwords, trust secrets). It works on a
// private copy: the object given, often one the object cache hands to every
// thread, is never changed.
#ifndef OSTREL_PLATFORM_LIBULMO_AD_OBJECT_HELPER_H
#define OSTREL_PLATFORM_LIBULMO_AD_OBJECT_HELPER_H

#include <string>
#include <vector>

#include "ulmo/ad_object.h"

namespace torvic {

class ADObjectHelper {
 public:
  static ADObjectHelper* GetObjectHelper();

  // A copy of `object` without the censored attributes; a null object stays
  // null.
  ADObject censor(const ADObject& object) const;
  // The names censor drops.
  static const std::vector<std::string>& censoredAttributes();

 private:
  ADObjectHelper() = default;
};

}  // namespace torvic

#endif
