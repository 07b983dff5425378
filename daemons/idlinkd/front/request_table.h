// The handler table of one message category of the current protocol: one
// row per request type, naming the checks that the dispatcher
// (IPCClient2::processRequest) makes before the handler runs and the
// handler, which reads the request's fields and writes the reply's. A
// category's handlers and their rows live in one file (control_requests.cc
// for the control category); a new request is a new row.
#ifndef OSTREL_IDLINKD_REQUEST_TABLE_H
#define OSTREL_IDLINKD_REQUEST_TABLE_H

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "mirx/msg.h"

namespace torvic {

class IPCClient2;
class ReplyMsg;
class RequestMsg;

// The checks of a row, made before its handler runs.
enum RequestRowFlags : uint32_t {
  ROW_ANY_PEER = 0,
  // The peer must be root (IPCClient2::isClientRoot): any other peer is
  // answered with the int32 status 2 and the handler does not run.
  ROW_ROOT_ONLY = 1,
};

struct RequestRow {
  MsgType type;
  std::function<void(IPCClient2&, RequestMsg&, ReplyMsg&)> handler;
  uint32_t flags;  // RequestRowFlags
  // Logged at DEBUG before the checks, when not null.
  const char* announce;
};

class RequestTable {
 public:
  explicit RequestTable(std::initializer_list<RequestRow> rows = {});

  // The row of the type, or null.
  const RequestRow* find(MsgType type) const;
  // Adds a row, replacing the one of its type. Rows are added before the
  // server serves requests (a test adds its own): lookups take no lock.
  void add(RequestRow row);

 private:
  std::vector<RequestRow> rows_;  // sorted by type
};

}  // namespace torvic

#endif
