// Two small questions to the directory-client daemon through the client
// API library: does it answer, and what are a user's directory account name
// and SID.
#ifndef OSTREL_RAVLO_MIRX2_SHIM_H
#define OSTREL_RAVLO_MIRX2_SHIM_H

#include <string>

namespace ravlo {

class Mirx2Shim {
 public:
  // A client API session can be opened.
  static bool ping();
  // True when the user's directory object was found; adName and sid are set
  // from "vAZAccountName" and "_SID" where the object has them, else kept.
  static bool getUserAndSid(const std::string& user, std::string& adName, std::string& sid);
};

}  // namespace ravlo

#endif
