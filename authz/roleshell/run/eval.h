/* The evaluator: walking command trees, simple commands with the
 * authorization gate, command substitution, and the control builtins. */
#ifndef ROLESHELL_EVAL_H
#define ROLESHELL_EVAL_H

#ifdef __cplusplus
extern "C" {
#endif

union node;
struct job;
struct cmd_lookup;

struct backcmd_result {
	int fd;       /* output to read, -1 for none */
	char *buffer; /* output already produced (heap), or null */
	int length;
	struct job *job;
};

#define EVAL_EXIT 0x1
#define EVAL_TESTED 0x2
#define EVAL_BACKCMD 0x4

#define SKIP_BREAK 1
#define SKIP_CONTINUE 2
#define SKIP_FUNCTION 3
#define SKIP_FILE 4

extern int exitstatus;
extern int oexitstatus;
/* The shell's own pid, also in subshells. */
extern int rootpid;
/* The pid of the last background command, -1 before any. */
extern int backgndpid;
extern int evalskip;
extern int skip_count;
extern int loopnest;
/* Set at each command tree evaluated; cleared at the end of every fc run. */
extern int displayhist;

/* Records the top of the stack that deep recursion is measured from. */
void eval_stack_init(void);
void evaltree(union node *n, int flags);
void evalstring(char *text);
void evalcommand(union node *cmd, int flags, struct backcmd_result *result);
void evalbackcmd(union node *n, struct backcmd_result *result);
void expand_redir_words(union node *redir);

int evalcmd(int argc, char **argv);
int bltincmd(int argc, char **argv);
int breakcmd(int argc, char **argv);
int commandcmd(int argc, char **argv);
int returncmd(int argc, char **argv);
int truecmd(int argc, char **argv);
int falsecmd(int argc, char **argv);
int timescmd(int argc, char **argv);

/* The authorization gate: asked before an external program (or the
 * command builtin) is started while pjrestricted is on.  It may replace
 * the argument vector; 0 refuses the command. */
int check_command(const char *path, union node *cmd, struct cmd_lookup *entry, char ***argv,
                  int *argc, int *noexec);

#ifdef __cplusplus
}
#endif

#endif
