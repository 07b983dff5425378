// OpenSSL's error queue as text: the oldest queued error as one line, the
// way ERR_print_errors_cb formats it ("<thread>:error:<code>:<lib>:<func>:
// <reason>:<file>:<line>:<data>\n"); later errors stay queued for the next
// call. The queue is per thread.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_OPENSSL_ERRORS_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_OPENSSL_ERRORS_H

#include <cstddef>
#include <string>

// The oldest queued error line with its newline; empty when none is queued.
std::string GetOpenSSLErrors();

// ERR_print_errors_cb's callback: appends `len` bytes of `str` to the
// std::string `u` points to and returns 0, so only one line is taken.
int CollectErrorLine(const char* str, size_t len, void* u);

// Throws torvic::SystemException, code 0, with at most 511 bytes of
// GetOpenSSLErrors() as its message.
[[noreturn]] void RaiseOpenSSLError();

// The process's one collector; its constructor loads the crypto error
// strings so lines carry readable names.
class OpenSSLErrorHandler {
 public:
  static OpenSSLErrorHandler& Instance();
  std::string getOpenSSLErrors() const;

 private:
  OpenSSLErrorHandler();
  ~OpenSSLErrorHandler() = default;
  OpenSSLErrorHandler(const OpenSSLErrorHandler&) = delete;
  OpenSSLErrorHandler& operator=(const OpenSSLErrorHandler&) = delete;
};

#endif
