// dirmodify's command line: the action named by the first two words, one
// option table per action (which also makes its usage text), the handlers
// that fill the update engine's records, the -X syntax and the group types.
#ifndef OSTREL_TOOLS_DIRECTORY_DIRMODIFY_DIRMODIFY_OPTIONS_H
#define OSTREL_TOOLS_DIRECTORY_DIRMODIFY_DIRMODIFY_OPTIONS_H

#include <ostream>
#include <string>

#include "tools/directory/common/dlu/dlu_options.h"

namespace dirmodify {

extern const char kLogger[];

// The run's own record.
struct Options {
  Options(int c, char** v, torvic::Identifier* id) : argc(c), argv(v), identifier(id) {}
  int32_t argc;
  char** argv;
  torvic::Identifier* identifier;
  ActionTypes action = ACTION_NONE;
  std::string zone;  // -Z
};

// The action the verb and object name (either may be null).
ActionTypes checkAction(const char* verb, const char* object);
// The usage text of `action` (the general one for any other value).
void printUsage(ActionTypes action, std::ostream& out);
// 0 local, 1 global, 2 universal, 3 anything else.
int checkGroupType(const char* type);
// One -X argument "[+|-]name=value" appended to the record's changes: true,
// or false after its message.
bool parseAttribute(const char* arg, userModOptions& opts);

// The action's option handler for the option character `c`, its argument
// (if any) in optarg: 0 to go on, else the exit code.
int parseUserAdd(int c, Options& o, userAddOptions& r);
int parseUserModify(int c, Options& o, userModOptions& r);
int parseUserDelete(int c, Options& o, userDelOptions& r);
int parseGroupAdd(int c, Options& o, groupAddOptions& r);
int parseGroupModify(int c, Options& o, groupModOptions& r);
int parseGroupDelete(int c, Options& o, groupDelOptions& r);
int parseSyncTime(int c, Options& o, syncTimeOptions& r);

// Scans the words from `first` (an index of argv) with the action's
// options, each handed to its handler until one returns non-zero, which is
// the result; 0 at the end of the options (optind then names the first
// operand).
int scanOptions(Options& o, int first, userAddOptions& ua, userModOptions& um, userDelOptions& ud,
                groupAddOptions& ga, groupModOptions& gm, groupDelOptions& gd, syncTimeOptions& st);

}  // namespace dirmodify

#endif
