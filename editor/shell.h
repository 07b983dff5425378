// The editor's interactive loop and what it needs of a line.
#ifndef OSTREL_EDITOR_SHELL_H
#define OSTREL_EDITOR_SHELL_H

#include <string>

// Reads, evaluates and prints lines until end of input or `quit`; 0.
int MainLoop();
void initialize_readline();
// Trims white space from both ends in place; returns the first kept byte.
char* stripwhite(char* line);
// Whether a line carries a password (a `bind` with a password word, a
// password change): such lines are run but never enter the history.
bool LineHoldsPassword(std::string const& line);
void HandleSignal(int);

#endif
