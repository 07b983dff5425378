// The dispatch table of the audit daemon's socket: one row per served type,
// sorted by type. "root" rows run their handler only for a peer whose uid is
// 0 (asked of the session, not the message); any other peer gets the empty
// reply. Types of the message table without a row (71 to 73, 1800, 1900,
// 2100, 3000 to 3500, the handshake types) are refused without a reply.
#include <algorithm>
#include <iterator>

#include "daemons/auditsvcd/server_session.h"

namespace {

typedef void (*Handler)(MIRX2ServerSession&, RequestMsg&, ReplyMsg&);

struct Row {
  MsgType type;
  Handler handler;
  bool root;
};

#define ROW(TYPE, CALL) {TYPE, [](MIRX2ServerSession& s, RequestMsg& q, ReplyMsg& r) { CALL; }, false}
#define ROOT_ROW(TYPE, CALL) {TYPE, [](MIRX2ServerSession& s, RequestMsg& q, ReplyMsg& r) { CALL; }, true}
#define PING(TYPE) {TYPE, [](MIRX2ServerSession&, RequestMsg&, ReplyMsg&) {}, false}
#define VERSION(TYPE, HANDLER, V) ROW(TYPE, s.HANDLER(q, r, V))
#define TRAIL(TYPE) ROW(TYPE, s.HandleAuditTrailSessionData(TYPE, q, r))

const Row kRows[] = {
    PING(10),
    ROOT_ROW(20, s.HandleStop(q, r)),
    ROOT_ROW(21, s.HandleStop2(q, r)),
    VERSION(30, HandleSessionStart, 1),
    VERSION(31, HandleSessionStart, 2),
    VERSION(33, HandleSessionStart, 4),
    VERSION(34, HandleSessionStart, 5),
    VERSION(35, HandleSessionStart, 6),
    VERSION(36, HandleSessionStart, 7),
    VERSION(37, HandleSessionStart, 8),
    VERSION(38, HandleSessionStart, 9),
    VERSION(39, HandleSessionStart, 10),
    VERSION(40, HandleSessionResume, 1),
    VERSION(41, HandleSessionResume, 2),
    VERSION(42, HandleSessionResume, 3),
    VERSION(43, HandleSessionResume, 4),
    VERSION(44, HandleSessionResume, 5),
    VERSION(50, HandleSessionData, 1),
    VERSION(51, HandleSessionData, 2),
    VERSION(52, HandleSessionData, 3),
    VERSION(60, HandleSessionWSizeChange, 1),
    VERSION(61, HandleSessionWSizeChange, 2),
    VERSION(62, HandleSessionWSizeChange, 3),
    ROW(65, s.HandleSessionPGID(q, r)),
    VERSION(70, HandleSessionEnd, 1),
    VERSION(74, HandleSessionEnd, 2),
    ROW(80, s.HandleQueryOnline(q, r)),
    ROW(90, s.HandleQueryCollector(q, r)),
    ROW(91, s.HandleQueryCollector2(q, r)),
    ROW(92, s.HandleQueryConnectionStatistics(q, r)),
    ROW(93, s.HandleQueryAuditsvcdParameters(q, r)),
    ROW(94, s.HandleQueryAuditsvcdParameter(q, r)),
    ROW(100, s.HandleQueryDB(q, r)),
    ROW(107, s.HandleControlLog2(q, r)),
    ROW(110, s.HandleQueryDespoolRate(q, r)),
    ROW(120, s.HandleReloadProps(q, r)),
    ROW(121, s.HandleRebindCollector(q, r)),
    ROW(130, s.HandleFlushCache(q, r)),
    ROW(140, s.HandleQueryATDB(q, r)),
    ROW(150, s.HandleQueryDespoolATRate(q, r)),
    ROOT_ROW(151, s.HandleQuerySpoolInfo(q, r)),
    ROW(160, s.HandleQueryATChannelOnline(q, r)),
    ROW(170, s.HandleFlushInstallationInfoCache(q, r)),
    ROW(180, s.HandleResumeSpool(q, r)),
    ROW(190, s.HandleQueryAuditsvcdActionCount(q, r)),
    VERSION(201, HandleSessionStart, 11),
    VERSION(202, HandleSessionStart, 12),
    VERSION(203, HandleSessionStart, 13),
    VERSION(204, HandleSessionStart, 14),
    VERSION(205, HandleSessionStart, 15),
    VERSION(206, HandleSessionStart, 16),
    VERSION(207, HandleSessionStart, 17),
    ROW(500, s.HandleUsernameQuery(q, r, false)),
    ROW(501, s.HandleUidQuery(q, r, false)),
    ROW(600, s.HandleQueryIsHooked(q, r)),
    ROW(601, s.HandleQueryIsLibauditEnabled(q, r)),
    ROW(602, s.HandleEnableLibaudit(q, r)),
    ROW(603, s.HandleReloadMonitoring(q, r)),
    ROW(610, s.HandleQueryRunlevel(q, r)),
    ROW(700, s.HandleQueryAuditLevel(q, r)),
    ROW(800, s.HandleQueryIsUserAlwaysPermittedLogin(q, r)),
    TRAIL(1210),
    PING(1211),
    TRAIL(1212),
    PING(1400),
    ROW(1500, s.HandleUsernameQuery(q, r, true)),
    ROW(1501, s.HandleUidQuery(q, r, true)),
    ROW(1600, s.HandleCachePvxSecret(q, r)),
    ROW(1700, s.HandleQueryIsSessionAudited(q, r)),
    ROW(2000, s.HandleQueryOriginalShell(q, r)),
};

#undef ROW
#undef ROOT_ROW
#undef PING
#undef TRAIL
#undef VERSION

}  // namespace

bool MIRX2ServerSession::dispatch(MsgType type, RequestMsg& req, ReplyMsg& rep) {
  const Row* end = std::end(kRows);
  const Row* row = std::lower_bound(std::begin(kRows), end, type,
                                    [](const Row& r, MsgType t) { return r.type < t; });
  if (row == end || row->type != type) return false;
  if (row->root && !ClientIsRoot()) return true;
  row->handler(*this, req, rep);
  return true;
}
