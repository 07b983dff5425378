// The SMB session through which an NTLM exchange is validated when the
// domain's logon service is not used: the client's NEGOTIATE and
// AUTHENTICATE messages are relayed in an SMB2 session setup to a domain
// controller, whose CHALLENGE goes back to the client and whose status is
// the verdict. The session is logged off and the connection dropped after
// the AUTHENTICATE.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB_USER_H
#define OSTREL_PLATFORM_LIBULMO_SMB_USER_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/libulmo/smb2/smb2_client.h"

namespace torvic {

// Where the session goes. Named apart from the group policy fetch's
// SmbParams, which is another record.
struct SmbSessionParams {
  std::string server;     // host name or address of the DC
  uint16_t port = kSmbPort;
  int timeoutSeconds = 10;
  std::vector<uint16_t> dialects = {kSmb2Dialect21, kSmb2Dialect311};
  std::string domain;     // upper case (setDomain)

  void setDomain(const std::string& name);
  void setServer(const std::string& name) { server = name; }
};

class SmbObject {
 public:
  explicit SmbObject(SmbSessionParams params) : params_(std::move(params)) {}
  virtual ~SmbObject() = default;
  SmbObject(const SmbObject&) = delete;
  SmbObject& operator=(const SmbObject&) = delete;

  void setDomain(const std::string& name);
  const SmbSessionParams& params() const { return params_; }

 protected:
  SmbSessionParams params_;
  std::mutex lock_;
};

class SmbUser : public SmbObject {
 public:
  explicit SmbUser(SmbSessionParams params) : SmbObject(std::move(params)) {}
  ~SmbUser() override { disconnect(); }

  // Connects and relays the client's NEGOTIATE; the DC's CHALLENGE.
  // BSDSocketsException when the DC cannot be reached or breaks off,
  // BadDataException when its answer cannot be read, SMBException with the
  // DC's status when it refuses, NTLMException 0xC00000C3 when its
  // CHALLENGE cannot be read.
  std::string negotiate(const std::string& ntlmNegotiate);
  // Relays the client's AUTHENTICATE: the DC's NT status. Disconnects
  // afterwards. REQUIRES: negotiate. Throws as negotiate does for
  // transport failures and unreadable answers.
  uint32_t authenticate(const std::string& ntlmAuthenticate);
  // Logs the session off (when there is one) and drops the connection.
  void disconnect();

 private:
  std::unique_ptr<Smb2Client> client_;
  bool session_ = false;
};

}  // namespace torvic

#endif
