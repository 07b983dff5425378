// Netgroups of the joined zone: the entries of its NIS map "netgroup"
// (zone_nis_map.h), key the netgroup's name, value its member record.
//
// A record lists triples and included netgroups, separated by blanks:
//   (h1.example.test,alice,example.test) (,bob,) staff
// A triple is "(host,user,domain)"; blanks after a comma are skipped. In a
// triple an empty field matches anything and "-" matches nothing; hosts and
// domains compare without regard to case, users exactly. A triple that does
// not have three fields is skipped.
//
// A netgroup object carries TORVIC_NETGROUP_NAME and TORVIC_NETGROUP_RECORD
// (besides the entry's own attributes) and, once expanded,
// TORVIC_NETGROUP_ALL_TRIPLES: every triple of it and of the netgroups it
// includes, "(host,user,domain)" each, in the order met, each text once.
// Objects are cached under "netgroup:<name>" (the name as it stands).
#ifndef OSTREL_PLATFORM_LIBULMO_NETGROUP_HELPER_H
#define OSTREL_PLATFORM_LIBULMO_NETGROUP_HELPER_H

#include <list>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

extern const char NETGROUP_MAP_NAME[];  // "netgroup"

// One member of a record: a triple, or the name of an included netgroup.
struct NetgroupMember {
  bool triple = false;
  std::string group;               // an included netgroup's name
  std::string host, user, domain;  // a triple's fields
};

// The members of a record, in its order.
std::vector<NetgroupMember> ParseNetgroupRecord(const std::string& record);
// The text form of a triple.
std::string NetgroupTriple(const std::string& host, const std::string& user,
                           const std::string& domain);

class NetgroupObjectHelper {
 public:
  // Included netgroups are followed this many levels deep at most.
  static constexpr int kMaxDepth = 32;

  static NetgroupObjectHelper* GetObjectHelper();

  // The netgroup of that exact name; null when the zone has none (or the
  // host has no zone). Cache first, then the directory, as the other
  // helpers' look-ups; directory failures are thrown.
  ADObject findNetgroupByName(const std::string& name, const CacheOps& ops);
  // Every netgroup of the zone, in the directory's order; each is cached
  // as if looked up by name.
  ADObjectList listNetgroups(const CacheOps& ops);

  // Fills the netgroup's TORVIC_NETGROUP_ALL_TRIPLES with its triples and
  // those of the netgroups it includes, and appends to `groups` the names of
  // the netgroups expanded (itself first). Each netgroup is expanded once,
  // however often it is included; nesting is followed kMaxDepth levels
  // deep; a netgroup that includes itself (a loop) is logged once per
  // expansion (WARN) and not followed again; an included netgroup that does
  // not exist adds nothing. `netgroup` is the caller's own copy: the result
  // is written into it and, when the flags allow writing, into the cached
  // copy (by GUID), never into an object another thread may hold.
  void expandTriples(ADObject& netgroup, std::list<std::string>& groups, const CacheOps& ops);
  // Whether (host, user, domain) matches one of the netgroup's triples
  // (expanding it first with COPS_DEFAULTS when it has not been). An empty
  // argument matches any field.
  bool isInNetgroup(ADObject& netgroup, const std::string& host, const std::string& user,
                    const std::string& domain);
};

}  // namespace torvic

#endif
