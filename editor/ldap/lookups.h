// Finding directory objects for the editor's commands: users, groups and
// computers by account name ("name@domain", the domain choosing the
// binding), principals by SID, objects by DN, and the display names of
// accounts. Every read goes through MyBinding and so through the object
// cache. Values put into filters are escaped (RFC 4515).
#ifndef OSTREL_EDITOR_LDAP_LOOKUPS_H
#define OSTREL_EDITOR_LDAP_LOOKUPS_H

#include <memory>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/sid.h"

class MyBinding;

// The object's kind: "_objectCategory" when the library set it, else the
// common name of its objectCategory ("Person", "Group", "Computer", ...).
std::string ObjectKind(const torvic::ADObject& o);
// The SID's bytes escaped for a filter value ("\01\05...").
std::string EscapedSid(const torvic::SID& sid);

std::shared_ptr<MyBinding> GetBindingForDN(const std::string& dn);
torvic::ADObject GetADObjectByDN(const std::string& dn);
// The object's attribute with all its values, read afresh when the object
// holds none or only part of them; a failed read leaves it empty.
torvic::ADAttribute& GetAttributeValues(torvic::ADObject& o, const std::string& name);
torvic::ADObject GetADUser(const std::string& name);
torvic::ADObject GetADGroup(const std::string& name);
torvic::ADObject GetADComputer(const std::string& name);
torvic::ADObject GetComputer(const std::string& name);
torvic::ADObject GetPrincipal(const std::string& name);
bool IsGroup(const std::string& dn);
torvic::ADObject InternalGetObjectBySid(const std::shared_ptr<MyBinding>& binding, const torvic::SID& sid);
torvic::ADObject GetPrincipalBySid(const torvic::SID& sid);
torvic::ADObject ScanBindings(std::vector<std::shared_ptr<MyBinding>>& bindings, const std::string& filter,
                              const std::string& kind);
torvic::ADObject LookupForeignUser(torvic::ADObject& o);
std::string GetUserName(torvic::ADObject o, bool upn);
std::string GetGroupName(torvic::ADObject o);
// Appends the object's SID, then each value of its sidHistory in stored
// order.
void GetUserSids(torvic::ADObject& o, std::vector<torvic::SID>& sids);
// The zone profile of a principal: the first object in the subtree of the
// zone's child container `container` whose keywords hold "parentLink:" and
// the SID, or whose managedBy is `dn`. torvic::NotFoundException "could
// not find zone entry" when there is none.
torvic::ADObject FindScpBySid(const std::shared_ptr<MyBinding>& binding, const torvic::ADObject& zone,
                              const torvic::SID& sid, const std::string& container, const std::string& dn);

#endif
