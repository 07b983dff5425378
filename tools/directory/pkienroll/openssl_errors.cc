#include "openssl_errors.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>

#include "ulmo/torvic_exception.h"

int CollectErrorLine(const char* str, size_t len, void* u) {
  static_cast<std::string*>(u)->append(str, len);
  return 0;
}

std::string GetOpenSSLErrors() {
  std::string text;
  ERR_print_errors_cb(CollectErrorLine, &text);
  return text;
}

void RaiseOpenSSLError() {
  std::string text = GetOpenSSLErrors();
  char buf[512];
  size_t n = text.size() < sizeof(buf) - 1 ? text.size() : sizeof(buf) - 1;
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
  throw torvic::SystemException(0, buf, __FILE__, __LINE__, "SystemException");
}

OpenSSLErrorHandler::OpenSSLErrorHandler() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

OpenSSLErrorHandler& OpenSSLErrorHandler::Instance() {
  static OpenSSLErrorHandler instance;
  return instance;
}

std::string OpenSSLErrorHandler::getOpenSSLErrors() const { return GetOpenSSLErrors(); }
