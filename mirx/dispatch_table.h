// One lookup from a request's type to its handler, the same for every socket
// of both daemons (the current protocol and the legacy one of the
// directory-client daemon, the audit daemon's socket).
//
// A row names the type, the handler, the access rule that the dispatcher
// checks before the handler runs, and a text the dispatcher logs before the
// checks (or null). A handler is a free function of the request's context
// (the peer, the request's reader and the reply's writer, the daemon's
// services): a new request kind is a new row and a handler, never an edit of
// a switch. Rows are sorted once when the table is built; a lookup is one
// binary search and takes no lock, so rows are added only before the socket
// serves (a test adds its own).
#ifndef OSTREL_MIRX_DISPATCH_TABLE_H
#define OSTREL_MIRX_DISPATCH_TABLE_H

#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <vector>

// Who may have a row's handler run.
enum class DispatchAccess : uint8_t {
  ANY_PEER,
  // Only a peer whose uid (from the socket, never the message) is 0; the
  // dispatcher gives any other peer its socket's refusal.
  ROOT_ONLY,
};

template <class Context>
struct DispatchRow {
  uint32_t type;
  void (*handler)(Context&);
  DispatchAccess access = DispatchAccess::ANY_PEER;
  const char* announce = nullptr;
};

template <class Context>
class DispatchTable {
 public:
  typedef DispatchRow<Context> Row;

  // REQUIRES: no type appears twice (a second row would hide the first).
  DispatchTable(std::initializer_list<Row> rows) : rows_(rows) {
    std::sort(rows_.begin(), rows_.end(), Before);
    for (size_t i = 1; i < rows_.size(); ++i)
      if (rows_[i - 1].type == rows_[i].type) throw std::logic_error("two dispatch rows of one type");
  }

  // The row of `type`, or null.
  const Row* find(uint32_t type) const {
    auto at = std::lower_bound(rows_.begin(), rows_.end(), type,
                               [](const Row& r, uint32_t t) { return r.type < t; });
    return at != rows_.end() && at->type == type ? &*at : nullptr;
  }

  // Adds a row, replacing the one of its type.
  void add(const Row& row) {
    auto at = std::lower_bound(rows_.begin(), rows_.end(), row, Before);
    if (at != rows_.end() && at->type == row.type)
      *at = row;
    else
      rows_.insert(at, row);
  }

  const std::vector<Row>& rows() const { return rows_; }

 private:
  static bool Before(const Row& a, const Row& b) { return a.type < b.type; }
  std::vector<Row> rows_;
};

#endif
