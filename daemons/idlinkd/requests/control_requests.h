// The control requests of the current protocol (types 100 to 199): the
// daemon's health ping, a cache flush, the ordered stop, reloads of the
// settings and of the audit-trail library, a configuration file update, and
// the forwarding of other programs' log records into the daemon's log. The
// handlers are defined in control_requests.cc with their rows; those of the
// local-account types 111 to 114 in local_account_requests.cc.
//
// Status replies: 0 done, 1 the daemon is stopping already (shutdown), 2 the
// peer is not root (the row's check, before anything is read or done), 3 the
// operation failed.
//
// Log records (103, 107) need no authenticated peer, so what a record names
// is not trusted: a program name outside [A-Za-z0-9._-]{1,64} is logged as
// "unknown", control characters of the text (newlines included) become '?',
// the text is cut at MAX_CLIENT_LOG_TEXT bytes, and the thread's log name
// carries the socket's peer pid, not the record's. A batch ends after
// MAX_CLIENT_LOG_RECORDS records; one that holds more answers false.
#ifndef OSTREL_IDLINKD_CONTROL_REQUESTS_H
#define OSTREL_IDLINKD_CONTROL_REQUESTS_H

#include <stddef.h>

#include <vector>

#include "daemons/idlinkd/front/request_context.h"

namespace torvic {

constexpr MsgType MSG_CONTROL_FLUSH_CACHE = 101;
constexpr MsgType MSG_CONTROL_SHUTDOWN = 102;
constexpr MsgType MSG_CONTROL_LOG = 103;
constexpr MsgType MSG_CONTROL_RELOAD_PROPS = 104;
constexpr MsgType MSG_CONTROL_LOG2 = 107;
constexpr MsgType MSG_CONTROL_RELOAD_MODULE = 108;
constexpr MsgType MSG_CONTROL_UPDATE_CONF_FILE = 110;
constexpr MsgType MSG_CONTROL_GET_LOCAL_ACCT_MGMT_STATUS = 111;
constexpr MsgType MSG_CONTROL_RELOAD_LOCAL_ACCOUNT = 112;
constexpr MsgType MSG_CONTROL_LIST_LOCAL_ACCOUNT = 113;
constexpr MsgType MSG_CONTROL_DUMP_LOCAL_ACCOUNT = 114;

constexpr int MAX_CLIENT_LOG_RECORDS = 1000;
constexpr size_t MAX_CLIENT_LOG_TEXT = 4096;
constexpr size_t MAX_CLIENT_PROGRAM_NAME = 64;
// Each program name gets a logger that lives as long as the daemon: past this
// many distinct names, new ones are logged as "unknown".
constexpr size_t MAX_CLIENT_PROGRAMS = 256;
extern const char UNKNOWN_CLIENT_PROGRAM[];  // "unknown"

// The rows of the control types, and of the local-account types.
std::vector<RequestRow> ControlRequestRows();
std::vector<RequestRow> LocalAccountRequestRows();

void doControlPing(RequestContext& c);
void doControlFlushCache(RequestContext& c);
void doControlShutdown(RequestContext& c);
void doControlLog(RequestContext& c);
void doControlLog2(RequestContext& c);
void doControlReloadProps(RequestContext& c);
void doControlReloadModule(RequestContext& c);
void doControlUpdateConfFile(RequestContext& c);
void doControlGetLocalAcctMgmtStatus(RequestContext& c);
void doControlReloadLocalAccount(RequestContext& c);
void doControlListLocalAccount(RequestContext& c);
void doControlDumpLocalAccount(RequestContext& c);

}  // namespace torvic

#endif
