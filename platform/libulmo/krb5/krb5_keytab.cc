#include "platform/libulmo/krb5/krb5_keytab.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "mirx/full_io.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"
#include "zolt/file_util.h"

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
