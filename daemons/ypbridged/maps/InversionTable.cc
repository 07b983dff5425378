#include "daemons/ypbridged/maps/InversionTable.h"

#include <vector>

#include "daemons/ypbridged/maps/NetgroupParser.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/reader_writer_lock.h"

namespace nis {

namespace {

const char kSource[] = "InversionTable";

bool TraceOn() {
  torvic::LoggerPtr lg = torvic::getLogger(YPBRIDGED_NETGROUP_INVERSION_LOG_NAME);
  return lg && lg->isLevelEnabled(torvic::Logger::TRACE);
}

}  // namespace

std::string MakeKey(const std::string& name, const std::string& domain) {
  return (name.empty() ? std::string("*") : name) + "." + (domain.empty() ? std::string("*") : domain);
}

void NetgroupByInversionTable::put(const std::string& netgroup, const std::string& name,
                                   const std::string& domain) {
  const bool trace = TraceOn();
  if (name == "-" || domain == "-") {
    if (trace)
      NIS_LOG_TO(YPBRIDGED_NETGROUP_INVERSION_LOG_NAME, TRACE, kSource, "Skipping (%s,%s): %s",
                 name.c_str(), domain.c_str(), netgroup.c_str());
    return;
  }
  const std::string key = MakeKey(name, domain);
  if (trace)
    NIS_LOG_TO(YPBRIDGED_NETGROUP_INVERSION_LOG_NAME, TRACE, kSource, "Insert %s -> %s",
               key.c_str(), netgroup.c_str());
  (*this)[key].insert(netgroup);
}

void NetgroupByInversionTable::remove(const std::string& netgroup, const std::string& name,
                                      const std::string& domain) {
  const bool trace = TraceOn();
  if (name == "-" || domain == "-") {
    if (trace)
      NIS_LOG_TO(YPBRIDGED_NETGROUP_INVERSION_LOG_NAME, TRACE, kSource, "Skipping (%s,%s): %s",
                 name.c_str(), domain.c_str(), netgroup.c_str());
    return;
  }
  const std::string key = MakeKey(name, domain);
  auto it = find(key);
  if (it == end()) {
    if (trace)
      NIS_LOG_TO(YPBRIDGED_NETGROUP_INVERSION_LOG_NAME, TRACE, kSource,
                 "Erase %s -> %s -- not present!", key.c_str(), netgroup.c_str());
    return;
  }
  if (trace)
    NIS_LOG_TO(YPBRIDGED_NETGROUP_INVERSION_LOG_NAME, TRACE, kSource, "Erase %s -> %s",
               key.c_str(), netgroup.c_str());
  it->second.erase(netgroup);
  if (it->second.empty()) {
    if (trace)
      NIS_LOG_TO(YPBRIDGED_NETGROUP_INVERSION_LOG_NAME, TRACE, kSource, "Erase key %s",
                 key.c_str());
    erase(it);
  }
}

void GroupInversionTable::put(const std::string& parent, const std::string& member) {
  (*this)[member].insert(parent);
}

void GroupInversionTable::remove(const std::string& parent, const std::string& member) {
  auto it = find(member);
  if (it == end()) return;
  it->second.erase(parent);
  if (it->second.empty()) erase(it);
}

void GroupInversionTable::expand(const set<std::string>& netgroups,
                                 set<std::string>& result) const {
  std::vector<std::string> work(netgroups.rbegin(), netgroups.rend());
  while (!work.empty()) {
    std::string g = std::move(work.back());
    work.pop_back();
    if (!result.insert(g).second) continue;
    auto it = find(g);
    if (it == end()) continue;
    for (auto p = it->second.rbegin(); p != it->second.rend(); ++p)
      if (!result.hasKey(*p)) work.push_back(*p);
  }
}

NetgroupBy::NetgroupBy(const char* name, NetgroupByInversionTable& table,
                       GroupInversionTable& groups, std::shared_ptr<NisMap> source,
                       const std::string& domain, const std::string& server)
    : name_(name), domain_(domain), server_(server), table_(table), groups_(groups),
      source_(source) {}

NetgroupBy::~NetgroupBy() = default;

std::shared_ptr<NisMap> NetgroupBy::source() const {
  std::shared_ptr<NisMap> s = source_.lock();
  if (!s) NIS_THROW(UnknownMapError, name_);
  return s;
}

ReaderWriterLock& NetgroupBy::getReaderWriterLock() const {
  return source()->getReaderWriterLock();
}

uint32_t NetgroupBy::getOrder() const { return source()->getOrder(); }

std::string NetgroupBy::expandGroups(const set<std::string>& netgroups) const {
  set<std::string> all;
  groups_.expand(netgroups, all);
  std::string out;
  for (const std::string& g : all) {
    if (out.size() + g.size() + 1 > MAX_VALUE) break;
    if (!out.empty()) out += ",";
    out += g;
  }
  return out;
}

std::string NetgroupBy::match(const std::string& key) const {
  std::shared_ptr<NisMap> keep = source();
  ReaderLock l(keep->getReaderWriterLock());
  auto it = table_.find(key);
  if (it == table_.end()) NIS_THROW(UnknownKeyError, key);
  return expandGroups(it->second);
}

MapEntry NetgroupBy::getFirst() const {
  std::shared_ptr<NisMap> keep = source();
  ReaderLock l(keep->getReaderWriterLock());
  if (table_.empty()) return MapEntry::NOT_FOUND;
  auto it = table_.begin();
  return MapEntry(it->first, expandGroups(it->second));
}

MapEntry NetgroupBy::getNext(const std::string& key) const {
  std::shared_ptr<NisMap> keep = source();
  ReaderLock l(keep->getReaderWriterLock());
  auto it = table_.find(key);
  if (it == table_.end() || ++it == table_.end()) return MapEntry::NOT_FOUND;
  return MapEntry(it->first, expandGroups(it->second));
}

}  // namespace nis
