// Users' credential caches and the machine's.
//
// Krb5CredentialsCache::GetCCache() is the process-wide manager. A user's
// default cache is a FILE cache named by the setting
// torvic::PN::KRB5_CCACHE_FILE_NAME (default "FILE:/tmp/krb5cc_%{uid}";
// "%{uid}" becomes the uid). writeUserCCache puts credentials there owned by
// the user, mode 0600: it writes a private temporary file beside the cache
// and renames it over, so a file or symbolic link planted under the cache's
// name is replaced, never written through.
//
// Cache types are told by the prefix of the name (FILE: when none). Each
// type has an operations object (getCCacheOps) with the ownership check of
// the peer-credential checks: a FILE cache belongs to a uid and gid when it
// is a regular file (not a symbolic link) with that owner and group that only
// its owner can read or write. Other types have no owner the daemon can
// prove, and their check refuses.
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_CCACHE_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_CCACHE_H

#include <krb5/krb5.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/checked_ccache.h"

namespace torvic {
class ADObject;
class TorvicCache;
}

class Krb5CCacheOps {
 public:
  virtual ~Krb5CCacheOps();
  // Returns when the open cache belongs to uid and gid; throws
  // KerberosException (KRB5_FCC_PERM) otherwise.
  virtual void checkOwnership(krb5_context ctx, krb5_ccache cc, uid_t uid, gid_t gid) const;
};

class Krb5CredentialsCache {
 public:
  enum CCType { CC_FILE, CC_DIR, CC_KEYRING, CC_KCM, CC_MEMORY, CC_OTHER };
  // The users' cache type: KCM when the default cache name is a KCM name.
  enum KRB5_CCACHE_TYPE { KRB5_CCACHE_FILE = 0, KRB5_CCACHE_KCM = 1 };
  static KRB5_CCACHE_TYPE GetUserCCType();
  // The directory of the users' FILE caches: that of the default name
  // (torvic::PN::KRB5_CCACHE_FILE_NAME), "/tmp" when it names no FILE cache.
  static std::string FileCCacheDirectory();

  static Krb5CredentialsCache* GetCCache();
  // The name of the machine's credential cache (the in-memory cache of the
  // directory agent's machine credentials, torvic::MachineCredentials, which
  // names it here with SetMachineCCache each time it gets a new ticket); ""
  // while there is none.
  static std::string GetMachineCCache();
  static void SetMachineCCache(const std::string& name);
  static CCType CCTypeFromName(const std::string& name);
  static const Krb5CCacheOps& getCCacheOps(CCType type);
  // Returns when the named cache belongs to uid and gid (its type's
  // check); throws KerberosException otherwise, also when the name cannot
  // be resolved (ResolveCCache's text).
  static void CheckOwnership(const std::string& name, uid_t uid, gid_t gid);
  // CheckOwnership, keeping the checked cache open for its use.
  static CheckedCCache OpenOwned(const std::string& name, uid_t uid, gid_t gid);

  // The cache a command-line program run by uid finds for it: the process's
  // default cache (KRB5CCNAME) when it holds a principal, else the uid's
  // default cache when it does; "" when neither does. `mustExist` is the
  // callers' and always holds here.
  std::string findUserCCache(uid_t uid, bool mustExist);
  // The principal stored in the cache `ccname`, "" when there is none.
  static std::string GetUPN(const std::string& ccname);
  // The uid's default cache name ("FILE:/tmp/krb5cc_10001").
  std::string genUserDefaultCCache(krb5_context ctx, uid_t uid);
  // Writes `creds` into the FILE cache `ccname` (replacing it), owned by uid
  // and gid with mode 0600, and remembers it for renewal and clean-up. A
  // KCM cache is written by a child process running as uid and gid (the KCM
  // server owns caches by its peer's uid), and refused with KRB5_CC_NOSUPP
  // while no KCM server answers. Throws KerberosException; other cache
  // types are refused.
  void writeUserCCache(krb5_context ctx, const std::string& ccname, krb5_creds* creds,
                       uid_t uid, gid_t gid);
  // A name for a new FILE cache of uid in FileCCacheDirectory() that no
  // file has yet ("FILE:/tmp/krb5cc_10001_<random>").
  std::string newUserCCacheName(uid_t uid);
  // Destroys the cache (the user name is for the log line). A cache that is
  // already gone is not an error.
  void clearCCache(const std::string& user, const std::string& ccname);
  // clearCCache of a cache that must belong to uid and gid. A FILE cache is
  // checked (fstatat, never following a link) and removed (unlinkat)
  // relative to its opened directory, so the name cannot be pointed
  // elsewhere in between; other types are checked by their type's check.
  // Throws KerberosException when the cache is not theirs.
  void clearOwnedCCache(const std::string& user, const std::string& ccname, uid_t uid,
                        gid_t gid);
  // Removes the users' FILE caches whose TGT has ended: those named by the
  // default name (torvic::PN::KRB5_CCACHE_FILE_NAME) in its directory, each
  // owned by the uid in its name, and the remembered ones, each owned by the
  // uid it was written for. Safety rules in krb5_ccache_clean.h. Returns how
  // many were removed.
  int cleanCCaches();
  // The remembered caches.
  std::set<std::string> knownCaches();
  // The uid a remembered cache was written for; false when not remembered.
  bool cacheOwner(const std::string& ccname, uid_t* uid);

 private:
  Krb5CredentialsCache() = default;
  std::mutex mutex_;
  std::map<std::string, uid_t> caches_;  // name, the uid it was written for
};

// Opens the named cache into `cc` (closed with it). Throws KerberosException
// "resolve cache:<the library's reason>" when the name cannot be resolved.
void ResolveCCache(krb5_context ctx, const std::string& name, KerberosCCache& cc);

// Renews the TGTs of the remembered user caches (and of `ccname` when not
// empty) that can still be renewed, in place (a FILE cache only when it is
// a regular file of the uid it was written for, read and replaced without
// following links); with `ccname` empty, then also the
// machine credentials of the process-wide agent (ADAgent::renewTicket), whose
// failure is thrown (KerberosException) after the user caches were done. The
// object cache and server name are accepted for the daemon's call and not
// needed. Returns how many caches were renewed; failures of single user
// caches are logged.
int renewKrb5Credentials(torvic::TorvicCache* cache, const std::string& server,
                         krb5_context ctx, const std::string& ccname);

// True when the cache `ccname` holds a ticket-granting ticket of its client's
// realm that has not ended; `tgt` gets a copy of it. A FILE cache is read
// through a descriptor opened without following a link (a link gives false).
bool validTgt(krb5_context ctx, const std::string& ccname, krb5_creds* tgt);

// Renews the TGT of the user's cache `ccname` in place (a FILE cache only
// when it is a regular file of the user's uid). `option` 0 renews; any other
// value is refused (KRB5_CC_NOSUPP). Throws KerberosException when the cache
// has no TGT that can still be renewed, or the renewal fails.
void renewKrb5CredentialsByCCName(krb5_context ctx, const torvic::ADObject& user,
                                  const std::string& ccname, int option);

#endif
