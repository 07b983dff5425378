// The role assignment commands: create, select, change, save and delete the
// role assignments of the current zone, and the query that lists them by
// kind of trustee.
#ifndef OSTREL_EDITOR_ZAG_FUNC_H
#define OSTREL_EDITOR_ZAG_FUNC_H

#include <memory>
#include <string>

#include "tcl/tcl_object.h"

class Assignment;

void NewAssignment(std::string const& trustee);
void SelectAssignment(std::string const& text);
void SaveAssignment();
void DeleteAssignment();
void SetAssignmentField(std::string const& field, std::string const& value);
std::string GetAssignmentField(std::string const& field);
// [-upn] [-visible] [-user|-group|-invalid]: printed, or as a list of
// "<trustee>/<role>/<zone>" (a broken one as "!" and its cn).
void ListAssignments(Tcl::object const& args);
Tcl::object GetAssignments(Tcl::object const& args);

// "<trustee>: <role>/<zone>[ from:<time>][ to:<time>]", or "!" and the
// assignment's cn when its trustee or role is missing or cannot be read.
void DisplayAssignment(Assignment& assignment, bool upn);

#endif
