// One PAM password and account check for a local user.
//
// PamWrapper owns one PAM transaction: init() opens it for the user,
// authenticate() runs authentication and then the account check. Failures are
// thrown as torvic::SystemException whose rc() is the helper's exit status
// (1 set-up failed, 2 bad user name or password, 5 account refused). The
// conversation answers hidden prompts with the password and echoed prompts
// with the user name; nothing is ever shown or logged.
#ifndef OSTREL_CLI_AUTHVERIFY_PAM_WRAPPER_H
#define OSTREL_CLI_AUTHVERIFY_PAM_WRAPPER_H

#include <security/pam_appl.h>

#include <string>

#include "ulmo/torvic_shredder.h"

// The PAM service the check runs under.
extern const char kAuthverifyPamService[];
// The terminal name the transaction carries, so that stacks can tell the
// helper's checks from interactive logins.
extern const char kAuthverifyPamTty[];

class PamWrapper {
 public:
  PamWrapper(const char* user, const char* password);
  ~PamWrapper();
  PamWrapper(const PamWrapper&) = delete;
  PamWrapper& operator=(const PamWrapper&) = delete;

  void init();
  void authenticate();

  const std::string& user() const { return user_; }
  const Shredder& password() const { return password_; }

 private:
  pam_handle_t* handle_ = nullptr;
  pam_conv conv_;
  std::string user_;
  Shredder password_;
};

// The conversation function of PamWrapper; `appdata` is the wrapper.
int conv_fcn(int count, const pam_message** messages, pam_response** responses, void* appdata);

// Wipes and frees the texts of the first `count` responses, then the array.
// A null array is ignored.
void free_resp(pam_response* responses, int count);

// Checks the password and the account of `user`: 0 when both pass, otherwise
// the code of the failure (1 for anything that is not a refusal by PAM).
int CheckPassword(const char* user, const char* password);

#endif
