/* Tracing to the shell's trace logger, and a debugging printer of command
 * trees. */
#ifndef ROLESHELL_SHOW_H
#define ROLESHELL_SHOW_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

union node;

/* Hands one piece of trace text to the trace logger. */
void tracelog(const char *text);

__attribute__((format(printf, 1, 2))) void sh_trace(const char *fmt, ...);
void trputs(const char *s);
void trargs(char **ap);
void opentrace(void);

void showtree(union node *n);
void print_tree(union node *n, int indent, const char *pfx, FILE *fp);
void print_command(union node *n, FILE *fp);
void print_word(union node *n, FILE *fp);

#ifdef __cplusplus
}
#endif

#endif
