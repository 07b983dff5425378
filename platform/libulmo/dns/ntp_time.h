// A small SNTP client (RFC 4330): one client request to UDP port 123 of a
// host, repeated until a deadline, and the server's transmit time of the
// first well-formed answer.
#ifndef OSTREL_PLATFORM_LIBULMO_DNS_NTP_TIME_H
#define OSTREL_PLATFORM_LIBULMO_DNS_NTP_TIME_H

#include <stdint.h>
#include <time.h>

#include <string>

namespace torvic {

// Default time given to one NtpGetTime, in milliseconds: a domain
// controller's time service answers within a few round trips; one that
// takes longer is of no use for time keeping, and the port tests of the
// diagnostics wait this long on every controller without the service.
constexpr int kNtpDeadlineMillis = 500;

// The host's time, Unix seconds. The request is sent again every
// quarter of the deadline; an unreachable port (an ICMP error) does not end
// the wait, since a server may still answer a later request.
// Failures: torvic::TimeoutException when no answer came before the
// deadline; torvic::IOException when the host cannot be resolved or the
// socket fails; torvic::BadDataException for a kiss-of-death or an
// unsynchronised answer.
time_t NtpGetTime(const std::string& host, int deadlineMillis = kNtpDeadlineMillis, uint16_t port = 123);

}  // namespace torvic

#endif
