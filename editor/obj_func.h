// The generic object commands: any directory object selected, read,
// changed, created, renamed, moved, dumped and deleted, and security
// descriptors given as SDDL edited and explained.
#ifndef OSTREL_EDITOR_OBJ_FUNC_H
#define OSTREL_EDITOR_OBJ_FUNC_H

#include <string>

#include "tcl/tcl_object.h"

void SelectObject(Tcl::object const& args);
void SetObjectField(std::string const& field, Tcl::object const& values);
Tcl::object GetObjectField(std::string const& field);
void SaveObject();
void RenameObject(std::string const& name);
void MoveObject(std::string const& parent);
bool AddObjectValue(std::string const& dn, std::string const& field, std::string const& value);
bool RemoveObjectValue(std::string const& dn, std::string const& field, std::string const& value);
Tcl::object GetObjectFieldNames();
void DumpObject();
void NewObject(std::string const& dn);
Tcl::object GetObjects(Tcl::object const& args);
void DeleteObject();
void ExplainSecDesc(std::string const& sddl);
std::string RemoveAce(std::string const& sddl, std::string const& ace);
std::string AddAce(std::string const& sddl, std::string const& ace);
std::string SetOwner(std::string const& sddl, std::string const& sid);
std::string SetGroup(std::string const& sddl, std::string const& sid);
std::string SetDacl(std::string const& sddl, std::string const& dacl);

// "ADObject:", "Acquired:", "IsIndexed:" and every attribute's values
// (printable form, each followed by ","), the security descriptor as SDDL
// with `decodeSD`; "null ADObject" for a null handle.
namespace torvic {
class ADObject;
}
void DumpADObject(const torvic::ADObject& object, bool decodeSD);

// The RDN prefix of a DN: its naming attribute and "=", up to the first
// "=" that no backslash escapes.
std::string RdnPrefix(std::string const& dn);

#endif
