#include "general_commands.h"

#include "context.h"

void Push() { GetContextTab()->Push(); }

void Pop() { GetContextTab()->Pop(); }

void SetTimeout(int seconds) { GetContext()->ldapTimeout = seconds; }

void Quit() { GetContext()->quit = true; }
