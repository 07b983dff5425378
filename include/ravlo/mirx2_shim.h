// The directory-client daemon's view of a user, through the client API
// library: one session per call, opened and closed inside it.
#ifndef OSTREL_RAVLO_MIRX2_SHIM_H
#define OSTREL_RAVLO_MIRX2_SHIM_H

#include <string>

namespace ravlo {

class Mirx2Shim {
 public:
  // True when the user's directory object was found; fills the account name
  // and the SID when the object has them (an output it lacks stays as it
  // was). Throws zolt::SystemException when the library cannot be loaded.
  static bool getUserAndSid(const std::string& user, std::string& adName, std::string& sid);
};

}  // namespace ravlo

#endif
