// Setting the host's clock from the domain.
//
// The time source is a domain controller's root DSE attribute currentTime
// (a generalized time in whole seconds), read without binding: a clock too
// far off for Kerberos cannot bind, but it can still ask. The controller's
// time replaces the host's (zolt::SetHostTime) when the two differ by more
// than TIME_SYNC_TOLERANCE seconds; a smaller difference is within what a
// whole-second answer can tell and is left alone.
//
// The schedule lives in the process-wide TimeSyncScheduler: its value is the
// time at which the next synchronisation is due, 0 for "at the next chance"
// (a new process, or a Kerberos clock error, ulmo/torvic_exception.h). After a
// synchronisation the next is due TIME_SYNC_INTERVAL seconds later, after a
// failure TIME_SYNC_RETRY seconds later (so requests that run syncIfForced
// do not each wait for an absent domain). A due time further ahead than one
// interval means the clock was set back: it is due at once. The setting
// torvic::PN::SNTP_ENABLED (default true) false leaves the clock alone.
//
// The directory agent installs the scheduler's handler when the process-wide
// agent is created (InstallTimeSync); it synchronises with the agent's
// controllers, the one in use first.
#ifndef OSTREL_PLATFORM_LIBULMO_TIME_SYNC_H
#define OSTREL_PLATFORM_LIBULMO_TIME_SYNC_H

#include <time.h>

#include <string>

#include "platform/libulmo/dns/host_port.h"

class TimeSyncScheduler;

namespace torvic {

class ADAgent;

constexpr long TIME_SYNC_TOLERANCE = 2;   // seconds of difference left alone
constexpr long TIME_SYNC_INTERVAL = 3600;  // seconds between synchronisations
constexpr long TIME_SYNC_RETRY = 300;      // seconds after a failed one

// The time of the controller `dc` (port 389 when it has none), read
// anonymously within `timeout` seconds. Throws LDAPException when it does
// not answer, torvic::BadDataException when it gives no usable currentTime.
time_t DomainControllerTime(const HostPort& dc, int timeout);

// What one synchronisation found.
struct ClockCheck {
  std::string server;  // the controller that answered
  long offset = 0;     // its time minus the host's, seconds
  bool stepped = false;
};

// Asks the controllers in order until one answers and sets the clock from
// it when needed. Throws LDAPException (LDAP_SERVER_DOWN, every reason in
// its text) when none answers, torvic::SystemException (errno) when the clock
// cannot be set.
ClockCheck SetClockFromControllers(const HostPortList& dcs, int timeout);

// Sets the clock from a controller of `domain`, those of `site` first (DNS
// SRV records). 0 when the clock is right, else the errno of the failed
// setting. Throws LDAPException when no controller answers.
int domainSetTime(std::string domain, std::string site);

// The scheduler's handler for `agent`: synchronises when due (see above)
// and keeps the due time. One thread synchronises at a time; a call while
// another runs returns at once. Throws what SetClockFromControllers throws.
void SyncTimeWithDomain(ADAgent& agent, TimeSyncScheduler& scheduler);

// Installs the handler for the process-wide agent (ADAgent::GetADAgent),
// once per process.
void InstallTimeSync();

}  // namespace torvic

#endif
