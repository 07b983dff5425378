// The SPNEGO tokens (RFC 4178) that carry NTLMSSP messages in an SMB2
// session setup: the client's first token (NegTokenInit offering NTLMSSP
// only, with the NEGOTIATE message), its later ones (NegTokenResp with the
// next message), and the reader of the server's NegTokenResp.
//
// DER throughout; the reader checks every length against what encloses it
// and throws torvic::BadDataException for a token that lies or is cut short.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB2_SPNEGO_H
#define OSTREL_PLATFORM_LIBULMO_SMB2_SPNEGO_H

#include <stdint.h>

#include <string>

#include "ulmo/torvic_shredder.h"

namespace torvic {

enum SpnegoState : int {
  SPNEGO_ACCEPT_COMPLETED = 0,
  SPNEGO_ACCEPT_INCOMPLETE = 1,
  SPNEGO_REJECT = 2,
  SPNEGO_REQUEST_MIC = 3,
  SPNEGO_NO_STATE = -1,
};

std::string SpnegoInitToken(const std::string& mechToken);
// `mechListMic` (may be empty) goes with the token.
std::string SpnegoResponseToken(const std::string& mechToken, const std::string& mechListMic = "");

// The mechListMIC over our NegTokenInit's mechanism list: the NTLMSSP
// signature (MS-NLMP 3.4.4.2, extended session security, 128-bit keys) of
// sequence number 0 under the client's signing key; its checksum is sealed
// under the client's sealing key when key exchange was negotiated.
std::string SpnegoNtlmMechListMic(SecretView exportedSessionKey, bool keyExchange);

struct SpnegoAnswer {
  int state = SPNEGO_NO_STATE;
  std::string responseToken;
};
SpnegoAnswer ReadSpnegoAnswer(const std::string& token);

}  // namespace torvic

#endif
