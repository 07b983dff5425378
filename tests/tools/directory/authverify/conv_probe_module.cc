// Test PAM module: asks the application one conversation of the message
// styles named in its arguments and writes what came back to the file named by
// "out=". Styles: "off" (hidden prompt), "on" (echoed prompt), "info", "error"
// and "bad" (a style no application knows). Also records whether the
// helper's variables are still in the process environment.
#include <security/pam_appl.h>
#include <security/pam_modules.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

extern "C" int pam_sm_authenticate(pam_handle_t* pamh, int, int argc, const char** argv) {
  std::string out;
  std::vector<pam_message> msgs;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    int style = -1;
    if (a.compare(0, 4, "out=") == 0) out = a.substr(4);
    else if (a == "off") style = PAM_PROMPT_ECHO_OFF;
    else if (a == "on") style = PAM_PROMPT_ECHO_ON;
    else if (a == "info") style = PAM_TEXT_INFO;
    else if (a == "error") style = PAM_ERROR_MSG;
    else if (a == "bad") style = 77;
    if (style != -1) msgs.push_back(pam_message{style, "probe"});
  }
  std::ofstream f(out);
  f << "env " << (getenv("OSTREL_CHKPWD_USER") || getenv("OSTREL_CHKPWD_PASS") ? "dirty" : "clean")
    << "\n";
  const pam_conv* conv = nullptr;
  if (pam_get_item(pamh, PAM_CONV, reinterpret_cast<const void**>(&conv)) != PAM_SUCCESS ||
      conv == nullptr)
    return PAM_AUTH_ERR;
  std::vector<const pam_message*> ptrs;
  for (const pam_message& m : msgs) ptrs.push_back(&m);
  pam_response* resp = nullptr;
  int rc = conv->conv(static_cast<int>(ptrs.size()), ptrs.data(), &resp, conv->appdata_ptr);
  f << "conv " << rc << "\n";
  if (rc != PAM_SUCCESS) return PAM_AUTH_ERR;
  if (resp == nullptr) return PAM_AUTH_ERR;
  for (size_t i = 0; i < msgs.size(); ++i) {
    f << i << " " << (resp[i].resp != nullptr ? resp[i].resp : "(null)") << " " << resp[i].resp_retcode
      << "\n";
    free(resp[i].resp);
  }
  free(resp);
  return PAM_SUCCESS;
}

extern "C" int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_SUCCESS; }
