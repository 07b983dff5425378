// The run's credentials as the command line gives them, and the callbacks
// over a copy of them that answer a Kerberos request for initial
// credentials when a cached ticket cannot be used.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_IDENTIFIER_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_IDENTIFIER_H

#include <krb5/krb5.h>

#include <string>

#include "ulmo/torvic_shredder.h"

struct Identifier {
  explicit Identifier(const char* user) : userName(user) {}
  Identifier(const Identifier&) = default;
  Identifier& operator=(const Identifier&) = delete;
  // Wipes the password; passwordGiven stays.
  void clearPassword() { userPassword.shred(); }

  const char* userName;  // borrowed; null when no user was named
  bool passwordGiven = false;
  Shredder userPassword;
  std::string credCacheName;  // the caller's own cache when no user was named
  bool interactive = false;   // the callback may prompt
};

// The Kerberos library's text of a code.
std::string KrbText(krb5_error_code rc);

// Copies and frees callback data of type T (the directory library's
// contract): 22 for a null argument, else 0 and a new copy.
template <typename T>
int gic_callback_data_copy_function_template(const void* src, void** dst) {
  if (src == nullptr || dst == nullptr) return 22;
  *dst = new T(*static_cast<const T*>(src));
  return 0;
}
template <typename T>
void gic_callback_data_free_function_template(void* data) {
  delete static_cast<T*>(data);
}

extern "C" {
// Initial credentials for `client` with the identifier's password, prompted
// for once when it holds none and is interactive: 0 or the failure's code.
krb5_error_code linkstat_gic_with_password_prompt_callback(krb5_context ctx, krb5_creds* creds,
                                                           krb5_principal client, void* data, int unused1,
                                                           const char* unused2,
                                                           krb5_get_init_creds_opt* unused3);
int linkstat_gic_indentifier_callback_data_copy_function(const void* src, void** dst);
void linkstat_gic_indentifier_callback_data_free_function(void* data);
}

#endif
