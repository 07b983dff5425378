// A directory object GUID with the domain that holds the object, written
// "guid@domain" (the domain may be absent), and an ordered list of them.
#ifndef OSTREL_ZOLT_DIRECTORY_GUID_H
#define OSTREL_ZOLT_DIRECTORY_GUID_H

#include <list>
#include <memory>
#include <string>

#include "zolt/guid.h"

namespace zolt {

class AdGuid {
 public:
  AdGuid() = default;  // null GUID, empty domain
  // "guid" or "guid@domain", the GUID in text order (Guid::fromString);
  // anything but one or two non-empty pieces around "@" throws
  // BadDataException "Expecting guid@domain, not <text>".
  explicit AdGuid(const std::string& text);

  const Guid& GetGuid() const { return guid_; }
  const std::string& GetDomain() const { return domain_; }
  bool isNull() const { return guid_.isNull() && domain_.empty(); }
  // 8-4-4-4-12 in storage order, then " in domain <domain>" when there is one.
  std::string ToString() const;
  // Equal GUIDs, domains equal ignoring case.
  bool operator==(const AdGuid& other) const;

 private:
  Guid guid_;
  std::string domain_;
};

extern const AdGuid NULL_ADGUID;

class AdGuidList : public std::list<std::shared_ptr<AdGuid>> {
 public:
  // "(a,b)" of the elements' ToString; "()" when empty.
  std::string ToString() const;
};

}  // namespace zolt

#endif
