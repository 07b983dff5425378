// What the command wrapper's build does in place of the login shell's: it
// defines `gIsNssShell` as false and these functions of the wrapper's
// library again (see SWRAP_BUILD_SPECIFIC).
//
// - `HasSu`: su in the command line, also behind sudo or rolerun.
// - `getActualUser`: the user behind the command, for the audit records,
//   when "swrap.cmd.audit.show.actual.user" is on: the login uid (or
//   logname run with an empty environment), then the terminal's owner; the
//   variables SUDO_USER and ROLERUN_USER only for root, whose environment
//   nobody else chose; else the real uid's name.
// - `RealProgram`: sends the "Command" event, then resolves the real
//   program from the wrapper's own name; one the user may not execute ends
//   the run with status 1.
#ifndef OSTREL_SHELLS_CMDWRAP_COMMAND_BUILD_H
#define OSTREL_SHELLS_CMDWRAP_COMMAND_BUILD_H

#include <string>

namespace swrap {

// The last path component of `path` (all of it without a '/').
std::string LastComponent(const std::string& path);
// The audited-command event (100, category "Command"); returns argc.
int AuditedCommandAuditTrail(int argc, char** argv);
// The login name of the process: /proc/self/loginuid, else what
// "/usr/bin/logname" prints with an empty environment; "" when neither
// answers.
std::string LoginName();

}  // namespace swrap

#endif
