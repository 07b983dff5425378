#include "platform/libulmo/objects/netgroup_helper.h"

#include <ctype.h>
#include <strings.h>

#include <algorithm>
#include <set>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "platform/libulmo/zone/zone_nis_map.h"
#include "ulmo/ad_names.h"

namespace torvic {

const char NETGROUP_MAP_NAME[] = "netgroup";

namespace {

using namespace lookup;

const char kKeyPrefix[] = "netgroup:";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> NetgroupKeys(const ADObject& o) {
  return {kKeyPrefix + Attr(o, TORVIC_NETGROUP_NAME)};
}

// The netgroup view of a map entry: its name and record beside the entry's
// attributes.
ADObject NetgroupView(ADObject entry) {
  entry[TORVIC_NETGROUP_NAME] = Attr(entry, AD::DESCRIPTION);
  entry[TORVIC_NETGROUP_RECORD] = Attr(entry, AD::ADMIN_DESCRIPTION);
  return entry;
}

// A field of a triple against what is asked: an empty question or an empty
// field matches, "-" matches nothing.
bool FieldMatches(const std::string& field, const std::string& asked, bool ignoreCase) {
  if (asked.empty() || field.empty()) return true;
  if (field == "-") return false;
  return ignoreCase ? strcasecmp(field.c_str(), asked.c_str()) == 0 : field == asked;
}

// One expansion: what it has met so far.
class Expansion {
 public:
  Expansion(NetgroupObjectHelper& helper, std::list<std::string>& groups, const CacheOps& ops)
      : helper_(helper), groups_(groups), ops_(ops) {}

  void walk(const ADObject& netgroup, int depth) {
    const std::string name = Attr(netgroup, TORVIC_NETGROUP_NAME);
    expanded_.insert(name);
    path_.push_back(name);
    groups_.push_back(name);
    for (const NetgroupMember& m : ParseNetgroupRecord(Attr(netgroup, TORVIC_NETGROUP_RECORD))) {
      if (m.triple) {
        std::string text = NetgroupTriple(m.host, m.user, m.domain);
        if (texts_.insert(text).second) triples_.addVal(text);
        continue;
      }
      if (std::find(path_.begin(), path_.end(), m.group) != path_.end()) {
        if (!loopLogged_) {
          TORVIC_LOG(getLogger(kLoggerName), Logger::WARN,
                     "Netgroup %s includes itself through netgroup %s; not followed again",
                     m.group.c_str(), name.c_str());
          loopLogged_ = true;
        }
        continue;
      }
      if (expanded_.count(m.group) != 0) continue;
      if (depth >= NetgroupObjectHelper::kMaxDepth) {
        if (!deepLogged_) {
          TORVIC_LOG(getLogger(kLoggerName), Logger::WARN,
                     "Netgroup %s nests more than %d levels deep; %s not expanded",
                     path_.front().c_str(), NetgroupObjectHelper::kMaxDepth, m.group.c_str());
          deepLogged_ = true;
        }
        continue;
      }
      expanded_.insert(m.group);
      ADObject inner = helper_.findNetgroupByName(m.group, ops_);
      if (inner.isInvalidNSSEntry()) {
        TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG,
                   "Netgroup %s included by %s not found", m.group.c_str(), name.c_str());
        continue;
      }
      walk(inner, depth + 1);
    }
    path_.pop_back();
  }

  const ADAttribute& triples() const { return triples_; }

 private:
  NetgroupObjectHelper& helper_;
  std::list<std::string>& groups_;
  const CacheOps& ops_;
  std::set<std::string> expanded_;
  std::vector<std::string> path_;
  std::set<std::string> texts_;
  ADAttribute triples_{TORVIC_NETGROUP_ALL_TRIPLES};
  bool loopLogged_ = false;
  bool deepLogged_ = false;
};

}  // namespace

