#include "zolt/quil_calls.h"

namespace zolt {

QuilException::QuilException(int rc, const char* message, const char* file, int line,
                             const char* className, bool log)
    : Base_Exception(file, line, message, className, rc, log) {}
QuilException::~QuilException() = default;

std::string QuilCodeText(int code) {
  QuilDynamicLoader* q = QuilDynamicLoader::GetInstance();
  const char* text = q->qhnGetQhnCodeStr(code);
  if (text != nullptr) return text;
  if (!q->isLoaded()) return "client API library not loaded (" + std::to_string(code) + ")";
  return "client API code " + std::to_string(code);
}

void ThrowQuil(int code, const std::string& message, const char* file, int line) {
  throw QuilException(code, ExceptionText("%s: %s", message.c_str(), QuilCodeText(code).c_str()).c_str(),
                      file, line, "QuilException", true);
}

int ldapSearchGCDC(qhnSession* session, const char* base, const char* filter,
                   const char** attributes, int scope, unsigned long limit1,
                   unsigned long limit2, qhnLdapSearchHandle** handle) {
  QuilDynamicLoader* q = QuilDynamicLoader::GetInstance();
  int rc = q->qhnLdapSearchOpen(session, "$", filter, base, attributes, scope, limit1, limit2,
                                handle);
  if (rc != 0) {
    rc = q->qhnLdapSearchOpen(session, "", filter, base, attributes, scope, limit1, limit2,
                              handle);
  }
  return rc;
}

}  // namespace zolt
