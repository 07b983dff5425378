// The SAMR password changes (MS-SAMR) over a bound RpcConnection, and the
// one function that chooses how to reach a DC's SAMR: ncacn_ip_tcp (port
// from the endpoint mapper) with the machine's Kerberos at privacy, else
// (no machine ticket, mapper or port unreachable, bind refused) the
// anonymous SMB2 pipe \samr of the same DC, without RPC authentication.
//
//   SamrUnicodeChangePasswordUser2 (opnum 55) in one call;
//   SamrChangePasswordUser (opnum 38) after SamrConnect5, the domain's SID
//   (SamrLookupDomainInSamServer), SamrOpenDomain, the user's RID
//   (SamrLookupNamesInDomain) and SamrOpenUser; every handle opened is
//   closed again (SamrCloseHandle).
//
// The results are the DC's NT statuses. Answers are read through the
// bounds-checked NDR reader (BadDataException when cut short or lying);
// the connection's failures are thrown as RpcConnection throws them.
// The password blocks are secrets: the stubs that carry them are wiped
// after use and nothing here logs them.
#ifndef OSTREL_PLATFORM_LIBULMO_SAMR_CLIENT_H
#define OSTREL_PLATFORM_LIBULMO_SAMR_CLIENT_H

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/libulmo/msrpc/rpc_client.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

// 12345778-1234-abcd-ef00-0123456789ac version 1.0.
RpcSyntax RpcSamrInterface();

constexpr size_t kSamrEncryptedPasswordSize = 516;  // SAMPR_ENCRYPTED_USER_PASSWORD
constexpr size_t kSamrEncryptedHashSize = 16;       // ENCRYPTED_{LM,NT}_OWF_PASSWORD

// Where a password change goes.
struct SamrServer {
  std::string dc;                // the DC's host name or address
  std::string servicePrincipal;  // its Kerberos name, "host/dc1.example.test@EXAMPLE.TEST"
  std::string ccache;            // the machine's credential cache; empty: none
  std::string domain;            // NetBIOS name of the domain of unqualified users
  int timeoutSeconds = 30;
};

// A connection to the DC's SAMR, bound and ready for calls. When neither
// route binds, the pipe's failure is thrown.
std::unique_ptr<RpcConnection> SamrBind(const SamrServer& server);

// The blocks of SamrUnicodeChangePasswordUser2, binary; the LM pair is
// empty when absent (LmPresent 0).
struct SamrChangeBlocks2 {
  Shredder2::string_type newPasswordWithOldNt;  // 516 bytes
  Shredder2::string_type oldNtWithNewNt;        // 16
  Shredder2::string_type newPasswordWithOldLm;  // 516 or empty
  Shredder2::string_type oldLmWithNewNt;        // 16 or empty
};
uint32_t SamrUnicodeChangePasswordUser2(RpcConnection& samr, const std::string& user,
                                        const SamrChangeBlocks2& blocks);

// The blocks of SamrChangePasswordUser, 16 bytes each; a pair empty when
// absent (its Present flag 0).
struct SamrChangeBlocks {
  Shredder2::string_type oldLmWithNewLm;
  Shredder2::string_type newLmWithOldLm;
  Shredder2::string_type oldNtWithNewNt;
  Shredder2::string_type newNtWithOldNt;
};
// `user` of the domain `domain` (NetBIOS name).
uint32_t SamrChangePasswordUser(RpcConnection& samr, const std::string& domain,
                                const std::string& user, const SamrChangeBlocks& blocks);

}  // namespace torvic

#endif
