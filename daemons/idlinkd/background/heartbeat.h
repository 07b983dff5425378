// The heartbeat: one INFO line on "daemon.main" that tells from the log alone
// which domain and controller the host uses, under which names it is joined,
// and whether it is connected:
//   WATCH HostName=... DomainName=... JoinAs=... PreWin2kName=... CurrentDC=...
//   PreferredSite=... Zone=... LastPasswordSet=... Mode=connected|disconnected
// The names and zone are the persisted settings the join writes
// (torvic_setting.h).
#ifndef OSTREL_DAEMONS_IDLINKD_HEARTBEAT_H
#define OSTREL_DAEMONS_IDLINKD_HEARTBEAT_H

namespace torvic {

// Writes the line; reads only and never throws.
void EmitHeartBeatMsg();

}  // namespace torvic

#endif
