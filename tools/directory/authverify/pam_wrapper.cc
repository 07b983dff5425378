// PAM transaction of the password-check helper.
#include "pam_wrapper.h"

#include <stdlib.h>
#include <string.h>

#include "ulmo/mlock_alloc.h"
#include "ulmo/torvic_exception.h"

const char kAuthverifyPamService[] = "login";
const char kAuthverifyPamTty[] = "qhn_unix_chkpwd";

namespace {

[[noreturn]] void Fail(int code, const char* text) {
  TORVIC_THROW(torvic::SystemException, code, "%s", text);
}

char* CopyText(const char* s, size_t n) {
  char* p = static_cast<char*>(malloc(n + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

}  // namespace

PamWrapper::PamWrapper(const char* user, const char* password)
    : conv_{conv_fcn, this}, user_(user != nullptr ? user : ""), password_(password) {}

PamWrapper::~PamWrapper() {
  if (handle_ != nullptr) pam_end(handle_, PAM_SUCCESS);
  handle_ = nullptr;
}

void PamWrapper::init() {
  int rc = pam_start(kAuthverifyPamService, user_.c_str(), &conv_, &handle_);
  if (rc != PAM_SUCCESS) {
    // pam_start leaves no transaction to end when it fails.
    handle_ = nullptr;
    Fail(1, "Could not initialize the authentication module.");
  }
  rc = pam_set_item(handle_, PAM_TTY, kAuthverifyPamTty);
  if (rc != PAM_SUCCESS) {
    pam_end(handle_, rc);
    handle_ = nullptr;
    Fail(1, "Could not setup the authentication module.");
  }
}

void PamWrapper::authenticate() {
  if (handle_ == nullptr) Fail(1, "PAM handle not initialized.");
  if (pam_authenticate(handle_, 0) != PAM_SUCCESS) Fail(2, "Bad username or password.");
  if (pam_acct_mgmt(handle_, 0) != PAM_SUCCESS) Fail(5, "Access Denied.");
}

void free_resp(pam_response* responses, int count) {
  if (responses == nullptr) return;
  for (int i = 0; i < count; ++i) {
    char* text = responses[i].resp;
    if (text == nullptr) continue;
    torvic::WipeBytes(text, strlen(text));
    free(text);
  }
  free(responses);
}

int conv_fcn(int count, const pam_message** messages, pam_response** responses, void* appdata) {
  if (appdata == nullptr || messages == nullptr || responses == nullptr) return PAM_CONV_ERR;
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const PamWrapper* self = static_cast<const PamWrapper*>(appdata);
  pam_response* out = static_cast<pam_response*>(calloc(count, sizeof(pam_response)));
  if (out == nullptr) return PAM_CONV_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* m = messages[i];
    switch (m != nullptr ? m->msg_style : -1) {
      case PAM_PROMPT_ECHO_OFF:
        out[i].resp = CopyText(self->password().data(), self->password().size());
        break;
      case PAM_PROMPT_ECHO_ON:
        out[i].resp = CopyText(self->user().data(), self->user().size());
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        continue;
      default:
        free_resp(out, i);
        return PAM_CONV_ERR;
    }
    if (out[i].resp == nullptr) {
      free_resp(out, i);
      return PAM_CONV_ERR;
    }
  }
  *responses = out;
  return PAM_SUCCESS;
}

int CheckPassword(const char* user, const char* password) {
  try {
    PamWrapper pam(user, password);
    pam.init();
    pam.authenticate();
    return 0;
  } catch (const torvic::Base_Exception& e) {
    return e.rc();
  } catch (...) {
    return 1;
  }
}
