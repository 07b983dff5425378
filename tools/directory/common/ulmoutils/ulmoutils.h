// The credential and binding routines of the directory tools that act with
// an administrator's credentials, and of the directory editor: which
// identity a program uses (a user and password, the caller's own credential
// cache, or the host's machine credentials), a filled credential cache for
// it, and a connected binding made from that cache.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_ULMOUTILS_ULMOUTILS_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_ULMOUTILS_ULMOUTILS_H

#include <memory>
#include <string>

#include "platform/libulmo/ldap/ad_binding.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

// Where a credential cache comes from.
enum CCNSource : int32_t {
  CCN_USER_DEFAULT = 0,  // the calling user's default cache
  CCN_MACHINE = 1,       // the host's machine credentials
  CCN_USER = 2,          // a user's credentials (a password, or the caller's cache)
};

// Settles user, password and cache name; true when an existing cache is
// used (cacheName names it), false when the program authenticates with the
// user name and password (prompted for when interactive).
bool DetermineCredentials(std::string& user, bool passwordGiven, Shredder& password, std::string& cacheName,
                          const std::string& domain, bool interactive);
bool DetermineCredentials(std::string& user, Shredder& password, std::string& cacheName,
                          const std::string& domain, bool interactive);

// The credential cache of `source`; for a user's credentials a new cache
// filled from the password (in memory with `memoryToken`) unless the
// caller's own cache serves. A typed password is stored through `password`;
// `principal` receives the cache's principal.
std::string getCCName(CCNSource source, const std::string& user, Shredder* password, std::string* principal,
                      void* memoryToken, void* locator, bool interactive);

// A connected binding to `domain` (the joined domain when empty) with the
// credentials of `source`; `ccName` receives the cache's name.
std::shared_ptr<ADBinding> getBindingPtr(CCNSource source, const std::string& domain, const std::string& user,
                                         const Shredder& password, std::string& ccName,
                                         const std::string& server, bool gc, bool interactive,
                                         void* memoryToken);

// The principal the binding authenticates as, "" when unknown.
std::string getBindingUser(const std::shared_ptr<ADBinding>& binding);

// Owner, group and DACL (true) or the DACL only (false) in the security
// descriptors the binding reads; reconnects when the choice changes.
void setSDFlag(const std::shared_ptr<ADBinding>& binding, bool full);

}  // namespace torvic

#endif
