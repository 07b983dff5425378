// The command wrapper's drop-out rules: no password entry, then the rules
// both builds share, then the command block list.
//
// The block list ("swrap.cmd.audit.blacklist") holds extended regular
// expressions tried on the command line: the audited command's full path
// (the link under which it was invoked), then each argument after a blank,
// its own blanks escaped by a backslash. An item matches when its leftmost
// match ends at the end of the line and begins inside the command path, at
// its start or after a '/' (an item beginning with "/" only at the start):
// so "passwd" covers "/usr/bin/passwd" but not "/usr/bin/vi passwd".
#ifndef OSTREL_SHELLS_CMDWRAP_COMMAND_DROPOUT_H
#define OSTREL_SHELLS_CMDWRAP_COMMAND_DROPOUT_H

#include <string>

namespace swrap {

std::string escapeSpace(const std::string& text);
// The line the block list is matched against.
std::string BlacklistLine(const std::string& commandPath, int argc, char** argv);

enum class BlacklistVerdict { INVALID, NO_MATCH, NOT_EXACT, MATCH };
// One item on `line`, whose first `pathLength` characters are the command
// path.
BlacklistVerdict MatchBlacklistItem(const std::string& item, const std::string& line, size_t pathLength);

}  // namespace swrap

#endif
