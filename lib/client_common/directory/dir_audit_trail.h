// The audit-trail event client of the directory-client programs: an event
// with typed parameters goes to idlinkd as message 1200
// (TrailproxySetAuditTrailEvent, one-way), a privilege event as 1201
// (ATLogPrivEvent, one-way).
//
// Message 1200, items in order: string product, string category, uint32
// event id, blob event time (16 bytes: 64-bit seconds and microseconds, or
// absent), string detail, string user, blob user SID (28 bytes, or absent),
// string session id, blob process id (8 bytes), then per parameter uint32
// type, uint32 value length, blob value (absent when the length is 0), and
// uint32 0. Numbers travel in the host's byte order.
//
// Parameters are pairs (ATAPI_PARAM_TYPE code as int, value) ended by 0;
// values arrive promoted: 1, 4, 10, 11 int (sent as 4 bytes); 2 unsigned; 3,
// 6 64-bit; 7 double (8 bytes); 8 text (length with its zero; null: 0); 12
// const struct timeval* (16 bytes; null: 0). 9, 13, 14, 15 are not
// supported: their pointer is consumed and the event is not sent.
//
// Results: 0 handed to the session; 1 no memory for a context; 2 bad
// arguments; 3 an unsupported parameter type; 4 an unknown type code; 10
// idlinkd not reached or the message not built.
#ifndef OSTREL_LIB_CLIENT_COMMON_DIRECTORY_DIR_AUDIT_TRAIL_H
#define OSTREL_LIB_CLIENT_COMMON_DIRECTORY_DIR_AUDIT_TRAIL_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/time.h>

#include "lib/client_common/client_build.h"
#include "lib/client_common/client_context.h"
#include "ravlo/at_param_type.h"

CLIENT_BUILD_BEGIN

typedef ClientContext _ATContext;

enum : int {
  AT_OK = 0,
  AT_NO_MEMORY = 1,
  AT_BAD_ARGUMENT = 2,
  AT_UNSUPPORTED_TYPE = 3,
  AT_UNKNOWN_TYPE = 4,
  AT_NOT_SENT = 10,
};

enum : uint32_t { AT_USER_SID_SIZE = 28 };

extern "C" {

// 2 for a null pointer or one that holds a context, 1 without memory, else 0
// and a context reading only the audit-trail settings.
int InitATContext(_ATContext** context);
// 2 when there is nothing to free; else frees it, clears the pointer, 0.
int FreeATContext(_ATContext** context);

// A context of its own for one event.
int SetAuditTrailEvent(const char* productName, const char* categoryName, uint32_t eventId,
                       const struct timeval* eventTime, const char* detail,
                       const char* userName, const void* userSid, const char* sessionId,
                       uint64_t processID, ...);
int SetAuditTrailEvent2(_ATContext* context, const char* productName, const char* categoryName,
                        uint32_t eventId, const struct timeval* eventTime, const char* detail,
                        const char* userName, const void* userSid, const char* sessionId,
                        uint64_t processID, va_list params);
// 1 when handed to the session, else 0; *status 0, 2, 3 or 4. Neither opens
// the session nor fills in the session id.
int SendTrailproxySetAuditTrailEvent(_ATContext* context, int* status, const char* productName,
                                     const char* categoryName, uint32_t eventId,
                                     const struct timeval* eventTime, const char* detail,
                                     const char* userName, const void* userSid,
                                     const char* sessionId, uint64_t processID, ...);
int SendTrailproxySetAuditTrailEventVAList(_ATContext* context, int* status,
                                           const char* productName, const char* categoryName,
                                           uint32_t eventId, const struct timeval* eventTime,
                                           const char* detail, const char* userName,
                                           const void* userSid, const char* sessionId,
                                           uint64_t processID, va_list params);

// Sent only when "idlinkd.cloud.log.privevent" is true. `attributes`
// (malloc'd pairs ended by {null, null}, malloc'd texts) is taken over and
// always freed, its texts wiped. 0, 2 or 10.
int SetLogPrivEvent(uint32_t eventCode, const char* userName, MsgKeyValue* attributes);
// 1 when handed to the session, else 0; the attributes stay the caller's.
int SendATLogPrivEvent(_ATContext* context, uint32_t eventCode, const char* userName,
                       const MsgKeyValue* attributes);

}  // extern "C"

CLIENT_BUILD_END

#endif
