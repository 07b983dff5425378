// Per-connection state of the name-service enumerations: one list of objects
// per object type (DSObjectType) with a position in it. A connection's
// requests run one at a time, so the state takes no lock; it dies with the
// connection.
//
// Users (0) and shadow entries (2) enumerate the domain's Unix users, groups
// (1) its Unix groups, netgroups (8) those of the joined zone's NIS map;
// the line maps (types 9 to 24 but mail aliases, 14) walk the shared
// snapshot of their map (map_object_helpers.h); the other types have no
// objects here and give an empty enumeration.
#ifndef OSTREL_PLATFORM_LIBULMO_SESSION_DATA_H
#define OSTREL_PLATFORM_LIBULMO_SESSION_DATA_H

#include <map>
#include <memory>
#include <vector>

#include "platform/libulmo/ldap/ldap_search_data.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

class SessionData {
 public:
  // Starts an enumeration of the type (replacing one that was running) with
  // the position on its first entry. With `truncateMembership`, groups come
  // without their member lists. Throws what the look-up throws; the old
  // enumeration is gone then too.
  void startList(int type, bool truncateMembership, const CacheOps& ops);
  // Ends the enumeration and releases its list.
  void endList(int type);
  bool isIterStarted(int type) const;
  // True when the position is past the last entry (also when not started).
  bool isIterEnded(int type) const;
  // The object at the position; null past the end or when not started.
  ADObject currentItem(int type) const;
  // Moves to the next entry and returns it (null once past the end). Without
  // a started enumeration: starts one (truncated membership, COPS_DEFAULTS)
  // and returns its first entry. A group being split (split position not 0)
  // stays the current entry.
  ADObject nextItem(int type);
  // The type under which the enumeration of `type` is kept.
  int mapObjectType(int type) const { return type; }
  // Whether `object` is the current entry of the type's enumeration and an
  // entry the name service may answer (not null, not negative).
  bool currentUser(int type, const ADObject& object) const;
  // The membership-truncation flag the type's enumeration was started with
  // (false when none is started).
  bool isTruncated(int type) const;

  // The index, in the current group's member list, of the first member of
  // the next chunk of a split reply (0: from the first member, or no further
  // chunk). Set by the connection's membership check.
  int m_lastMember = 0;
  int splitPosition() const { return m_lastMember; }
  void setSplitPosition(int position) { m_lastMember = position; }

  // The connection's open LDAP searches (ldap_search_data.h), by handle:
  // the position in the table. addLdapSearch takes ownership and returns
  // the handle (the first free position); with kMaxLdapSearches open it
  // destroys the search and throws LDAPException 11 "Too many open
  // searches". removeLdapSearch destroys one (an unknown handle is
  // ignored); the other handles stay valid. clearStaleLdapSearches destroys
  // those unused for more than `seconds`. The search of a handle, or null.
  static constexpr size_t kMaxLdapSearches = 16;
  int addLdapSearch(LdapPagedSearchData* search);
  void removeLdapSearch(int handle);
  void clearStaleLdapSearches(long seconds);
  LdapPagedSearchData* ldapSearch(int handle) const;
  size_t ldapSearchSlots() const { return searches_.size(); }

  // The client's version numbers, application then library (major, minor),
  // as its client-API ping tells them; all 0 until then.
  void setClientVersionInfo(int appMajor, int appMinor, int libMajor, int libMinor) {
    version_[0] = appMajor;
    version_[1] = appMinor;
    version_[2] = libMajor;
    version_[3] = libMinor;
  }
  void getClientVersionInfo(int& appMajor, int& appMinor, int& libMajor, int& libMinor) const {
    appMajor = version_[0];
    appMinor = version_[1];
    libMajor = version_[2];
    libMinor = version_[3];
  }

 private:
  int version_[4] = {0, 0, 0, 0};
  std::vector<std::unique_ptr<LdapPagedSearchData>> searches_;
  struct Iteration {
    std::shared_ptr<const std::vector<ADObject>> objects;
    size_t position = 0;
    bool truncate = false;
  };
  std::map<int, Iteration> lists_;
};

}  // namespace torvic

#endif
