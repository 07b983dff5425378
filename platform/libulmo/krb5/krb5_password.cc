#include "platform/libulmo/krb5/krb5_password.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "mirx/full_io.h"
#include "mirx/hex_codec.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/krb5/krb5_keytab.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/file_util.h"

namespace torvic {

namespace {

using namespace ktfile;

const char kLogger[] = "ulmo.krb5.password";
const char kChangePwService[] = "kadmin/changepw";

// The reply of the password service, freed on every path.
struct PasswordReply {
  explicit PasswordReply(krb5_context c) : ctx(c) {
    memset(&codeString, 0, sizeof codeString);
    memset(&resultString, 0, sizeof resultString);
  }
  ~PasswordReply() {
    krb5_free_data_contents(ctx, &codeString);
    krb5_free_data_contents(ctx, &resultString);
  }
  krb5_context ctx;
  int resultCode = 0;
  krb5_data codeString;
  krb5_data resultString;
};

void CheckReply(krb5_context ctx, krb5_error_code rc, PasswordReply& r, const char* what) {
  if (rc != 0) ThrowKerberos(ctx, rc, what);
  if (r.resultCode == KRB5_KPASSWD_SUCCESS) return;
  std::string text = std::string(what) + " refused: ";
  text.append(r.codeString.data != nullptr ? r.codeString.data : "", r.codeString.length);
  // The domain's explanation, made readable (also its policy record).
  char* msg = nullptr;
  if (r.resultString.length > 0 && krb5_chpw_message(ctx, &r.resultString, &msg) == 0 &&
      msg != nullptr) {
    text += " (";
    text += msg;
    text += ")";
    krb5_free_string(ctx, msg);
  }
  int code = BE_PASSWORD_CHANGE_REJECTED;
  if (r.resultCode == KRB5_KPASSWD_SOFTERROR) code = BE_PASSWORD_POLICY;
  else if (r.resultCode == KRB5_KPASSWD_ACCESSDENIED) code = BE_PERMISSION;
  throw BaseException(code, text.c_str(), __FILE__, __LINE__, "BaseException");
}

void ParseName(krb5_context ctx, const std::string& name, KerberosPrincipal& p) {
  krb5_error_code rc = krb5_parse_name(ctx, name.c_str(), &p);
  if (rc != 0) ThrowKerberos(ctx, rc, "parse principal name");
  p.okToFree(true);
}

// The library's calls take the new password as a writable C string; it
// only reads it.
char* PasswordArg(SecretView pw) { return const_cast<char*>(pw.c_str()); }

// The key version the KDC now uses for the account: read off a ticket to
// the account itself, obtained with the new password.
krb5_kvno CurrentKvno(krb5_context ctx, const std::string& principal, SecretView password) {
  KerberosCredentials tgt(ctx);
  GetPasswordCredentials(ctx, principal, password, "", &tgt);
  unsigned char rnd[8];
  Random::Fill(rnd, sizeof rnd);
  const std::string name = "MEMORY:kvno-" + HexEncode(rnd, sizeof rnd);
  StoreCredentials(ctx, name, &tgt);
  KerberosCCache cc(ctx);
  krb5_error_code rc = krb5_cc_resolve(ctx, name.c_str(), &cc);
  if (rc != 0) ThrowKerberos(ctx, rc, "resolve cache");
  cc.okToDestroy();
  KerberosCredentials self(ctx);
  GetServiceTicket(ctx, cc, principal, &self);
  KerberosTicket t(ctx);
  rc = krb5_decode_ticket(&self->ticket, &t);
  if (rc != 0) ThrowKerberos(ctx, rc, "decode ticket");
  t.okToFree();
  return static_cast<krb5_ticket*>(t)->enc_part.kvno;
}

// The salt and string-to-key parameters the KDC announces for an account;
// the keys of every principal of the account are made with them.
class KdcSalt {
 public:
  KdcSalt(krb5_context ctx, krb5_principal account) : ctx_(ctx) {
    memset(&salt_, 0, sizeof salt_);
    memset(&params_, 0, sizeof params_);
    krb5_error_code rc = krb5_get_etype_info(ctx, account, nullptr, &etype_, &salt_, &params_);
    if (rc != 0) ThrowKerberos(ctx, rc, "read the account's salt");
  }
  ~KdcSalt() {
    krb5_free_data_contents(ctx_, &salt_);
    krb5_free_data_contents(ctx_, &params_);
  }
  KdcSalt(const KdcSalt&) = delete;
  KdcSalt& operator=(const KdcSalt&) = delete;
  // The key of `password` for `type` (the caller frees its contents).
  krb5_keyblock key(krb5_enctype type, SecretView password) const {
    krb5_data pw;
    pw.magic = KV5M_DATA;
    pw.data = const_cast<char*>(password.data());
    pw.length = static_cast<unsigned int>(password.size());
    // The parameters the KDC gave belong to its preferred type only.
    const bool own = type == etype_ && params_.length > 0;
    krb5_keyblock k;
    krb5_error_code rc = krb5_c_string_to_key_with_params(ctx_, type, &pw, &salt_, own ? &params_ : nullptr, &k);
    if (rc != 0) ThrowKerberos(ctx_, rc, "make key");
    return k;
  }

