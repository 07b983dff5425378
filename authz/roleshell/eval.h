/* The evaluator's state that expansion reads, and command substitution. */
#ifndef ROLESHELL_EVAL_H
#define ROLESHELL_EVAL_H

#ifdef __cplusplus
extern "C" {
#endif

union node;
struct job;

struct backcmd_result {
	int fd;       /* output to read, -1 for none */
	char *buffer; /* output already produced (heap), or null */
	int length;
	struct job *job;
};

extern int exitstatus;
extern int oexitstatus;
/* The shell's own pid, also in subshells. */
extern int rootpid;
/* The pid of the last background command, -1 before any. */
extern int backgndpid;

void evalbackcmd(union node *n, struct backcmd_result *result);
int waitforjob(struct job *jp);

#ifdef __cplusplus
}
#endif

#endif
