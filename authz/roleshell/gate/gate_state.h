// The state of the authorization half of the shell (one process, one
// user) and the role routines the gate, the role watch and the role
// builtins share.
#ifndef ROLESHELL_GATE_GATE_STATE_H
#define ROLESHELL_GATE_GATE_STATE_H

#include <string>
#include <vector>

#include "authz/brulo/brulo_interface.h"

// The calling user's rules, made on first use and kept; an exception of
// the rules library leaves it empty, so the next call tries again.
brulo::BruloInterfacePtr* get_brulo_interface();

extern std::string current_role_name;
extern std::vector<std::string> known_good_roles;
extern std::vector<std::string> known_bad_roles;
extern int first_role_check;

// The user name events carry: the rules' user, else the login name of the
// real user id.
std::string event_user_name();
// Writes `text` unchanged to the shell's error output and flushes it.
void gate_error(const std::string& text);
// The same on the shell's output, not flushed.
void gate_output(const std::string& text);

namespace brulo {

// Names of the restricted-shell roles available now, appended in the
// rules' order.
std::vector<std::string>& GetGoodRoles(std::vector<std::string>& list);
// Those unavailable now, each with `suffix`; without `all` only roles in
// their effective period.
std::vector<std::string>& GetBadRoles(std::vector<std::string>& list, const std::string& suffix,
                                      bool all);
void GetRoles(std::vector<std::string>& list, bool withUnavailable, bool expired);
// Null: no role. False when the role was set, true when nothing changed.
bool ChangeRole(const char* role);
void ListRoles();
void RoleUsage();

}  // namespace brulo

#endif
