// The tools' delivery of audit-trail events: each event goes to the
// directory-client daemon as one audit-trail message (type 1200) on its
// current-protocol socket; when the daemon cannot be reached, the event's
// line goes to syslog with the facility LOG_AUTH instead, so it is never
// lost. Every call to the daemon has a deadline.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_TOOL_AUDIT_TRAIL_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_TOOL_AUDIT_TRAIL_H

#include <string>
#include <vector>

#include "platform/libmirx/daemon_module.h"

// Installs the delivery above as the process's audit-trail poster
// (torvic::SetAuditTrailPoster); events are then sent by
// torvic::SetAuditTrailEvent.
void InstallToolAuditTrailPoster();
// The delivery itself: 0 when the daemon took the event, 1 when it went to
// syslog.
int PostToolAuditTrailEvent(const torvic::AuditTrailEvent& event);

// The user an event of this process names: the real uid's passwd name, or
// its principal name from the daemon when it has one, else "uid <n>".
std::string ToolAuditTrailUser();

// Records one event for the running tool: `product`, `category`, `eventId`,
// the acting user, this pid and the texts as UTF-8 parameters.
int ToolAuditTrailEvent(const char* product, const char* category, int eventId,
                        const std::vector<std::string>& texts);

// The product and category of the events that record a tool's run.
inline constexpr const char* kToolRunProduct = "Quorvane Kelvaron";
inline constexpr const char* kToolRunCategory = "Quorvane Commands";

// Records a tool's run: `eventId` with the options text and, when not empty,
// the text of the failure.
int ToolRunEvent(int eventId, const std::string& options, const std::string& failure = "");
// The same under a category of the tool's own.
int ToolRunEvent(const char* category, int eventId, const std::string& options,
                 const std::string& failure = "");

#endif