 private:
  krb5_context ctx_;
  krb5_enctype etype_ = ENCTYPE_NULL;
  krb5_data salt_, params_;
};

}  // namespace

void ChangePassword(krb5_context ctx, const std::string& principal, SecretView oldPassword,
                    SecretView newPassword, krb5_creds* out) {
  KerberosCredentials cp(ctx);
  GetPasswordCredentials(ctx, principal, oldPassword, kChangePwService, &cp);
  PasswordReply r(ctx);
  krb5_error_code rc = krb5_change_password(ctx, &cp, PasswordArg(newPassword), &r.resultCode,
                                            &r.codeString, &r.resultString);
  CheckReply(ctx, rc, r, "password change");
  ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "password of %s changed", principal.c_str());
  if (out != nullptr) GetPasswordCredentials(ctx, principal, newPassword, "", out);
}

void SetPassword(krb5_context ctx, const std::string& target, SecretView newPassword,
                 const std::string& admin, SecretView adminPassword) {
  KerberosCredentials cp(ctx);
  GetPasswordCredentials(ctx, admin, adminPassword, kChangePwService, &cp);
  KerberosPrincipal tp(ctx);
  ParseName(ctx, target, tp);
  PasswordReply r(ctx);
  krb5_error_code rc = krb5_set_password(ctx, &cp, PasswordArg(newPassword), tp, &r.resultCode,
                                         &r.codeString, &r.resultString);
  CheckReply(ctx, rc, r, "password set");
  ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "password of %s set by %s", target.c_str(),
            admin.c_str());
}

void SetPassword(krb5_context ctx, const std::string& target, SecretView newPassword,
                 krb5_ccache ccache) {
  KerberosPrincipal tp(ctx);
  ParseName(ctx, target, tp);
  PasswordReply r(ctx);
  krb5_error_code rc = krb5_set_password_using_ccache(
      ctx, ccache, PasswordArg(newPassword), tp, &r.resultCode, &r.codeString, &r.resultString);
  CheckReply(ctx, rc, r, "password set");
  ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "password of %s set with a credential cache",
            target.c_str());
}

int ChangeMachinePassword(krb5_context ctx, const std::string& principal,
                          const std::string& keytab, SecretView newPassword,
                          bool useSetProtocol) {
  std::string path = keytab.compare(0, 5, "FILE:") == 0 ? keytab.substr(5) : keytab;
  std::vector<KeytabEntry> old = ReadKeytab(ctx, path);
  krb5_kvno newest = 0;
  for (const KeytabEntry& k : old) newest = std::max(newest, k.vno);
  if (old.empty()) KeytabFailure("keytab " + path + " holds no keys");

  // The account's salt as the KDC announces it; the keys of every
  // principal of the account are made with it.
  KerberosPrincipal client(ctx);
  ParseName(ctx, principal, client);
  KdcSalt salt(ctx, client);
  krb5_error_code rc = 0;

  std::vector<KeytabEntry> next;
  std::set<std::pair<std::string, krb5_enctype>> made;
  for (const KeytabEntry& k : old) {
    if (k.vno != newest || !made.insert({k.principal, k.enctype}).second) continue;
    krb5_keyblock key = salt.key(k.enctype, newPassword);
    KeytabEntry n;
    n.principal = k.principal;
    n.enctype = k.enctype;
    n.key.assign(reinterpret_cast<const char*>(key.contents), key.length);
    krb5_free_keyblock_contents(ctx, &key);
    next.push_back(n);
  }

  KerberosCredentials cp(ctx);
  GetKeytabCredentials(ctx, principal, path, kChangePwService, &cp);
  PasswordReply r(ctx);
  if (useSetProtocol)
    rc = krb5_set_password(ctx, &cp, PasswordArg(newPassword), client, &r.resultCode,
                           &r.codeString, &r.resultString);
  else
    rc = krb5_change_password(ctx, &cp, PasswordArg(newPassword), &r.resultCode, &r.codeString,
                              &r.resultString);
  CheckReply(ctx, rc, r, "machine password change");

  krb5_kvno kvno = newest + 1;
  try {
    kvno = CurrentKvno(ctx, principal, newPassword);
  } catch (const TORVICException& e) {
    ZOLT_LOGN(kLogger, zolt::Logger::WARN,
              "key version of %s not confirmed (%s); taking %u", principal.c_str(), e.what(),
              static_cast<unsigned>(kvno));
  }
  std::vector<KeytabEntry> entries;
  for (KeytabEntry& n : next) {
    n.vno = kvno;
    entries.push_back(n);
  }
  for (const KeytabEntry& k : old) {
    if (k.vno == newest && newest != kvno) entries.push_back(k);
  }
  ReplaceKeytab(ctx, path, entries);
  ZOLT_LOGN(kLogger, zolt::Logger::INFO, "machine password of %s changed, keytab %s at key version %u",
            principal.c_str(), path.c_str(), static_cast<unsigned>(kvno));
  return static_cast<int>(kvno);
}

