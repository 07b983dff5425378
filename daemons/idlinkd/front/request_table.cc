#include "daemons/idlinkd/front/request_table.h"

#include <algorithm>

namespace torvic {

namespace {

bool TypeBefore(const RequestRow& row, MsgType type) { return row.type < type; }

}  // namespace

RequestTable::RequestTable(std::initializer_list<RequestRow> rows) {
  for (const RequestRow& row : rows) add(row);
}

const RequestRow* RequestTable::find(MsgType type) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), type, TypeBefore);
  return it != rows_.end() && it->type == type ? &*it : nullptr;
}

void RequestTable::add(RequestRow row) {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), row.type, TypeBefore);
  if (it != rows_.end() && it->type == row.type) {
    *it = std::move(row);
  } else {
    rows_.insert(it, std::move(row));
  }
}

}  // namespace torvic
