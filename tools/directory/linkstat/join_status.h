// The join report, the one-value queries scripts use, and the look-ups of
// the computer account, the current domain controller and the account's
// last password change that other reports share.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_JOIN_STATUS_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_JOIN_STATUS_H

#include <ostream>
#include <string>
#include <vector>

#include "tools/directory/linkstat/linkstat_context.h"

int ShowAllJoinStatus(LinkstatContext& ctx, const char* server, std::ostream* verbose);
int ShowBriefDomain(LinkstatContext& ctx);
int ShowBriefGC(LinkstatContext& ctx);
int ShowBriefZone(LinkstatContext& ctx, const char* server);
int ShowBriefZoneDN(LinkstatContext& ctx);
int ShowBriefSite(LinkstatContext& ctx);
int ShowBriefServer(LinkstatContext& ctx);
int ShowBriefName(LinkstatContext& ctx);
int ShowBriefMode(LinkstatContext& ctx);

// The computer object of `name` (without "$") with `attrs`, or a null
// object (the message is printed when it cannot be read).
torvic::ADObject GetComputer(LinkstatContext& ctx, const std::string& name, const std::vector<std::string>& attrs,
                             const char* server, std::ostream* verbose);
// The daemon's current controller, else the persisted one, else UNAVAILABLE.
std::string GetCurrentDC(LinkstatContext& ctx);
std::string LastPasswordChange(const torvic::ADObject& computer);
torvic::ADObject EmptyADObject();
// The attributes the reports read of the computer object.
const std::vector<std::string>& ComputerAttributes();

#endif
