// Names of the directory-client daemon's module and the audit-trail events
// it posts about its own life.
#ifndef OSTREL_PLATFORM_LIBMIRX_DAEMON_MODULE_H
#define OSTREL_PLATFORM_LIBMIRX_DAEMON_MODULE_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "ulmo/daemon_paths.h"

extern const char* const LOGGER_NAME;     // "daemon.main"
extern const char* const GP_RUN_QUEUE;    // "grouppolicy"
extern const char* const SVCSTARTD;       // "svc.startd"

namespace torvic {

extern const char* const HLX_RUN_QUEUE;  // "hlx"

// Event ids of the daemon's own audit-trail events.
enum DaemonAuditEventId : int {
  DAEMON_EVENT_STARTED = 2000,
  DAEMON_EVENT_START_REFUSED = 2001,  // text: "<program> must be run as root"
  DAEMON_EVENT_STOPPED = 2002,
  DAEMON_EVENT_STOP_REFUSED = 2003,   // text: the same refusal
};

extern const char* const AUDIT_TRAIL_PRODUCT;   // "Quorvane Kelvaron"
extern const char* const AUDIT_TRAIL_CATEGORY;  // "Hestrane UNIX Agent"

// One typed parameter of an audit-trail event; the list ends with the end
// mark (type 0) when it is encoded.
struct AuditTrailParam {
  static constexpr int END = 0;
  static constexpr int UTF8_STRING = 8;
  int type;
  std::string value;
};

// An audit-trail event as the directory-access library posts it. Time, host,
// SID and session id are left for the poster to fill.
struct AuditTrailEvent {
  std::string product;
  std::string category;
  int eventId = 0;
  std::string user;
  pid_t pid = 0;
  std::vector<AuditTrailParam> params;
};

// Delivery of audit-trail events, installed by the directory-access library;
// returns its status. Without one, events are dropped and -1 is returned.
typedef std::function<int(const AuditTrailEvent&)> AuditTrailPoster;
void SetAuditTrailPoster(AuditTrailPoster poster);
int SetAuditTrailEvent(const AuditTrailEvent& event);
// Applies the event targets of the settings (`targets` -1: as the settings
// say). Events have one delivery here, the poster above, so there is nothing
// to apply; that is said at DEBUG.
void SetAuditTrailTargets(int targets);

// The user an event names: the passwd name of `uid`, else "uid <number>".
std::string AuditTrailUserName(uid_t uid);

// Posts one of the daemon's events for the real user of the process, with
// `text` (may be null) as its one string parameter. The delivery's result
// is ignored: a daemon starts and stops whatever happens to the event.
void DaemonAuditTrailEvent(int eventId, const char* text);

}  // namespace torvic

#endif
