#include "platform/libulmo/krb5/krb5_password.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"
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

namespace torvic {

namespace ktfile {

KeytabEntry::~KeytabEntry() {
  if (!key.empty()) WipeBytes(&key[0], key.size());
}

KtPtr ResolveKeytab(krb5_context ctx, const std::string& name) {
  krb5_keytab kt = nullptr;
  krb5_error_code rc = krb5_kt_resolve(ctx, name.c_str(), &kt);
  if (rc != 0) ThrowKerberos(ctx, rc, "resolve keytab");
  return KtPtr(kt, KtClose{ctx});
}

std::vector<KeytabEntry> ReadKeytab(krb5_context ctx, const std::string& path) {
  KtPtr kt = ResolveKeytab(ctx, "FILE:" + path);
  std::vector<KeytabEntry> out;
  krb5_kt_cursor cur;
  krb5_error_code rc = krb5_kt_start_seq_get(ctx, kt.get(), &cur);
  if (rc != 0) ThrowKerberos(ctx, rc, "read keytab");
  krb5_keytab_entry e;
  while ((rc = krb5_kt_next_entry(ctx, kt.get(), &e, &cur)) == 0) {
    KeytabEntry k;
    char* name = nullptr;
    if (krb5_unparse_name(ctx, e.principal, &name) == 0) {
      k.principal = name;
      krb5_free_unparsed_name(ctx, name);
    }
    k.vno = e.vno;
    k.enctype = e.key.enctype;
    k.key.assign(reinterpret_cast<const char*>(e.key.contents), e.key.length);
    out.push_back(k);
    krb5_free_keytab_entry_contents(ctx, &e);
  }
  krb5_kt_end_seq_get(ctx, kt.get(), &cur);
  if (rc != KRB5_KT_END) ThrowKerberos(ctx, rc, "read keytab");
  return out;
}

void AddEntry(krb5_context ctx, krb5_keytab kt, const KeytabEntry& k) {
  KerberosPrincipal p(ctx);
  CheckKerberos(ctx, krb5_parse_name(ctx, k.principal.c_str(), &p), "parse principal name");
  p.okToFree(true);
  krb5_keytab_entry e;
  memset(&e, 0, sizeof e);
  e.principal = p;
  e.vno = k.vno;
  e.key.enctype = k.enctype;
  e.key.length = static_cast<unsigned int>(k.key.size());
  e.key.contents = reinterpret_cast<krb5_octet*>(const_cast<char*>(k.key.data()));
  krb5_error_code rc = krb5_kt_add_entry(ctx, kt, &e);
  if (rc != 0) ThrowKerberos(ctx, rc, "write keytab");
}

[[noreturn]] void KeytabFailure(const std::string& text) {
  throw KerberosException(KRB5_KT_IOERR, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

void ReplaceKeytab(krb5_context ctx, const std::string& path,
                   const std::vector<KeytabEntry>& entries, mode_t newMode) {
  struct stat old;
  FileReplaceOptions options;
  if (stat(path.c_str(), &old) == 0) {
    options.mode = old.st_mode & 0600;
    options.uid = old.st_uid;
    options.gid = old.st_gid;
  } else if (errno == ENOENT && newMode != 0) {
    options.mode = newMode;
  } else {
    KeytabFailure("cannot read keytab " + path);
  }
  options.keepExisting = false;
  std::exception_ptr failure;
  auto write = [&](int fd) {
    // The file format's version (0x0502) first; the library appends entries
    // through the descriptor's own name.
    const unsigned char header[2] = {0x05, 0x02};
    if (WriteFull(fd, header, sizeof header) != 0) return -1;
    try {
      KtPtr kt = ResolveKeytab(ctx, std::string("WRFILE:") + torvic::PROC_SELF_FD_DIR + std::to_string(fd));
      for (const KeytabEntry& k : entries) AddEntry(ctx, kt.get(), k);
    } catch (...) {
      failure = std::current_exception();
      errno = EIO;
      return -1;
    }
    return 0;
  };
  if (ReplaceFile(path, write, options) != 0) {
    if (failure) std::rethrow_exception(failure);
    KeytabFailure("cannot put keytab " + path + " in place: " + strerror(errno));
  }
}

std::string BarePath(const std::string& keytab) {
  return keytab.compare(0, 5, "FILE:") == 0 ? keytab.substr(5) : keytab;
}

std::string CanonicalName(krb5_context ctx, const std::string& name) {
  KerberosPrincipal p(ctx);
  CheckKerberos(ctx, krb5_parse_name(ctx, name.c_str(), &p), "parse principal name");
  p.okToFree(true);
  char* text = nullptr;
  CheckKerberos(ctx, krb5_unparse_name(ctx, p, &text), "name principal");
  std::string out = text;
  krb5_free_unparsed_name(ctx, text);
  return out;
}

}  // namespace ktfile

using namespace ktfile;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool IsDes(krb5_enctype t) { return t == ENCTYPE_DES_CBC_CRC || t == ENCTYPE_DES_CBC_MD5; }

[[noreturn]] void Refuse(krb5_error_code code, const std::string& text) {
  throw KerberosException(code, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

struct EncWord {
  const char* word;
  krb5_enctype type;
  unsigned int bit;
};

// The tools' words first (the library no longer knows the DES names); the
// bits are msDS-SupportedEncryptionTypes', strongest first.
const EncWord kEncWords[] = {
    {"aes256-cts", ENCTYPE_AES256_CTS_HMAC_SHA1_96, 0x10},
    {"aes256-cts-hmac-sha1-96", ENCTYPE_AES256_CTS_HMAC_SHA1_96, 0x10},
    {"aes128-cts", ENCTYPE_AES128_CTS_HMAC_SHA1_96, 0x8},
    {"aes128-cts-hmac-sha1-96", ENCTYPE_AES128_CTS_HMAC_SHA1_96, 0x8},
    {"arcfour-hmac-md5", ENCTYPE_ARCFOUR_HMAC, 0x4},
    {"arcfour-hmac", ENCTYPE_ARCFOUR_HMAC, 0x4},
    {"rc4-hmac", ENCTYPE_ARCFOUR_HMAC, 0x4},
    {"des-cbc-md5", ENCTYPE_DES_CBC_MD5, 0x2},
    {"des-cbc-crc", ENCTYPE_DES_CBC_CRC, 0x1},
};

std::string StripRealm(const std::string& name) {
  const size_t at = name.rfind('@');
  return at == std::string::npos ? name : name.substr(0, at);
}

}  // namespace

std::string GetKeytabPath(const std::string& path) {
  const size_t colon = path.find(':');
  const size_t slash = path.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return path;
  return "FILE:" + path;
}

krb5_kvno lastKvnoKrb5Keytab(krb5_context ctx, const std::string& keytab,
                             const std::string& principal) {
  const std::string path = BarePath(keytab);
  if (!Exists(path)) return 0;
  const std::string name = principal.empty() ? "" : CanonicalName(ctx, principal);
  krb5_kvno last = 0;
  for (const KeytabEntry& e : ReadKeytab(ctx, path))
    if ((name.empty() || e.principal == name) && e.vno > last) last = e.vno;
  return last;
}

void GetEncTypesInKeytab(krb5_context ctx, const std::string& keytab, krb5_kvno kvno,
                         const std::string& principal, std::vector<krb5_enctype>& out) {
  const std::string name = CanonicalName(ctx, principal);
  for (const KeytabEntry& e : ReadKeytab(ctx, BarePath(keytab))) {
    if (e.principal != name || e.vno != kvno) continue;
    if (std::find(out.begin(), out.end(), e.enctype) == out.end()) out.push_back(e.enctype);
  }
}

int krb5KeytabAddSpns(krb5_context ctx, const std::string& keytab, const std::string& account,
                      krb5_kvno kvno, const std::string& upn,
                      const std::vector<std::string>& principals,
                      const std::vector<krb5_enctype>& enctypes, bool desOnly,
                      const krb5_data* password, const krb5_data* salt, int entries) {
  const std::string path = BarePath(keytab);
  std::vector<KeytabEntry> old;
  if (Exists(path)) old = ReadKeytab(ctx, path);

  // The source keys, one per type.
  std::map<krb5_enctype, std::string> keys;
  if (password == nullptr) {
    std::vector<std::string> sources{CanonicalName(ctx, account)};
    if (!upn.empty()) sources.push_back(CanonicalName(ctx, upn));
    for (const std::string& source : sources) {
      for (const KeytabEntry& e : old)
        if (e.principal == source && e.vno == kvno && keys.count(e.enctype) == 0)
          keys[e.enctype] = e.key;
      if (!keys.empty()) break;
    }
    if (keys.empty())
      Refuse(KRB5_KT_NOTFOUND, "no key of " + account + " at version " + std::to_string(kvno) +
                                   " in keytab " + path);
  } else {
    KerberosPrincipal p(ctx);
    CheckKerberos(ctx, krb5_parse_name(ctx, account.c_str(), &p), "parse principal name");
    p.okToFree(true);
    krb5_data defaultSalt{};
    if (salt == nullptr) CheckKerberos(ctx, krb5_principal2salt(ctx, p, &defaultSalt), "make salt");
    std::vector<krb5_enctype> types = enctypes;
    if (types.empty())
      types = {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96, ENCTYPE_ARCFOUR_HMAC};
    for (krb5_enctype t : types) {
      krb5_keyblock k;
      krb5_error_code rc = krb5_c_string_to_key(ctx, t, password, salt != nullptr ? salt : &defaultSalt, &k);
      if (rc != 0) {
        krb5_free_data_contents(ctx, &defaultSalt);
        ThrowKerberos(ctx, rc, "make key");
      }
      keys[t].assign(reinterpret_cast<const char*>(k.contents), k.length);
      krb5_free_keyblock_contents(ctx, &k);
    }
    krb5_free_data_contents(ctx, &defaultSalt);
  }

  std::vector<krb5_enctype> types;
  if (enctypes.empty()) {
    for (const auto& k : keys)
      if (IsDes(k.first) == desOnly) types.push_back(k.first);
  } else {
    for (krb5_enctype t : enctypes) {
      if (IsDes(t) != desOnly) continue;
      if (keys.count(t) == 0) {
        char name[64] = "";
        krb5_enctype_to_name(t, false, name, sizeof name);
        Refuse(KRB5_PROG_ETYPE_NOSUPP, std::string("no key of type ") + name + " for " + account +
                                           " in keytab " + path);
      }
      if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    }
  }
  if (types.empty()) Refuse(KRB5_PROG_ETYPE_NOSUPP, "no encryption type left to copy for " + account);

  std::set<std::string> ours;
  for (const std::string& name : principals) ours.insert(CanonicalName(ctx, name));
  std::vector<KeytabEntry> next;
  for (const std::string& name : ours) {
    for (krb5_enctype t : types) {
      KeytabEntry n;
      n.principal = name;
      n.vno = kvno;
      n.enctype = t;
      n.key = keys[t];
      next.push_back(n);
    }
  }
  const int added = static_cast<int>(next.size());
  // Older versions of these principals, the newest `entries` - 1 of each.
  std::map<std::string, std::set<krb5_kvno>> older;
  for (const KeytabEntry& e : old)
    if (ours.count(e.principal) != 0 && e.vno != kvno) older[e.principal].insert(e.vno);
  for (const KeytabEntry& e : old) {
    if (ours.count(e.principal) == 0) {
      next.push_back(e);
      continue;
    }
    if (e.vno == kvno && std::find(types.begin(), types.end(), e.enctype) != types.end()) continue;
    if (e.vno == kvno) {
      next.push_back(e);
      continue;
    }
    const std::set<krb5_kvno>& v = older[e.principal];
    size_t newer = 0;
    for (krb5_kvno x : v)
      if (x > e.vno) ++newer;
    if (entries <= 0 || static_cast<int>(newer) + 1 < entries) next.push_back(e);
  }
  ReplaceKeytab(ctx, path, next, 0600);
  return added;
}

int krb5KeytabDelSpns(krb5_context ctx, const std::vector<std::string>& principals,
                      const std::string& keytab) {
  const std::string path = BarePath(keytab);
  if (!Exists(path)) return 0;
  std::set<std::string> names;
  for (const std::string& p : principals) names.insert(CanonicalName(ctx, p));
  std::vector<KeytabEntry> old = ReadKeytab(ctx, path);
  std::vector<KeytabEntry> kept;
  for (const KeytabEntry& e : old)
    if (names.count(e.principal) == 0) kept.push_back(e);
  const int removed = static_cast<int>(old.size() - kept.size());
  if (removed > 0) ReplaceKeytab(ctx, path, kept);
  return removed;
}

void DeleteKeytabEntries(krb5_context ctx, krb5_keytab kt,
                         const std::vector<krb5_keytab_entry>& entries) {
  for (const krb5_keytab_entry& e : entries) {
    krb5_keytab_entry copy = e;
    krb5_error_code rc = krb5_kt_remove_entry(ctx, kt, &copy);
    if (rc != 0) ThrowKerberos(ctx, rc, "remove keytab entry");
  }
}

bool EncStrToEncType(const std::string& word, krb5_enctype& out) {
  for (const EncWord& w : kEncWords) {
    if (strcasecmp(w.word, word.c_str()) == 0) {
      out = w.type;
      return true;
    }
  }
  krb5_enctype t = ENCTYPE_NULL;
  if (word.empty() || krb5_string_to_enctype(const_cast<char*>(word.c_str()), &t) != 0) return false;
  out = t;
  return true;
}

bool EncStrToADSupportedEnctype(const std::string& word, unsigned int& bits) {
  krb5_enctype t = ENCTYPE_NULL;
  if (!EncStrToEncType(word, t)) return false;
  for (const EncWord& w : kEncWords) {
    if (w.type == t) {
      bits = w.bit;
      return true;
    }
  }
  return false;
}

bool GetEncStrListFromEncInts(unsigned int bits, std::vector<std::string>& out) {
  unsigned int known = 0;
  for (const EncWord& w : kEncWords) known |= w.bit;
  if ((bits & ~known) != 0) return false;
  unsigned int seen = 0;
  for (const EncWord& w : kEncWords) {
    if ((bits & w.bit) == 0 || (seen & w.bit) != 0) continue;
    seen |= w.bit;
    out.push_back(w.word);
  }
  return true;
}

bool SpnInList(const std::vector<std::string>& list, const std::string& spn) {
  const std::string bare = StripRealm(spn);
  for (const std::string& item : list)
    if (strcasecmp(StripRealm(item).c_str(), bare.c_str()) == 0) return true;
  return false;
}

}  // namespace torvic
