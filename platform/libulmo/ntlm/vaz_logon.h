// The challenge-response logon that a local program has the domain check:
// the server challenge and the client's NT response, both in hexadecimal,
// go to the domain controller as a network logon over this host's Netlogon
// secure channel (NetrLogonSamLogonEx); the user session key comes back in
// hexadecimal. A challenge that is not 16 hexadecimal digits, or a
// response that is not an even number of them (24 bytes at least), is
// refused with 0xC000000D before anything is sent. Neither the response
// nor the key is ever logged.
#ifndef OSTREL_PLATFORM_LIBULMO_VAZ_LOGON_H
#define OSTREL_PLATFORM_LIBULMO_VAZ_LOGON_H

#include <stdint.h>

#include <string>

#include "platform/libulmo/msrpc/netlogon_client.h"
#include "platform/libulmo/msrpc/samr_client.h"
#include "platform/libulmo/ntlm/ad_ntlm.h"

namespace torvic {

// `user` is "DOMAIN\name" or a name of `domain` (empty: of the route's
// domain); `flags` is the logon's ParameterControl. The DC's NT status; on
// success `sessionKey` holds the user session key in lower-case
// hexadecimal and `logon` the DC's answer. Failures of the channel are
// thrown (see netlogon_channels.h). REQUIRES: the route's channels.
uint32_t NetLogonVazLogon(const NtlmServerConfig& route, const std::string& user,
                          const std::string& challenge, const std::string& response,
                          const std::string& domain, uint32_t flags, Shredder& sessionKey,
                          NetlogonLogonResult& logon);

// The password changes of a local program's MSCHAP exchanges, passed to
// the DC's SAMR the way SamrBind reaches it. `user` is "DOMAIN\name" or a
// name of the server's domain; the four blocks are in hexadecimal:
//   VazChangePasswordUser2 (SamrUnicodeChangePasswordUser2):
//     NewPasswordEncryptedWithOldNt (516 bytes),
//     OldNtOwfPasswordEncryptedWithNewNt (16),
//     NewPasswordEncryptedWithOldLm (516), OldLmOwfPasswordEncryptedWithNewNt
//     (16); the LM pair both empty when there is none;
//   VazChangePasswordUser (SamrChangePasswordUser): OldLmEncryptedWithNewLm,
//     NewLmEncryptedWithOldLm, OldNtEncryptedWithNewNt,
//     NewNtEncryptedWithOldNt, 16 bytes each; a pair both empty when there
//     is none, but not both pairs.
// A block that is not hexadecimal or of another length: 0xC000000D before
// anything is sent. Else the DC's NT status; failures on the way to it are
// thrown (rpc_client.h, gss_rpc_security.h). No block is ever logged.
uint32_t VazChangePasswordUser2(const SamrServer& server, const std::string& user,
                                const std::string& newPasswordWithOldNt,
                                const std::string& oldNtWithNewNt,
                                const std::string& newPasswordWithOldLm,
                                const std::string& oldLmWithNewNt);
uint32_t VazChangePasswordUser(const SamrServer& server, const std::string& user,
                               const std::string& oldLmWithNewLm,
                               const std::string& newLmWithOldLm,
                               const std::string& oldNtWithNewNt,
                               const std::string& newNtWithOldNt);

}  // namespace torvic

#endif
