// The dispatch table of the audit daemon's socket, sorted by type when
// built. Root rows run their handler only for a peer whose uid is 0 (asked
// of the session, not the message); any other peer gets the empty reply.
// The pings have a handler that writes nothing: the empty reply confirms
// them.
#include "daemons/auditsvcd/server/server_dispatch.h"

#include "daemons/auditsvcd/server/server_handlers.h"

namespace {

// A handler of several types, given its row's version (or flag).
template <auto Handler, auto V>
void With(AuditRequest& c) {
  Handler(c, V);
}

void Ping(AuditRequest&) {}

constexpr DispatchAccess kRoot = DispatchAccess::ROOT_ONLY;

}  // namespace

const DispatchTable<AuditRequest>& AuditDispatchRows() {
  static const DispatchTable<AuditRequest> table({
      {10, Ping},
      {20, HandleStop, kRoot},
      {21, HandleStop2, kRoot},
      {30, With<HandleSessionStart, 1>},
      {31, With<HandleSessionStart, 2>},
      {33, With<HandleSessionStart, 4>},
      {34, With<HandleSessionStart, 5>},
      {35, With<HandleSessionStart, 6>},
      {36, With<HandleSessionStart, 7>},
      {37, With<HandleSessionStart, 8>},
      {38, With<HandleSessionStart, 9>},
      {39, With<HandleSessionStart, 10>},
      {40, With<HandleSessionResume, 1>},
      {41, With<HandleSessionResume, 2>},
      {42, With<HandleSessionResume, 3>},
      {43, With<HandleSessionResume, 4>},
      {44, With<HandleSessionResume, 5>},
      {50, With<HandleSessionData, 1>},
      {51, With<HandleSessionData, 2>},
      {52, With<HandleSessionData, 3>},
      {60, With<HandleSessionWSizeChange, 1>},
      {61, With<HandleSessionWSizeChange, 2>},
      {62, With<HandleSessionWSizeChange, 3>},
      {65, HandleSessionPGID},
      {70, With<HandleSessionEnd, 1>},
      {74, With<HandleSessionEnd, 2>},
      {80, HandleQueryOnline},
      {90, HandleQueryCollector},
      {91, HandleQueryCollector2},
      {92, HandleQueryConnectionStatistics},
      {93, HandleQueryAuditsvcdParameters},
      {94, HandleQueryAuditsvcdParameter},
      {100, HandleQueryDB},
      {107, HandleControlLog2},
      {110, HandleQueryDespoolRate},
      {120, HandleReloadProps},
      {121, HandleRebindCollector},
      {130, HandleFlushCache},
      {140, HandleQueryATDB},
      {150, HandleQueryDespoolATRate},
      {151, HandleQuerySpoolInfo, kRoot},
      {160, HandleQueryATChannelOnline},
      {170, HandleFlushInstallationInfoCache},
      {180, HandleResumeSpool},
      {190, HandleQueryAuditsvcdActionCount},
      {201, With<HandleSessionStart, 11>},
      {202, With<HandleSessionStart, 12>},
      {203, With<HandleSessionStart, 13>},
      {204, With<HandleSessionStart, 14>},
      {205, With<HandleSessionStart, 15>},
      {206, With<HandleSessionStart, 16>},
      {207, With<HandleSessionStart, 17>},
      {500, With<HandleUsernameQuery, false>},
      {501, With<HandleUidQuery, false>},
      {600, HandleQueryIsHooked},
      {601, HandleQueryIsLibauditEnabled},
      {602, HandleEnableLibaudit},
      {603, HandleReloadMonitoring},
      {610, HandleQueryRunlevel},
      {700, HandleQueryAuditLevel},
      {800, HandleQueryIsUserAlwaysPermittedLogin},
      {1210, HandleAuditTrailSessionData},
      {1211, Ping},
      {1212, HandleAuditTrailSessionData},
      {1400, Ping},
      {1500, With<HandleUsernameQuery, true>},
      {1501, With<HandleUidQuery, true>},
      {1600, HandleCachePvxSecret},
      {1700, HandleQueryIsSessionAudited},
      {2000, HandleQueryOriginalShell},
  });
  return table;
}

bool DispatchAuditRequest(const DispatchTable<AuditRequest>& table, AuditRequest& request) {
  const DispatchRow<AuditRequest>* row = table.find(request.type);
  if (row == nullptr) return false;
  if (row->announce != nullptr) ZOLT_LOG(request.logger, zolt::Logger::DEBUG, "%s", row->announce);
  if (row->access == DispatchAccess::ROOT_ONLY && !request.peer.isRoot()) return true;
  row->handler(request);
  return true;
}
