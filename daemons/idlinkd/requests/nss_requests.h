// The name-service requests of a current-protocol connection (types 500 to
// 699): passwd, group and shadow look-ups and records, group-id lists, the
// enumerations of users, groups, shadow entries and the other maps, and
// netgroups. Logger "daemon.ipcclient2.nss".
//
// Conventions of every handler: the request's items are read first (a
// missing or unreadable item throws, and the connection is closed without a
// reply), then the look-up runs, guarded: any std::exception from it is
// logged and answered as a miss. A miss is one item, bool false; a record
// begins with bool true. The reply is written in one pass, outside the
// guard. The only peer checks are the root checks of the shadow requests
// (513, 516) and of the password hash in passwd records; the only name
// filter is ExtSchema::ignoreUnixName before a look-up by name.
//
// A connection's requests run one at a time, so the enumeration state and
// the split position of a group's member list (the connection's session
// data) take no lock.
#ifndef OSTREL_IDLINKD_NSS_REQUESTS_H
#define OSTREL_IDLINKD_NSS_REQUESTS_H

#include <string>
#include <vector>

#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_context.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "mirx/msg.h"
#include "ulmo/ad_object.h"

namespace torvic {

class IPCClient;

// The rows of the name-service types 500 to 531 (those of the zone's line
// maps are NssMapRequestRows): one per handled type, each without a check
// of its own (the handlers make theirs). 518-524, 526, 527, 544, 545 and
// 570-699 have none.
std::vector<RequestRow> NssRequestRows();

class NssRequests {
 public:
  // The requests of `connection`, whose session data and group service they
  // use; `peerIsRoot` tells whether the peer is root. The connection
  // outlives this object.
  NssRequests(IPCClient& connection, bool peerIsRoot) : conn_(connection), root_(peerIsRoot) {}
  // Those of the request's connection, root by the peer's uid from
  // SO_PEERCRED: the session's proven identity is known only once a request
  // demanded authentication, and 500/501 never do.
  static NssRequests Of(const RequestContext& c) { return NssRequests(c.conn, c.peer.isRoot()); }

  // Fill `object` with the Unix user or group, or throw NotFoundException
  // "No such unix user '%s'" (and its siblings). By name, an ignored name
  // is not looked up.
  void nssFindUser(const std::string& name, ADObject& user);
  void nssFindUser(unsigned int uid, ADObject& user);
  void nssFindGroup(const std::string& name, ADObject& group);
  void nssFindGroup(unsigned int gid, ADObject& group);

  // Record writers.
  void writePasswdData(ADObject& user, ReplyMsg& out);
  // Outside an enumeration the slice counts from member 0 and the
  // enumeration's split position is left as it was.
  void writeGroupData(ADObject& group, bool members, ReplyMsg& out, bool iteration);
  // The slice of `members` from `before` up to `after` (to the end when
  // `after` is 0) into `slice`; false when both are 0 or it took none.
  bool getTruncatedGroupData(const std::vector<std::string>& members,
                             std::vector<std::string>& slice, int before, int after);
  void writeShadowData(ADObject& user, ReplyMsg& out);

  // The enumeration's current valid entry of `type`, starting it when
  // needed; false past the end. Throws what the enumeration state throws.
  bool getCurrentIterationData(int type, ADObject& entry);

  // 500-517: passwd, group-id, group and shadow look-ups and enumerations.
  // The begin and end messages (502, 503, 509, 510, 514, 515) and the next
  // messages of users and shadow entries (505, 517) are rows of one step
  // each (iterationStep).
  void doNSSGetPasswdDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetPasswdDataByUID(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentPasswdData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetUserGroupIDs(RequestMsg& in, ReplyMsg& out);
  void doNSSGetGroupDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetGroupDataByGID(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentGroupData(RequestMsg& in, ReplyMsg& out);
  void doNSSNextGroup(RequestMsg& in, ReplyMsg& out);
  void doNSSGetShadowDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentShadowData(RequestMsg& in, ReplyMsg& out);
  // 525, 528: netgroups.
  void doNSSSetNetgroupIteration(RequestMsg& in, ReplyMsg& out);
  void doNSSInnetgr(RequestMsg& in, ReplyMsg& out);
  // 529-531: enumerations of any map; the replies have no items.
  void doNSSBeginObjectIteration(RequestMsg& in);
  void doNSSEndObjectIteration(RequestMsg& in);
  void doNextNSSObject(RequestMsg& in);

  // A begin, end or next message of the passwd, group or shadow
  // enumeration: its step on the enumeration state, guarded; the reply
  // gets no item.
  struct IterationStep {
    enum Step { kBegin, kEnd, kNext };
    Step step;
    int objectType;
    const char* failed;  // WARN line with the exception's text
    const char* start;   // kNext: the DEBUG line it begins with
  };
  void iterationStep(const IterationStep& step);

 private:
  // The current entry of an enumeration: true with it, or false with bool
  // false written ("No more entries", or `failed` with the exception's text).
  bool currentEntry(int type, ADObject& entry, const char* failed, ReplyMsg& out);

  IPCClient& conn_;
  bool root_;
};

}  // namespace torvic

#endif
