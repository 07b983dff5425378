// Password validation and change for a connection's client: against the
// domain by Kerberos; against the cached salted hash (or the user's saved
// service ticket) when the domain is away or the cache is asked first, with
// wrong cached passwords counted up to the domain's lockout threshold; by
// the PAM password-check helper for accounts this system does not own; and
// the user's own password change and an administrator's set.
// Refusals are thrown. Passwords never reach a log line or an exception
// text.
#ifndef OSTREL_IDLINKD_PASSWORD_VALIDATOR_H
#define OSTREL_IDLINKD_PASSWORD_VALIDATOR_H

#include <functional>
#include <string>

#include "platform/libulmo/krb5/checked_ccache.h"
#include "ulmo/ad_object.h"
#include "ulmo/torvic_shredder.h"

struct _krb5_creds;
typedef struct _krb5_creds krb5_creds;
class TORVICException;

namespace torvic {

class ADAgent;
class LoginService;
class TorvicCache;

class PasswordValidator {
 public:
  // Throws unless the peer may use the named credential cache (the
  // connection's own check).
  typedef std::function<CheckedCCache(const std::string* ccache)> CredsCheck;

  // `logins` makes the credential cache after a password change; it
  // outlives the validator.
  PasswordValidator(ADAgent* agent, TorvicCache* dcCache, LoginService& logins,
                    CredsCheck checkCreds)
      : agent_(agent), dcCache_(dcCache), logins_(logins), checkCreds_(std::move(checkCreds)) {}
  // Waits for the hash saves this validator queued.
  ~PasswordValidator();
  PasswordValidator(const PasswordValidator&) = delete;
  PasswordValidator& operator=(const PasswordValidator&) = delete;

  // Finds the user and validates the password (validatePassword); `mode` 0
  // as configured, 1 the domain only, 2 the cache first. Fills `creds`
  // (when given) on an online validation. A user of a domain in the NTLM
  // list (InNtlmAuthList) is checked by NTLM instead, with no credentials
  // and no cache made; a refusal is an SMBException of the NT status.
  ADObject validatePlainTextUser(const std::string& name, const Shredder& password,
                                 krb5_creds* creds, bool createCache, int mode);
  bool validatePassword(const std::string& name, const Shredder& password, ADObject& user,
                        krb5_creds* creds, int mode);
  // False when no KDC answered (the cache is then to be asked).
  bool validatePasswordAgainstAD(const std::string& name, const Shredder& password,
                                 ADObject& user, krb5_creds* creds);
  // The cached hash (after the user's pending save, if any), else the saved
  // service ticket; refused while the user is locked out.
  bool validatePasswordAgainstCache(const std::string& name, const Shredder& password,
                                    ADObject& user, bool cacheFirst);
  // The local password check of an account this system does not own: 0, or
  // thrown.
  int validatePlainTextUserNonQHN(const std::string& name, const Shredder& password);
  bool cacheAuthFirst(const std::string& name, const Shredder& password, ADObject& user,
                      bool healthy, int mode);
  // After a good online password: the hash anew (saved after the reply for a
  // cached user), the failure count cleared.
  void cacheAuthUpdate(ADObject& user, const Shredder& password);
  // Counts a wrong cached password and locks the user out at the domain's
  // threshold.
  void failedLoginAttempt(ADObject& user, const TORVICException* e, bool cacheFirst,
                          const char* method, const Shredder& password);
  // Puts the salted hash on the user unless the deny or allow list says
  // otherwise (then any saved hash is removed).
  void savePwdHash(ADObject& user, const Shredder& password);

  // Password change (op 7, 1403), set by an administrator (8, 1401) or set
  // with the credentials of a cache the peer owns (9, 1402).
  void doPassword(unsigned op, const std::string* user, const Shredder* newPassword,
                  const Shredder* oldPassword, const std::string* admin,
                  const Shredder* adminPassword, const std::string* ccache, bool createCCache);
  // Called after a password change or set with the user as the directory
  // now has it; the offline password hash is kept here.
  void passwordChanged(ADObject& user, const Shredder& newPassword);
  // An expired password must not be accepted from the offline cache: while
  // the cache is asked first (PN::TORVICD_PREFER_CACHE_TO_VALIDATE) and the
  // user's domain answers, the cached hash of a user whose password has
  // expired goes, from a copy written back whole (`user` keeps its own
  // attributes). True when it went.
  bool flushExpiredPasswordHash(const ADObject& user);

 private:
  // The NTLM road of validatePlainTextUser: the user's object.
  ADObject validateByNtlm(const std::string& domain, const ADObject& user,
                          const Shredder& password, int mode);

  ADAgent* agent_;
  TorvicCache* dcCache_;
  LoginService& logins_;
  CredsCheck checkCreds_;
};

}  // namespace torvic

#endif
