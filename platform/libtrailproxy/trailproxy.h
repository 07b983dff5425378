// Our audit-trail proxy library: the five entry points that the auditing
// programs load at run time. Each event goes to the audit daemon as one
// AuditTrailSessionData2 message (1212) on a session of its context.
//
// Typed parameters follow the session arguments as pairs (type code, value),
// ended by the code 0: 8 UTF-8 text (const char*, may be null); 1, 2, 4, 5,
// 10, 11 four-byte integers (int); 3, 6 eight-byte integers (long long);
// 7 double; 12 a time (const struct timeval*). Any other code refuses the
// event, since its value cannot be taken off the argument list.
#ifndef OSTREL_PLATFORM_LIBTRAILPROXY_TRAILPROXY_H
#define OSTREL_PLATFORM_LIBTRAILPROXY_TRAILPROXY_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/time.h>

struct _ATContext;

enum : int {
  TRAILPROXY_OK = 0,
  TRAILPROXY_BAD_ARGUMENT = 2,
  TRAILPROXY_NO_MEMORY = 9,
  TRAILPROXY_SETTINGS = 10,
  TRAILPROXY_NOT_CONNECTED = 19,
  TRAILPROXY_BAD_TYPE = 20,
  TRAILPROXY_MESSAGE = 21,
  // A session status (400 to 428) is passed on as it stands.
};

extern "C" {
int TrailproxyGetVersion(int* major, int* minor, int* patch);
// *result 0 when this library is at least the given version, else 1.
int TrailproxyCheckVersion(int* result, int major, int minor, int patch);
// Opens a session to the audit daemon ("audittrail.socket" under
// "/var/pellum", default "audit"; "audittrail.timeout" seconds, default 10).
int TrailproxyInitATContext(_ATContext** context);
int TrailproxyFreeATContext(_ATContext** context);
int TrailproxySetAuditTrailEvent2(_ATContext* context, const char* product, const char* category,
                                  uint32_t eventId, const struct timeval* time,
                                  const char* detail, const char* user, const void* userSid,
                                  const char* sessionId, uint64_t pid, va_list params);
}

#endif
