// Audit-trail events of the directory-client programs.
//
// An event names the product and category, an event id, the user and the
// process, and carries typed parameters. SetAuditTrailEvent writes it as one
// line to the logger "audit.trail" at INFO (the daemon's log), in the form
//
//   AUDIT_TRAIL|<product>|<category>|<id>|user=<user>|pid=<pid>[|host=..]
//   [|sid=..][|session=..][|time=..]|<parameter>...
//
// with '|', '\' and control characters in the texts escaped as "\|", "\\" and
// "\xNN", so one event is always one line whatever its texts hold.
#ifndef OSTREL_PLATFORM_LIBULMO_AUDIT_TRAIL_H
#define OSTREL_PLATFORM_LIBULMO_AUDIT_TRAIL_H

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace torvic {

enum AuditTrailParamType : int {
  AUDIT_PARAM_END = 0,
  AUDIT_PARAM_UTF8 = 8,  // a UTF-8 string
};

struct AuditTrailParam {
  int type = AUDIT_PARAM_UTF8;
  std::string value;
};

struct AuditTrailEvent {
  std::string product;
  std::string category;
  int eventId = 0;
  time_t when = 0;       // 0: stamped when posted
  std::string host;      // empty: none
  std::string user;
  std::string sid;       // empty: none
  std::string sessionId; // empty: none
  pid_t pid = 0;
  std::vector<AuditTrailParam> params;
};

// The logger of the events.
extern const char AUDIT_TRAIL_LOGGER[];  // "audit.trail"

// The line written for an event (see above).
std::string FormatAuditTrailEvent(const AuditTrailEvent& event);

}  // namespace torvic

// Posts the event; 0 when it was written, -1 when logging has ended.
int SetAuditTrailEvent(const torvic::AuditTrailEvent& event);

#endif
