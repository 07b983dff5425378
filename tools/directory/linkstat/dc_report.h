// What each domain controller's root entry (read anonymously) says about
// it: its release, its domain, whether it is a ready global catalog, and
// the domain, forest and controller functional levels.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_DC_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_DC_REPORT_H

#include <ostream>
#include <string>

#include "platform/libulmo/dns/host_port.h"
#include "tools/directory/linkstat/linkstat_context.h"
#include "ulmo/ad_object.h"

// One block per server, then "Forest Name: "; fills the context's
// forestName and configNC while they are empty, and dcIsW2K.
void ShowDCInfo(LinkstatContext& ctx, HostPortList& servers, std::ostream* verbose);
// The root entry of "host[:port]" over an anonymous connection; the null
// object when it cannot be read (the reason to `verbose`).
torvic::ADObject GetDCInfo(std::string server, std::ostream* verbose);
// True for a controller without functional levels (their three levels are
// then set to 0); a domain at level 0 in mixed mode gets -1 as its level,
// and a level that cannot be settled is erased.
bool IsW2K(LinkstatContext& ctx, torvic::ADObject& root, std::ostream* verbose);
std::string DCLevelToString(const torvic::ADObject& root);
std::string dsBehavior(const torvic::ADObject& root, const char* attr, std::ostream* verbose);
std::string ADLookupString(const torvic::ADObject& obj, const std::string& attr, std::ostream* verbose);
std::string DomainFromDN(const torvic::ADObject& obj, const std::string& attr, std::ostream* verbose);

#endif
