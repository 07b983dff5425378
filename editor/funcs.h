// The editor's command table and its registration, run once at start-up.
#ifndef OSTREL_EDITOR_FUNCS_H
#define OSTREL_EDITOR_FUNCS_H

// Describes every command (AddCommand) and binds its handler under its full
// name and, where it has one, its abbreviation, in the current context's
// interpreter.
void LoadFuncs();

#endif
