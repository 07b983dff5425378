/* Child processes as jobs: forking with process groups, waiting, job
 * control on the terminal, and the job builtins. */
#ifndef ROLESHELL_JOBS_H
#define ROLESHELL_JOBS_H

#ifdef __cplusplus
extern "C" {
#endif

union node;

#define FM_FOREGROUND 0
#define FM_BACKGROUND 1
#define FM_NOJOB 2

#define JS_RUNNING 0
#define JS_STOPPED 1
#define JS_DONE 2

#define SHOW_NORMAL 0
#define SHOW_LONG 1
#define SHOW_PIDS 2
#define SHOW_PGROUP 3

struct procstat {
	int pid;
	int status; /* -1 while running, else the raw wait status */
	char *cmd;
};

struct job {
	struct procstat ps0;
	struct procstat *ps;
	short nprocs;
	unsigned char state;
	unsigned char used;
	unsigned char changed;
	unsigned char foreground;
	unsigned char jobctl;
	struct job *next;
};

extern int jobctl;
extern int job_warning;
extern int in_waitcmd;
extern volatile int breakwaitcmd;

struct job *makejob(union node *node, int nprocs);
int forkshell(struct job *jp, union node *n, int mode);
int waitforjob(struct job *jp, int *rawstatus);
int dowait(int block, struct job *jp);
void showjobs(int change, int mode);
int stoppedjobs(void);
void setjobctl(int on);
/* A heap string describing the command, cut at 196 characters. */
char *commandtext(union node *n);
int fgcmd(int argc, char **argv);
int bgcmd(int argc, char **argv);
int jobscmd(int argc, char **argv);
int waitcmd(int argc, char **argv);
int jobidcmd(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