std::vector<NetgroupMember> ParseNetgroupRecord(const std::string& record) {
  std::vector<NetgroupMember> out;
  size_t i = 0;
  const size_t n = record.size();
  while (i < n) {
    while (i < n && isspace(static_cast<unsigned char>(record[i]))) ++i;
    if (i >= n) break;
    NetgroupMember m;
    if (record[i] == '(') {
      size_t close = record.find(')', i);
      std::string inner = record.substr(i + 1, close == std::string::npos ? std::string::npos
                                                                           : close - i - 1);
      i = close == std::string::npos ? n : close + 1;
      size_t c1 = inner.find(',');
      size_t c2 = c1 == std::string::npos ? c1 : inner.find(',', c1 + 1);
      if (c2 == std::string::npos || inner.find(',', c2 + 1) != std::string::npos) {
        TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG,
                   "Skipping a netgroup triple without three fields");
        continue;
      }
      m.triple = true;
      m.host = Trim(inner.substr(0, c1));
      m.user = Trim(inner.substr(c1 + 1, c2 - c1 - 1));
      m.domain = Trim(inner.substr(c2 + 1));
    } else {
      size_t b = i;
      while (i < n && record[i] != '(' && !isspace(static_cast<unsigned char>(record[i]))) ++i;
      m.group = record.substr(b, i - b);
    }
    out.push_back(m);
  }
  return out;
}

std::string NetgroupTriple(const std::string& host, const std::string& user,
                           const std::string& domain) {
  return "(" + host + "," + user + "," + domain + ")";
}

NetgroupObjectHelper* NetgroupObjectHelper::GetObjectHelper() {
  static NetgroupObjectHelper helper;
  return &helper;
}

ADObject NetgroupObjectHelper::findNetgroupByName(const std::string& name, const CacheOps& ops) {
  if (name.empty()) return ADObject();
  return CacheThenDirectory(
      ops, kKeyPrefix + name,
      [&] {
        std::vector<ADObject> found = FindZoneNisMapEntries(NETGROUP_MAP_NAME, name, ops);
        // Of several entries with one key the first answers.
        return found.empty() ? ADObject() : NetgroupView(found.front());
      },
      NetgroupKeys);
}

ADObjectList NetgroupObjectHelper::listNetgroups(const CacheOps& ops) {
  ADObjectList out;
  std::set<std::string> names;
  for (const ADObject& entry : ReadZoneNisMap(NETGROUP_MAP_NAME, ops)) {
    ADObject view = NetgroupView(entry);
    if (!names.insert(Attr(view, TORVIC_NETGROUP_NAME)).second) continue;
    CacheStore(view, NetgroupKeys(view), ops);
    out.insert(view);
  }
  return out;
}

void NetgroupObjectHelper::expandTriples(ADObject& netgroup, std::list<std::string>& groups,
                                         const CacheOps& ops) {
  if (netgroup.isInvalidNSSEntry()) return;
  Expansion expansion(*this, groups, ops);
  expansion.walk(netgroup, 0);
  netgroup[TORVIC_NETGROUP_ALL_TRIPLES].copy(expansion.triples());
  if (ops.write()) CacheUpdate(netgroup);
}

bool NetgroupObjectHelper::isInNetgroup(ADObject& netgroup, const std::string& host,
                                        const std::string& user, const std::string& domain) {
  if (netgroup.isInvalidNSSEntry()) return false;
  if (!netgroup.attributeExists(TORVIC_NETGROUP_ALL_TRIPLES, true)) {
    std::list<std::string> groups;
    expandTriples(netgroup, groups, COPS_DEFAULTS);
  }
  std::string all;
  for (const std::string& t : netgroup[TORVIC_NETGROUP_ALL_TRIPLES]) all += t + " ";
  for (const NetgroupMember& m : ParseNetgroupRecord(all)) {
    if (m.triple && FieldMatches(m.host, host, true) && FieldMatches(m.user, user, false) &&
        FieldMatches(m.domain, domain, true))
      return true;
  }
  return false;
}

}  // namespace torvic
