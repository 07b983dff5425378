// The per-connection session data of the directory-client daemon: the
// enumeration state of the name-service handlers (SessionData, with the
// member-list chunk position m_lastMember), the connection's pending
// single-step NTLM exchange and its pending cloud authentication. A connection's requests run one at a time, so
// nothing here takes a lock.
#ifndef OSTREL_IDLINKD_CLIENT_SESSION_DATA_H
#define OSTREL_IDLINKD_CLIENT_SESSION_DATA_H

#include <memory>

#include "platform/libulmo/cache/session_data.h"

namespace torvic {

class ADNTLM;
class CloudAuth;

class ClientSessionData : public SessionData {
 public:
  ClientSessionData() = default;
  ClientSessionData(const ClientSessionData&) = delete;
  ClientSessionData& operator=(const ClientSessionData&) = delete;

  // The pending exchange; null when none.
  ADNTLM* pendingNtlm() const { return ntlm_.get(); }
  // Replaces the pending exchange (the old one is destroyed, unless a
  // request that still uses it holds a share of it). Null drops it.
  void setPendingNtlm(std::shared_ptr<ADNTLM> exchange) { ntlm_ = std::move(exchange); }
  // A share of the pending exchange, kept alive while the caller uses it.
  std::shared_ptr<ADNTLM> sharePendingNtlm() const { return ntlm_; }
  void dropPendingNtlm() { ntlm_.reset(); }

  // The handler of the pending cloud authentication; null when none.
  std::shared_ptr<CloudAuth> cloudAuth() const { return cloudAuth_; }
  void setCloudAuth(std::shared_ptr<CloudAuth> handler) { cloudAuth_ = std::move(handler); }
  void dropCloudAuth() { cloudAuth_.reset(); }

 private:
  // The deleter is bound where the exchange is made, so this header needs
  // no definition of ADNTLM.
  std::shared_ptr<ADNTLM> ntlm_;
  std::shared_ptr<CloudAuth> cloudAuth_;
};

}  // namespace torvic

#endif
