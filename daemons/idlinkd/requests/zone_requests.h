// The zone category of the current protocol (type 800, and 801: a user or
// group dropped from the object cache, fetched again and its membership
// reloaded, for root only) and the session environment of a user that the
// PAM session request hands to the PAM module, and the readers of a user's
// per-user attributes. The handlers are defined in zone_requests.cc with
// their rows.
//
// Zone refresh results (801): 0 fetched from the directory, 1 not found
// there, 2 in the cache (check only), 3 not in the cache, 4 flushed, 5 the
// flush failed, 6 an object type other than user (0) or group (1), 7 the
// peer is not root, 8 an unexpected failure. Options: 1 reload the
// membership, 2 fetch again after the cache step, 4 only check the cache.
//
// Log lines go to "daemon.ipcclient2".
#ifndef OSTREL_IDLINKD_ZONE_REQUESTS_H
#define OSTREL_IDLINKD_ZONE_REQUESTS_H

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "daemons/idlinkd/front/request_context.h"
#include "ulmo/ad_object.h"

namespace torvic {

std::vector<RequestRow> ZoneRequestRows();

void doZoneGetUser(RequestContext& c);
void doZoneRefreshObject(RequestContext& c);

// Appends the session's eight environment variables (joined zone, host
// names, site, domain, its controller as `agent` knows it, the user's
// principal, a new session id) in that order; a value that cannot be had
// stays empty.
void getSessionEnv(ADAgent* agent, const std::string& user,
                   std::list<std::pair<std::string, std::string>>& env);

// One attribute of a user's object as stored: the first value's text, ""
// when missing.
std::string getUFsizeHard(ADObject& user);
std::string getUCoreHard(ADObject& user);
std::string getUCpuHard(ADObject& user);
std::string getUDataHard(ADObject& user);
std::string getURssHard(ADObject& user);
std::string getUStackHard(ADObject& user);
std::string getUNofileHard(ADObject& user);
std::string getULimit(ADObject& user);
std::string getUThreads(ADObject& user);
std::string getUNproc(ADObject& user);
std::string getUThreadsHard(ADObject& user);
std::string getUNprocHard(ADObject& user);
std::string getGecos(ADObject& user);
// Every value of the capabilities or roles attribute, in stored order.
ADAttribute::Values getCapabilities(ADObject& user);
ADAttribute::Values getRoles(ADObject& user);

}  // namespace torvic

#endif
