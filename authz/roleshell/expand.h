/* Word expansion and pattern matching. */
#ifndef ROLESHELL_EXPAND_H
#define ROLESHELL_EXPAND_H

#ifdef __cplusplus
extern "C" {
#endif

union node;

#define EXPAND_FULL 0x01
#define EXPAND_TILDE 0x02
#define EXPAND_ASSIGN_TILDE 0x04
#define EXPAND_REDIR 0x08
#define EXPAND_CASE 0x10

struct arg_cell {
	struct arg_cell *next;
	char *text;
};

struct arg_list {
	struct arg_cell *list;
	struct arg_cell **lastp;
};

/* Expands one word; with a list, appends its fields, else leaves the text
 * as the growing string at the top of the stack. */
void expandarg(union node *arg, struct arg_list *arglist, int flag);
void expandhere(union node *arg, int fd);
int casematch(union node *pattern, const char *val);
int wordexpcmd(int argc, char **argv);

/* Removes every CTLQMARK, and every CTLLIT keeping the byte after it. */
void rmescapes(char *str);
/* 1 when the whole string matches the pattern; string_escaped when the
 * string itself carries CTLLIT marks. */
int patmatch(const char *pattern, const char *string, int string_escaped);

#ifdef __cplusplus
}
#endif

#endif
