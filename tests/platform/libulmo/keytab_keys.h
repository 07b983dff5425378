// Keytab files for tests: keys of chosen types added with random contents,
// and the version and type of every key a keytab holds.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_KEYTAB_KEYS_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_KEYTAB_KEYS_H

#include <gtest/gtest.h>
#include <krb5/krb5.h>

#include <initializer_list>
#include <set>
#include <string>
#include <utility>

namespace keytabtest {

typedef std::multiset<std::pair<krb5_kvno, krb5_enctype>> KeyList;

// Adds one random key of each of `types` for `principal`, version `vno`, to
// `keytab` (made when missing).
inline void AddRandomKeys(const std::string& keytab, const std::string& principal, krb5_kvno vno,
                          std::initializer_list<krb5_enctype> types) {
  krb5_context ctx;
  ASSERT_EQ(0, krb5_init_context(&ctx));
  krb5_keytab kt;
  ASSERT_EQ(0, krb5_kt_resolve(ctx, ("WRFILE:" + keytab).c_str(), &kt));
  krb5_principal p;
  ASSERT_EQ(0, krb5_parse_name(ctx, principal.c_str(), &p));
  for (krb5_enctype type : types) {
    krb5_keytab_entry e{};
    e.principal = p;
    e.vno = vno;
    ASSERT_EQ(0, krb5_c_make_random_key(ctx, type, &e.key));
    ASSERT_EQ(0, krb5_kt_add_entry(ctx, kt, &e));
    krb5_free_keyblock_contents(ctx, &e.key);
  }
  krb5_free_principal(ctx, p);
  krb5_kt_close(ctx, kt);
  krb5_free_context(ctx);
}

// The (version, type) of each key of `keytab`; empty when it cannot be read.
inline KeyList Keys(const std::string& keytab) {
  KeyList out;
  krb5_context ctx;
  if (krb5_init_context(&ctx) != 0) return out;
  krb5_keytab kt;
  if (krb5_kt_resolve(ctx, ("FILE:" + keytab).c_str(), &kt) == 0) {
    krb5_kt_cursor cur;
    if (krb5_kt_start_seq_get(ctx, kt, &cur) == 0) {
      krb5_keytab_entry e;
      while (krb5_kt_next_entry(ctx, kt, &e, &cur) == 0) {
        out.insert({e.vno, e.key.enctype});
        krb5_free_keytab_entry_contents(ctx, &e);
      }
      krb5_kt_end_seq_get(ctx, kt, &cur);
    }
    krb5_kt_close(ctx, kt);
  }
  krb5_free_context(ctx);
  return out;
}

}  // namespace keytabtest

#endif
