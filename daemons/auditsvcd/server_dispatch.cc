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
// Session start, stream and audit-trail types come with their handlers.
#define LATER(TYPE) ROW(TYPE, s.HandleNotYetServed(q, r, TYPE))

const Row kRows[] = {
    PING(10),
    ROOT_ROW(20, s.HandleStop(q, r)),
    ROOT_ROW(21, s.HandleStop2(q, r)),
    LATER(30), LATER(31), LATER(33), LATER(34), LATER(35), LATER(36), LATER(37), LATER(38), LATER(39),
    LATER(40), LATER(41), LATER(42), LATER(43), LATER(44),
    LATER(50), LATER(51), LATER(52),
    LATER(60), LATER(61), LATER(62),
    LATER(65),
    LATER(70), LATER(74),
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
    ROW(500, s.HandleUsernameQuery(q, r, false)),
    ROW(501, s.HandleUidQuery(q, r, false)),
    ROW(600, s.HandleQueryIsHooked(q, r)),
    ROW(601, s.HandleQueryIsLibauditEnabled(q, r)),
    ROW(602, s.HandleEnableLibaudit(q, r)),
    ROW(603, s.HandleReloadMonitoring(q, r)),
    ROW(610, s.HandleQueryRunlevel(q, r)),
    ROW(700, s.HandleQueryAuditLevel(q, r)),
    ROW(800, s.HandleQueryIsUserAlwaysPermittedLogin(q, r)),
    LATER(1210),
    PING(1211),
    LATER(1212),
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
#undef LATER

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
