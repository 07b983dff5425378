// Delegation of a named right to a trustee on one directory object: the
// right's access entries, built from SDDL templates with the trustee's SID
// and the schemaIDGUIDs of the classes and attributes they name, are added
// to the object's in-memory security descriptor in one step.
#ifndef OSTREL_EDITOR_SDDL_DELEGATE_H
#define OSTREL_EDITOR_SDDL_DELEGATE_H

#include <cstddef>
#include <list>
#include <string>

#include "ulmo/ad_object.h"

// One right: its name and its entry templates. A template is an SDDL ACE
// whose identifier fields may be "[Name]" (the schemaIDGUID of the schema
// entry of that common name; "[SCP]" for Service-Connection-Point) and
// whose trustee "T" is the trustee's SID text. `rfc2307` entries follow only
// for the RFC 2307 zone schema.
struct DelegationRight {
  const char* name;
  const char* const* entries;
  const char* const* rfc2307;
};

extern const DelegationRight kDelegationRights[];
extern const size_t kDelegationRightsCount;

// The RFC 2307 zone schema, the one schema that changes what is granted.
constexpr int kSchemaRfc2307 = 2;

// The entries of `right` for the trustee SID text `trustee`, in table order
// (torvic::BadDataException "Unknown right: %s" for a name not in the table).
std::list<std::string> DelegationEntries(const std::string& right, const std::string& trustee, int schema);

// Adds the entries of `right` for `trustee` (a principal name, or empty for
// the object's owner) to the object's nTSecurityDescriptor. The object is
// unchanged when it throws.
void DelegateRightBySDDL(torvic::ADObject& object, const std::string& right, std::string trustee, int schema);

#endif
