// The editor's general commands that steer a run: the context stack, the
// LDAP time-out for later bindings and the end of the interactive loop.
#ifndef OSTREL_EDITOR_GENERAL_COMMANDS_H
#define OSTREL_EDITOR_GENERAL_COMMANDS_H

void Push();
void Pop();
// Stored unchanged; zero or less means no limit for later bindings.
void SetTimeout(int seconds);
void Quit();

#endif
