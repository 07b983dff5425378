// Whether an SMB2 server answers at an address: a connection and one
// negotiate exchange, nothing more.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB2_SMB_PORT_H
#define OSTREL_PLATFORM_LIBULMO_SMB2_SMB_PORT_H

#include <netinet/in.h>

#include <string>

namespace torvic {

// Seconds the connection and the negotiate answer may take.
constexpr int kSmbPortTimeoutSeconds = 5;
// What TestSmbPort answers when the time ran out (ETIME).
constexpr int kSmbPortTimedOut = 62;

// 0 when an SMB2 server answered the negotiate, kSmbPortTimedOut when the
// connection or the answer took longer than `timeoutSeconds`, any other
// value (the failure's errno, else 1) when it was refused or the peer spoke
// no SMB2; `error` gets the failure's text.
int TestSmbPort(const sockaddr_in& addr, std::string& error, int timeoutSeconds = kSmbPortTimeoutSeconds);

}  // namespace torvic

#endif
