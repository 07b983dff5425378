// Directory objects named by GUID (groups, or single accounts) and whether
// an account belongs to any of them, through the client API library.
#ifndef OSTREL_ZOLT_AD_GROUP_LIST_H
#define OSTREL_ZOLT_AD_GROUP_LIST_H

#include <list>
#include <memory>
#include <string>

#include "zolt/directory_guid.h"
#include "zolt/quilloader.h"

namespace zolt {

class AdGroupListElement {
 public:
  // Fetches the object by "<GUID=...>" in the GUID's domain and reads its
  // DN, canonical name and category; QuilException when any step fails.
  AdGroupListElement(const AdGuid& guid, qhnSession* session);

  // A group: the library's membership test (34 is "not a member", other
  // failures throw). An account: `name` equals its DN ignoring case.
  bool IsMember(const std::string& name, qhnSession* session) const;
  // "(DN=..., Canonical Name=..., isGroup=true|false)".
  std::string ToString() const;

  const std::string& GetDN() const { return dn_; }
  const std::string& GetCanonicalName() const { return canonicalName_; }
  bool IsGroup() const { return isGroup_; }

 private:
  std::string dn_;
  std::string canonicalName_;
  bool isGroup_ = false;
};

class AdGroupList : public std::list<std::shared_ptr<AdGroupListElement>> {
 public:
  // Resolves each GUID in order in one session. A GUID that cannot be
  // resolved goes to `unresolved` when given; without it the failure is
  // passed on. QuilException when no session can be opened.
  explicit AdGroupList(const AdGuidList& guids, AdGuidList* unresolved = nullptr);

  // Any element accepts `name` (each test opens its own session).
  bool IsMember(const std::string& name) const;
  std::string ToString() const;
};

}  // namespace zolt

#endif
