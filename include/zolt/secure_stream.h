// The GSS-API secure stream under the collector link.
//
// Everything on the socket is a token:
//   offset 0  u8   type: 1 start (empty), 2 context token, 5 options (one
//                  byte: 2 sign + 1 seal), 4 data block
//   offset 1  u32  body length, big-endian
//   offset 5       body
// A data block is wrapped (gss_wrap, confidentiality asked) when signing or
// sealing is on, plain otherwise. A received token's type is logged and not
// examined; its length must lie in 0..MAX_TOKEN_LENGTH, checked before any
// allocation.
//
// The stream authenticates as a Kerberos initiator to the target principal,
// with the credentials of its own credential cache when one is set (the
// process environment is never changed), else the process's defaults. It
// neither opens nor closes the socket. One thread at a time.
#ifndef OSTREL_ZOLT_SECURE_STREAM_H
#define OSTREL_ZOLT_SECURE_STREAM_H

#include <gssapi/gssapi.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "zolt/error_util.h"
#include "zolt/log.h"

namespace zolt {

// A read or write that did not finish within its time-out.
class TimeoutException : public Base_Exception {
 public:
  TimeoutException(int rc, const char* message, const char* file, int line,
                   const char* className, bool log);
  ~TimeoutException() override;
};

// A GSS-API failure; the return code is the major status.
class KerberosException : public Base_Exception {
 public:
  KerberosException(int rc, const char* message, const char* file, int line,
                    const char* className, bool log);
  ~KerberosException() override;
};

// The time-outs of a stream, in seconds (0: no limit).
class QVMStream {
 public:
  QVMStream() = default;
  virtual void authenticateAsClient(const std::string& target, bool sign, bool seal,
                                    bool symmetric);
  virtual void clientHandShake(const std::string& a, const std::string& b);

  void setReadTimeout(int seconds) { readTimeout_ = seconds; }
  void setWriteTimeout(int seconds) { writeTimeout_ = seconds; }
  int getReadTimeout() const { return readTimeout_; }
  int getWriteTimeout() const { return writeTimeout_; }

 protected:
  ~QVMStream() = default;

  int readTimeout_ = 60;
  int writeTimeout_ = 60;
};

// Token types.
enum : unsigned char {
  TOKEN_START = 1,
  TOKEN_CONTEXT = 2,
  TOKEN_DATA = 4,
  TOKEN_OPTIONS = 5,
};

// Bits of the options byte.
enum : unsigned char { OPTION_SEAL = 1, OPTION_SIGN = 2, OPTION_SYMMETRIC = 4 };

class SecureStream : public QVMStream {
 public:
  // The largest token body accepted from the peer.
  static constexpr int32_t MAX_TOKEN_LENGTH = 16 * 1024 * 1024;

  explicit SecureStream(int fd);
  SecureStream(const SecureStream&) = delete;
  SecureStream& operator=(const SecureStream&) = delete;

  // Authenticates to `target` (a principal name), then sends the options.
  // The symmetric flag is always switched off. Throws BadDataException (bad
  // target), KerberosException, IOException, TimeoutException.
  void authenticateAsClient(const std::string& target, bool sign, bool seal,
                            bool symmetric) override;
  // Again with the stored target and flags.
  void authenticateAsClient();

  virtual void writeDataBlock(const std::string& data);
  virtual std::string readDataBlock();
  virtual ~SecureStream();

  // Initiator credentials from this cache ("FILE:/path" or a path); empty:
  // the process's default credentials.
  void setCredentialCache(const std::string& path) { credCache_ = path; }
  const std::string& getCredentialCache() const { return credCache_; }

 protected:
  void establishClientContext(OM_uint32 reqFlags, OM_uint32* retFlags, const std::string& target);
  void send_token(unsigned char type, const void* body, size_t length);
  // The body of the next token.
  std::string recv_token();
  std::string wrapMessage(const std::string& data);
  std::string unwrapMessage(const std::string& token);
  // Whole buffers or an exception; time-outs count from the start of the call.
  void wireWrite(const void* data, size_t length);
  void wireRead(void* data, size_t length);

 private:
  void deleteContext(bool throwOnFailure);
  gss_cred_id_t acquireCredentials();

  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
  int fd_;
  bool sign_ = true;
  bool seal_ = true;
  bool symmetric_ = true;
  std::string target_;
  std::string credCache_;
  // The error number of the last failed send or receive.
  int lastErrno_ = 0;
  LoggerPtr logger_;
};

// The texts of a GSS-API status: `type` is GSS_C_GSS_CODE or GSS_C_MECH_CODE.
std::string GetKerberosErrorString(OM_uint32 status, int type);
std::string GetGSSErrorString(OM_uint32 status);
std::string GetMechErrorString(OM_uint32 status);

}  // namespace zolt

#endif