int RemoveKeytabKeys(krb5_context ctx, const std::string& keytab,
                     const std::function<bool(krb5_enctype)>& keep) {
  std::string path = keytab.compare(0, 5, "FILE:") == 0 ? keytab.substr(5) : keytab;
  std::vector<KeytabEntry> entries = ReadKeytab(ctx, path);
  std::vector<KeytabEntry> kept;
  for (const KeytabEntry& k : entries) {
    if (keep(k.enctype)) kept.push_back(k);
  }
  int removed = static_cast<int>(entries.size() - kept.size());
  if (removed > 0) ReplaceKeytab(ctx, path, kept);
  ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "%d keys removed from keytab %s", removed, path.c_str());
  return removed;
}

int writeKrb5Keytab(krb5_context ctx, SecretView password, const std::string& accountPrincipal,
                    const std::vector<std::string>& principals, krb5_kvno kvno,
                    const std::vector<krb5_enctype>& enctypes, bool desOnly,
                    const std::string& keytab, int entries) {
  const std::string path = keytab.compare(0, 5, "FILE:") == 0 ? keytab.substr(5) : keytab;
  std::vector<KeytabEntry> old;
  if (access(path.c_str(), F_OK) == 0) old = ReadKeytab(ctx, path);

  KerberosPrincipal client(ctx);
  ParseName(ctx, accountPrincipal, client);
  KdcSalt salt(ctx, client);
  krb5_error_code rc = 0;

  // Canonical names, so that entries read back compare equal to ours.
  std::set<std::string> ours;
  for (const std::string& name : principals) {
    KerberosPrincipal p(ctx);
    ParseName(ctx, name, p);
    char* text = nullptr;
    rc = krb5_unparse_name(ctx, p, &text);
    if (rc != 0) ThrowKerberos(ctx, rc, "name principal");
    ours.insert(text);
    krb5_free_unparsed_name(ctx, text);
  }

  std::vector<KeytabEntry> next;
  for (krb5_enctype type : enctypes) {
    const bool des = type == ENCTYPE_DES_CBC_CRC || type == ENCTYPE_DES_CBC_MD5;
    if (desOnly != des) continue;
    krb5_keyblock key = salt.key(type, password);
    for (const std::string& name : ours) {
      KeytabEntry n;
      n.principal = name;
      n.vno = kvno;
      n.enctype = type;
      n.key.assign(reinterpret_cast<const char*>(key.contents), key.length);
      next.push_back(n);
    }
    krb5_free_keyblock_contents(ctx, &key);
  }
  if (next.empty()) KeytabFailure("no encryption type left to write keys for " + accountPrincipal);

  // Older versions of our principals, newest first, up to `entries`
  // versions with the new one; other principals' entries stay as they are.
  std::set<krb5_kvno> older;
  for (const KeytabEntry& k : old)
    if (ours.count(k.principal) != 0 && k.vno != kvno) older.insert(k.vno);
  std::set<krb5_kvno> keep;
  int room = entries < 1 ? 0 : entries - 1;
  for (auto it = older.rbegin(); it != older.rend() && room > 0; ++it, --room) keep.insert(*it);
  for (const KeytabEntry& k : old) {
    if (ours.count(k.principal) == 0 || keep.count(k.vno) != 0) next.push_back(k);
  }
  ReplaceKeytab(ctx, path, next, 0600);
  return static_cast<int>(next.size());
}

int RemoveKeytabPrincipals(krb5_context ctx, const std::string& keytab,
                           const std::function<bool(const std::string&)>& remove) {
  const std::string path = keytab.compare(0, 5, "FILE:") == 0 ? keytab.substr(5) : keytab;
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return 0;
  std::vector<KeytabEntry> old = ReadKeytab(ctx, path);
  std::vector<KeytabEntry> kept;
  for (const KeytabEntry& k : old)
    if (!remove(k.principal)) kept.push_back(k);
  const int removed = static_cast<int>(old.size() - kept.size());
  if (removed > 0) ReplaceKeytab(ctx, path, kept);
  return removed;
}

}  // namespace torvic
