#include "platform/libulmo/ntlm/smb_user.h"

#include <utility>

#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {

void SmbSessionParams::setDomain(const std::string& name) { domain = zolt::upper(name); }

void SmbObject::setDomain(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  params_.setDomain(name);
}

std::string SmbUser::negotiate(const std::string& ntlmNegotiate) {
  std::lock_guard<std::mutex> hold(lock_);
  client_.reset();
  session_ = false;
  client_.reset(new Smb2Client(params_.server, params_.port, params_.timeoutSeconds, params_.dialects));
  std::string challenge = client_->relayNegotiate(ntlmNegotiate);
  session_ = true;
  return challenge;
}

uint32_t SmbUser::authenticate(const std::string& ntlmAuthenticate) {
  uint32_t status;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!client_ || !session_) {
      TORVIC_THROW(torvic::LogicException, 0, "%s", "SMB relay: AUTHENTICATE before NEGOTIATE");
    }
    status = client_->relayAuthenticate(ntlmAuthenticate);
    session_ = status == 0;
  }
  disconnect();
  return status;
}

void SmbUser::disconnect() {
  std::lock_guard<std::mutex> hold(lock_);
  if (client_ && session_ && !client_->broken()) {
    // The session is unsigned (no key): a DC that insists on signing
    // refuses the log off, and dropping the connection ends it as well.
    try {
      client_->logoff();
    } catch (const TORVICException&) {
    }
  }
  session_ = false;
  client_.reset();
}

}  // namespace torvic
