// Login services of a connection: the user's credential cache after a
// password check, the ownership of a credential cache a client names, and
// the daemon's share of a PAM session's start and end.
#ifndef OSTREL_IDLINKD_LOGIN_SERVICE_H
#define OSTREL_IDLINKD_LOGIN_SERVICE_H

#include <krb5/krb5.h>
#include <sys/types.h>

#include <string>

#include "platform/libulmo/krb5/checked_ccache.h"

class KerberosCredentials;

namespace torvic {

class ADAgent;
struct PeerIdentity;

class LoginService {
 public:
  // `agent` null: the process-wide agent. `peer` outlives the service.
  LoginService(ADAgent* agent, const PeerIdentity& peer) : agent_(agent), peer_(peer) {}
  LoginService(const LoginService&) = delete;
  LoginService& operator=(const LoginService&) = delete;

  // Writes `creds` into the user's default credential cache, owned by the
  // user; failures are logged, never thrown.
  void createCredCache(const std::string& user, KerberosCredentials& creds);
  void createCredCache(const std::string& user, krb5_creds* creds);
  // Adds the user's group policy at login (GPException while the machine
  // policy is not ready).
  void userLogin(const std::string& user);
  // Only root or the user concerned may end the user's session
  // (BaseException 1009 otherwise): removes the sudo and rolerun timestamp
  // caches and the credential cache as configured.
  void userLogout(const std::string& user, const std::string& app, const std::string& ccache,
                  int uid, int gid);

  // Returns when the named credential cache belongs to uid and gid (its
  // cache type's ownership check); throws KerberosException otherwise, also
  // when the name cannot be resolved ("resolve cache:<reason>") or is
  // missing. Root is checked like everyone else. The checked cache is held
  // open, to be used by the returned name.
  static CheckedCCache checkCredsOwnership(const std::string* ccache, uid_t uid, gid_t gid);

 private:
  ADAgent* agent_;
  const PeerIdentity& peer_;
};

}  // namespace torvic

#endif
