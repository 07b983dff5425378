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

#include "platform/libulmo/ad_ntlm.h"
#include "platform/libulmo/netlogon_client.h"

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

}  // namespace torvic

#endif
