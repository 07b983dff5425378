// Schema classes and attributes by common name and by schemaIDGUID, read
// through the first domain binding of the context.
#ifndef OSTREL_EDITOR_LDAP_SCHEMA_NAMES_H
#define OSTREL_EDITOR_LDAP_SCHEMA_NAMES_H

#include <string>

#include "ulmo/ad_guid.h"

// 8-4-4-4-12 hexadecimal digits.
bool IsValidGuidString(const std::string& text);
// The schemaIDGUID, in registry text form, of the schema entry `name`.
std::string SchemaStringToGuid(const std::string& name);
// The common name of the schema entry of that GUID, or the GUID's text.
std::string SchemaGuidToName(const torvic::Guid& guid);

#endif
