// Netlogon over our DCE/RPC client (MS-NRPC): the secure channel of the
// machine account (NetrServerReqChallenge and NetrServerAuthenticate3 with
// AES, then a schannel association) and network logons through it
// (NetrLogonSamLogonEx, transitive), and the workstation's description sent
// with NetrLogonGetDomainInfo (level 1) under the authenticator chain: our
// authenticator from the stored credential and the time, the DC's return
// authenticator checked before its answer counts.
//
// The machine key is the NT hash of the machine password: the arcfour-hmac
// key of the machine principal in the host keytab.
//
// Failures: the transport's (see rpc_client.h); a call the DC answers with
// a failure status, or whose answer does not verify (the server credential
// of Authenticate3), throws torvic::RPCException with the NT status.
#ifndef OSTREL_PLATFORM_LIBULMO_NETLOGON_CLIENT_H
#define OSTREL_PLATFORM_LIBULMO_NETLOGON_CLIENT_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/libulmo/msrpc/rpc_client.h"
#include "platform/libulmo/msrpc/schannel.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

// Negotiate flags of Authenticate3: what this client offers, AES and
// secure RPC among them.
constexpr uint32_t kNetlogonNegotiateFlags = 0x612FFFFFu;
constexpr uint32_t kNetlogonNegotiateAes = 0x01000000u;
// NT statuses of the secure channel that callers tell apart.
constexpr uint32_t kNtStatusAccessDenied = 0xC0000022u;
constexpr uint32_t kNtStatusDowngradeDetected = 0xC0000388u;
constexpr uint32_t kNtStatusWrongPassword = 0xC000006Au;

// The arcfour-hmac key of `principal` (with its realm) in `keytab` (a path
// or a keytab name). Throws KerberosException when there is none.
Shredder2 ReadMachineNtHash(const std::string& keytab, const std::string& principal);

struct NetlogonMachine {
  std::string domain;    // NetBIOS name of the domain
  std::string computer;  // NetBIOS name of this host, without "$"
  Shredder2 ntHash;
};

// A network logon: the client's NTLM responses to the server challenge.
struct NetlogonNetworkLogon {
  std::string domain;  // UTF-8, as the client named it
  std::string user;
  std::string workstation;
  std::string serverChallenge;  // 8 bytes
  std::string ntResponse;
  std::string lmResponse;
  uint32_t parameterControl = 0;
};

// What NetrLogonGetDomainInfo tells the DC of this host (level 1). The
// version text goes in the version record's service-pack text (at most 127
// UTF-16 units); the DC publishes it on the computer object with the
// operating-system text and, unless the flags say the host keeps its own
// service names (bit 0x2), the DNS host name.
struct NetLogonWrkStnInfo {
  NetLogonWrkStnInfo(std::string dnsHostName, std::string siteName, std::string versionText,
                     std::string osName, uint32_t flags = 3);
  virtual ~NetLogonWrkStnInfo() = default;
  // Fills in the version record (the constructor calls it): version 6.0,
  // build 0, platform 2, the version text, service pack 0.0, feature mask
  // 256, product type 1 (a workstation).
  void init();

  std::string dnsHostName;  // UTF-8; empty ones are not sent
  std::string siteName;
  uint32_t flags;
  std::string osName;
  struct OsVersion {
    uint32_t major = 0, minor = 0, build = 0, platform = 0;
    std::string text;
    uint16_t servicePackMajor = 0, servicePackMinor = 0, suiteMask = 0;
    uint8_t productType = 0, reserved = 0;
  } osVersion;

 private:
  std::string versionText_;
};

// What the DC answers of its domain: the primary domain's names.
struct NetLogonDomainInfo {
  virtual ~NetLogonDomainInfo() = default;
  std::string domainName;     // NetBIOS, UTF-8
  std::string dnsDomainName;  // as the DC writes it (absolute, with the final dot)
};

struct NetlogonLogonResult {
  uint32_t status = 0;
  std::string effectiveName;  // UTF-8; empty on failure
  std::string logonDomain;
  uint32_t userId = 0;
  Shredder2 userSessionKey;  // 16 bytes on success
};

class NetlogonChannel {
 public:
  // `dcHost` is where to connect, `dcName` the DC's NetBIOS name.
  NetlogonChannel(const std::string& dcHost, const std::string& dcName, NetlogonMachine machine,
                  int timeoutSeconds, uint8_t level = kRpcAuthLevelPrivacy);

  // Sets up the channel: challenges, Authenticate3 with `flags`, the
  // server's credential checked, then the schannel bind.
  void open(uint32_t flags = kNetlogonNegotiateFlags);
  bool isOpen() const { return conn_ != nullptr; }
  // Netlogon's TCP port on the DC when it is known; 0 (the default) asks the
  // endpoint mapper at each set-up.
  void setPort(uint16_t port) { port_ = port; }
  uint32_t negotiatedFlags() const { return negotiated_; }

  // NetrLogonSamLogonEx (network, transitive; validation SamInfo2). The
  // DC's verdict is in the result's status. REQUIRES: isOpen().
  NetlogonLogonResult samLogonNetwork(const NetlogonNetworkLogon& logon);
  // NetrLogonGetDomainInfo, level 1: the DC's NT status, `out` filled on 0.
  // The DC's refusal of our authenticator, or a return authenticator that
  // does not verify, throws RPCException kNtStatusAccessDenied; after any
  // failure the channel is closed (its chain is no longer known to match
  // the DC's). A text too long for its field throws RPCException
  // kNtStatusInvalidParameter before anything is sent. REQUIRES: isOpen().
  uint32_t getDomainInfo(const NetLogonWrkStnInfo& info, NetLogonDomainInfo& out);

  // Tests: wraps the channel's signing and sealing at each set-up.
  using SecurityWrapper =
      std::function<std::unique_ptr<RpcSecurity>(std::unique_ptr<RpcSecurity>)>;
  void setSecurityWrapper(SecurityWrapper wrap) { wrap_ = std::move(wrap); }

 private:
  std::string dcHost_;
  std::string dcName_;
  NetlogonMachine machine_;
  int timeout_;
  uint8_t level_;
  uint16_t port_ = 0;
  uint32_t negotiated_ = 0;
  Shredder2 sessionKey_;
  std::string credential_;  // the client's stored credential
  SecurityWrapper wrap_;
  std::unique_ptr<RpcConnection> conn_;
};

}  // namespace torvic

#endif
