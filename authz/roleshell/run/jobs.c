/* Jobs and process control. */
#include "jobs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "error.h"
#include "eval.h"
#include "input.h"
#include "memalloc.h"
#include "mystring.h"
#include "nodes.h"
#include "options.h"
#include "output.h"
#include "redir.h"
#include "show.h"
#include "trap.h"

static char nullstr[1];

static struct job *jobtable;
static int njobs;
static struct job *jobmru;
int jobctl;
int backgndpid = -1;
static int jobttyfd = -1;
static int origpgrp = -1;
int job_warning;
static int in_dowait;
int in_waitcmd;
volatile int breakwaitcmd;

static void unlink_mru(struct job *jp)
{
	struct job **pp;

	for (pp = &jobmru; *pp != NULL; pp = &(*pp)->next) {
		if (*pp == jp) {
			*pp = jp->next;
			break;
		}
	}
	jp->next = NULL;
}

static void set_current(struct job *jp)
{
	unlink_mru(jp);
	jp->next = jobmru;
	jobmru = jp;
}

static struct job *current_job(struct job *skip)
{
	struct job *jp;

	for (jp = jobmru; jp != NULL; jp = jp->next)
		if (jp != skip && jp->state == JS_STOPPED)
			return jp;
	for (jp = jobmru; jp != NULL; jp = jp->next)
		if (jp != skip)
			return jp;
	return NULL;
}

static void freejob(struct job *jp)
{
	int i;

	defer_interrupts();
	for (i = 0; i < jp->nprocs; i++)
		if (jp->ps[i].cmd != nullstr)
			ckfree(jp->ps[i].cmd);
	if (jp->ps != &jp->ps0)
		ckfree(jp->ps);
	jp->used = 0;
	unlink_mru(jp);
	allow_interrupts();
}

struct job *makejob(union node *node, int nprocs)
{
	int i;
	struct job *jp;

	for (i = 0; i < njobs; i++)
		if (!jobtable[i].used)
			break;
	defer_interrupts();
	if (i == njobs) {
		/* Grow by 4, mending the links into the old block. */
		struct job *nt = ckmalloc((int)((size_t)(njobs + 4) * sizeof *nt));
		int k;

		memset(nt, 0, (size_t)(njobs + 4) * sizeof *nt);
		if (njobs > 0)
			memcpy(nt, jobtable, (size_t)njobs * sizeof *nt);
		for (k = 0; k < njobs; k++) {
			if (nt[k].ps == &jobtable[k].ps0)
				nt[k].ps = &nt[k].ps0;
			if (nt[k].next != NULL)
				nt[k].next = nt + (nt[k].next - jobtable);
		}
		if (jobmru != NULL)
			jobmru = nt + (jobmru - jobtable);
		if (jobtable != NULL)
			ckfree(jobtable);
		jobtable = nt;
		njobs += 4;
	}
	jp = &jobtable[i];
	jp->state = JS_RUNNING;
	jp->used = 1;
	jp->changed = 0;
	jp->nprocs = 0;
	jp->foreground = 0;
	jp->jobctl = (unsigned char)jobctl;
	jp->next = NULL;
	if (nprocs > 1)
		jp->ps = ckmalloc((int)((size_t)nprocs * sizeof(struct procstat)));
	else
		jp->ps = &jp->ps0;
	allow_interrupts();
	sh_trace("makejob(%p, %d) returns %%%d\n", (void *)node, nprocs, (int)(jp - jobtable) + 1);
	return jp;
}

int forkshell(struct job *jp, union node *n, int mode)
{
	int pid, pgrp, wasroot, i;

	sh_trace("forkshell(%%%d, %p, %d) called\n", jp ? (int)(jp - jobtable) + 1 : 0, (void *)n, mode);
	defer_interrupts();
	flushall();
	pid = fork();
	if (pid == -1) {
		sh_trace("Fork failed, errno=%d\n", errno);
		allow_interrupts();
		error("Cannot fork: %s", strerror(errno));
	}
	if (pid == 0) {
		sh_trace("Child shell %d\n", (int)getpid());
		wasroot = rootshell;
		rootshell = 0;
		closescript();
		allow_interrupts();
		clear_traps();
		jobctl = 0;
		if (wasroot && mode != FM_NOJOB && mflag) {
			pgrp = (jp == NULL || jp->nprocs == 0) ? getpid() : jp->ps[0].pid;
			if (setpgid(0, pgrp) == 0 && mode == FM_FOREGROUND && jobttyfd >= 0) {
				if (tcsetpgrp(jobttyfd, pgrp) < 0)
					error("tcsetpgrp failed, errno=%d", errno);
			}
			setsignal(SIGTSTP);
			setsignal(SIGTTOU);
		} else if (mode == FM_BACKGROUND) {
			ignoresig(SIGINT);
			ignoresig(SIGQUIT);
			if ((jp == NULL || jp->nprocs == 0) && !fd0_redirected_p()) {
				close(0);
				if (open("/dev/null", O_RDONLY) != 0)
					error("Can't open %s: %s", "/dev/null", strerror(errno));
			}
		}
		defer_interrupts();
		for (i = 0; i < njobs; i++)
			if (jobtable[i].used)
				freejob(&jobtable[i]);
		allow_interrupts();
		if (jobttyfd >= 0) {
			close(jobttyfd);
			jobttyfd = -1;
		}
		if (wasroot && iflag) {
			setsignal(SIGINT);
			setsignal(SIGQUIT);
			setsignal(SIGTERM);
		}
		return 0;
	}
	if (rootshell && mode != FM_NOJOB && mflag) {
		pgrp = (jp == NULL || jp->nprocs == 0) ? pid : jp->ps[0].pid;
		setpgid(pid, pgrp);
	}
	if (mode == FM_BACKGROUND)
		backgndpid = pid;
	if (jp != NULL) {
		struct procstat *ps = &jp->ps[jp->nprocs++];

		ps->pid = pid;
		ps->status = -1;
		ps->cmd = nullstr;
		if (iflag && rootshell && n != NULL)
			ps->cmd = commandtext(n);
		jp->foreground = mode == FM_FOREGROUND;
		set_current(jp);
	}
	allow_interrupts();
	sh_trace("In parent shell:  child = %d\n", pid);
	return pid;
}

static int convert_status(int status)
{
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	if (WIFSTOPPED(status))
		return WSTOPSIG(status) + 128;
	return WTERMSIG(status) + 128;
}

int waitforjob(struct job *jp, int *rawstatus)
{
	int st, status;
	int mypgrp = getpgrp();

	defer_interrupts();
	sh_trace("waitforjob(%%%d) called\n", jp ? (int)(jp - jobtable) + 1 : 0);
	while (jp->state == JS_RUNNING) {
		if (dowait(1, jp) == -1)
			dotrap();
	}
	if (jp->jobctl && jobttyfd >= 0) {
		if (mypgrp < 0 || tcsetpgrp(jobttyfd, mypgrp) < 0)
			error("tcsetpgrp failed, errno=%d\n", errno);
	}
	if (jp->state == JS_STOPPED)
		set_current(jp);
	status = jp->nprocs > 0 ? jp->ps[jp->nprocs - 1].status : 0;
	if (status == -1)
		status = 0;
	if (rawstatus != NULL)
		*rawstatus = status;
	st = convert_status(status);
	if (jp->state == JS_DONE)
		freejob(jp);
	if (intpending) {
		if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
			kill(getpid(), SIGINT);
		else
			intpending = 0;
	}
	allow_interrupts();
	return st;
}

static const char *signame_of(int sig, char *buf, int len)
{
	const char *name = signal_name(sig);

	if (name != NULL)
		return name;
	fmtstr(buf, len, "Signal %d", sig);
	return buf;
}

static void printjobline(struct job *jp, int mode, int onlypid);

int dowait(int block, struct job *jp)
{
	int pid, status, i, sig, done, stopped;
	struct job *thisjob = NULL, *j;

	in_dowait++;
	sh_trace("dowait(%d) called\n", block);
	for (;;) {
		pid = waitpid(-1, &status, WUNTRACED | (block ? 0 : WNOHANG));
		sh_trace("wait returns %d, status=%d\n", pid, status);
		if (pid < 0 && errno == EINTR && !breakwaitcmd) {
			if (pending_hangup())
				break;
			continue;
		}
		if (pid > 0 && WIFSTOPPED(status) && !iflag)
			continue;
		break;
	}
	in_dowait--;
	if (pid < 0 && errno == ECHILD && jp != NULL)
		jp->state = JS_DONE;
	if (breakwaitcmd) {
		breakwaitcmd = 0;
		if (pid <= 0)
			return -1;
	}
	if (pid <= 0) {
		if (pid < 0)
			check_hangup();
		return pid;
	}
	defer_interrupts();
	for (i = 0; i < njobs; i++) {
		int k;

		j = &jobtable[i];
		if (!j->used)
			continue;
		done = 1;
		stopped = 1;
		for (k = 0; k < j->nprocs; k++) {
			struct procstat *sp = &j->ps[k];

			if (sp->pid == -1)
				continue;
			if (sp->pid == pid) {
				sh_trace("Changing status of proc %d from 0x%x to 0x%x\n", pid, sp->status, status);
				sp->status = status;
				thisjob = j;
			}
			if (sp->status == -1)
				stopped = 0;
			else if (WIFSTOPPED(sp->status))
				done = 0;
		}
		if (stopped && j->nprocs > 0) {
			int state = done ? JS_DONE : JS_STOPPED;

			if (j->state != state) {
				sh_trace("Job %d: changing state from %d to %d\n", i + 1, j->state, state);
				j->state = (unsigned char)state;
				if (state == JS_DONE)
					unlink_mru(j);
				else
					set_current(j);
			}
		}
	}
	allow_interrupts();
	if (thisjob == NULL)
		return pid;
	if (rootshell && iflag && thisjob != jp) {
		thisjob->changed = 1;
		sh_trace("Not printing status, rootshell=%d, job=%p\n", rootshell, (void *)jp);
		return pid;
	}
	sig = 0;
	if (WIFSTOPPED(status))
		sig = WSTOPSIG(status);
	else if (WIFSIGNALED(status))
		sig = WTERMSIG(status);
	if (sig != 0 && sig != SIGINT && sig != SIGPIPE) {
		if (mflag && (!thisjob->foreground || WIFSTOPPED(status))) {
			printjobline(thisjob, SHOW_NORMAL, pid);
		} else {
			char buf[32];

			out1str(signame_of(sig, buf, sizeof buf));
			if (WCOREDUMP(status))
				out1str(" (core dumped)");
			out1c('\n');
			flushout(out1);
		}
	}
	return pid;
}

static void printjobline(struct job *jp, int mode, int onlypid)
{
	int i, col;
	char line[120], buf[64];
	struct job *cur = current_job(NULL), *prev = current_job(cur);

	for (i = 0; i < jp->nprocs; i++) {
		struct procstat *ps = &jp->ps[i];

		if (mode == SHOW_PIDS) {
			out1fmt("%d\n", ps->pid);
			continue;
		}
		if (mode == SHOW_PGROUP) {
			out1fmt("%d\n", (int)getpgid(jp->ps[0].pid) > 0 ? (int)getpgid(jp->ps[0].pid) : jp->ps[0].pid);
			break;
		}
		if (mode != SHOW_LONG && onlypid != 0 && ps->pid != onlypid)
			continue;
		if (mode == SHOW_NORMAL && onlypid == 0 && i > 0)
			break;
		if (i == 0)
			fmtstr(line, sizeof line, "[%d] %c ", (int)(jp - jobtable) + 1,
			       jp == cur ? '+' : jp == prev ? '-' : ' ');
		else
			fmtstr(line, sizeof line, "    %c ", ' ');
		col = (int)strlen(line);
		if (mode == SHOW_LONG) {
			fmtstr(line + col, (int)sizeof line - col, "%d ", ps->pid);
			col = (int)strlen(line);
		}
		if (i == 0) {
			int st = jp->ps[0].status;

			if (st == -1) {
				scopyn("Running", line + col, (int)sizeof line - col);
			} else if (WIFSTOPPED(st) || WIFSIGNALED(st)) {
				int sig = WIFSTOPPED(st) ? WSTOPSIG(st) : WTERMSIG(st);

				scopyn(signame_of(sig, buf, sizeof buf), line + col, 64);
				if (WIFSIGNALED(st) && WCOREDUMP(st))
					scopyn(" (core dumped)", line + strlen(line), (int)(sizeof line - strlen(line)));
			} else if (WEXITSTATUS(st) != 0) {
				fmtstr(line + col, (int)sizeof line - col, "Done (%d)", WEXITSTATUS(st));
			} else {
				scopyn("Done", line + col, (int)sizeof line - col);
			}
		}
		out1str(line);
		col = (int)strlen(line);
		do {
			out1c(' ');
		} while (++col < 30);
		out1str(ps->cmd);
		out1c('\n');
	}
}

void showjobs(int change, int mode)
{
	int i;

	sh_trace("showjobs(%d) called\n", change);
	while (dowait(0, NULL) > 0)
		;
	for (i = 0; i < njobs; i++) {
		struct job *jp = &jobtable[i];

		if (!jp->used)
			continue;
		if (jp->nprocs == 0) {
			freejob(jp);
			continue;
		}
		if (change && !jp->changed)
			continue;
		printjobline(jp, mode, 0);
		jp->changed = 0;
		if (jp->state == JS_DONE)
			freejob(jp);
	}
	flushout(out1);
}

int stoppedjobs(void)
{
	int i;

	if (job_warning)
		return 0;
	for (i = 0; i < njobs; i++) {
		if (jobtable[i].used && jobtable[i].state == JS_STOPPED) {
			out2str("You have stopped jobs.\n");
			flushout(out2);
			job_warning = 2;
			return 1;
		}
	}
	return 0;
}

void setjobctl(int on)
{
	int fd, pgrp, i;

	if (on == jobctl || !rootshell)
		return;
	if (!on) {
		if (origpgrp >= 0) {
			setpgid(0, origpgrp);
			if (jobttyfd >= 0)
				tcsetpgrp(jobttyfd, origpgrp);
		}
		if (jobttyfd >= 0)
			close(jobttyfd);
		jobttyfd = -1;
		setsignal(SIGTSTP);
		setsignal(SIGTTOU);
		setsignal(SIGTTIN);
		jobctl = 0;
		return;
	}
	if (jobttyfd >= 0)
		close(jobttyfd);
	jobttyfd = -1;
	fd = open("/dev/tty", O_RDWR);
	if (fd < 0) {
		for (i = 0; i < 3; i++) {
			if (isatty(i)) {
				fd = fcntl(i, F_DUPFD, 10);
				break;
			}
		}
	} else if (fd < 10) {
		int fd2 = fcntl(fd, F_DUPFD, 10);

		close(fd);
		fd = fd2;
	}
	if (fd < 0)
		goto fail;
	fcntl(fd, F_SETFD, FD_CLOEXEC);
	pgrp = tcgetpgrp(fd);
	if (pgrp < 0) {
		close(fd);
		goto fail;
	}
	if (pgrp != getpgrp())
		killpg(0, SIGTTIN);
	origpgrp = pgrp;
	jobttyfd = fd;
	setsignal(SIGTSTP);
	setsignal(SIGTTOU);
	setsignal(SIGTTIN);
	setpgid(0, rootpid);
	tcsetpgrp(fd, rootpid);
	jobctl = 1;
	return;
fail:
	out2str("sh: can't access tty; job control turned off\n");
	flushout(out2);
	mflag = 0;
}

/* Command text: a fixed budget of 196 characters, "..." when cut. */
struct cmdtext {
	char *p;
	int left;
	int cut;
};

static void cmdputs(struct cmdtext *t, const char *s)
{
	while (*s) {
		if (t->left <= 0) {
			t->cut = 1;
			return;
		}
		*t->p++ = *s++;
		t->left--;
	}
}

static void cmdputc(struct cmdtext *t, char c)
{
	char b[2] = {c, '\0'};

	cmdputs(t, b);
}

static void cmdword(struct cmdtext *t, const char *p)
{
	int subtype = 0;
	static const char close_of[] = {0, '}', '-', '+', '?', '='};

	for (; *p; p++) {
		switch (*p) {
		case CTLLIT:
			if (p[1] != '\0')
				cmdputc(t, *++p);
			break;
		case CTLPARAM:
			cmdputc(t, '$');
			if (t->left > 0)
				cmdputc(t, '{');
			subtype = (unsigned char)*++p;
			if (*p == '\0')
				return;
			break;
		case '=':
			if (subtype != 0) {
				int k = subtype & VSUB_TYPE_MASK;

				cmdputc(t, k < (int)sizeof close_of && k > 0 ? close_of[k] : '=');
				subtype = 0;
			} else {
				cmdputc(t, '=');
			}
			break;
		case CTLPARAMEND:
			cmdputc(t, '}');
			break;
		case CTLCMDSUB:
		case CTLCMDSUBQ:
			break;
		default:
			cmdputc(t, *p);
			break;
		}
	}
}

static void cmdtxt(struct cmdtext *t, union node *n)
{
	union node *np;
	struct node_list_cell *lp;
	const char *op;
	char digit[3];

	if (n == NULL || t->cut)
		return;
	switch (n->type) {
	case NODE_SEQ:
		cmdtxt(t, n->nbinary.left);
		cmdputs(t, "; ");
		cmdtxt(t, n->nbinary.right);
		break;
	case NODE_ANDIF:
		cmdtxt(t, n->nbinary.left);
		cmdputs(t, " && ");
		cmdtxt(t, n->nbinary.right);
		break;
	case NODE_ORIF:
		cmdtxt(t, n->nbinary.left);
		cmdputs(t, " || ");
		cmdtxt(t, n->nbinary.right);
		break;
	case NODE_PIPELINE:
		for (lp = n->npipe.commands; lp != NULL; lp = lp->next) {
			cmdtxt(t, lp->node);
			if (lp->next != NULL)
				cmdputs(t, " | ");
		}
		break;
	case NODE_REDIRECTED:
	case NODE_BACKGROUND:
		cmdtxt(t, n->nredir.body);
		break;
	case NODE_SUBSHELL:
		cmdputs(t, "(");
		cmdtxt(t, n->nredir.body);
		cmdputs(t, ")");
		break;
	case NODE_IF:
		cmdputs(t, "if ");
		cmdtxt(t, n->nif.test);
		cmdputs(t, "; then ");
		cmdtxt(t, n->nif.then_part);
		cmdputs(t, "...");
		break;
	case NODE_WHILE:
	case NODE_UNTIL:
		cmdputs(t, n->type == NODE_WHILE ? "while " : "until ");
		cmdtxt(t, n->nbinary.left);
		cmdputs(t, "; do ");
		cmdtxt(t, n->nbinary.right);
		cmdputs(t, "; done");
		break;
	case NODE_FOR:
		cmdputs(t, "for ");
		cmdputs(t, n->nfor.var);
		cmdputs(t, " in ...");
		break;
	case NODE_CASE:
		cmdputs(t, "case ");
		cmdtxt(t, n->ncase.subject);
		cmdputs(t, " in ...");
		break;
	case NODE_FUNCDEF:
		cmdputs(t, n->narg.text);
		cmdputs(t, "() ...");
		break;
	case NODE_SIMPLE:
		for (np = n->ncmd.args; np != NULL; np = np->narg.next) {
			cmdtxt(t, np);
			if (np->narg.next != NULL)
				cmdputc(t, ' ');
		}
		for (np = n->ncmd.redirect; np != NULL; np = np->nfile.next) {
			cmdputc(t, ' ');
			cmdtxt(t, np);
		}
		break;
	case NODE_WORD:
		cmdword(t, n->narg.text);
		break;
	case NODE_REDIR_OUT:
	case NODE_REDIR_IN:
	case NODE_REDIR_INOUT:
	case NODE_REDIR_APPEND:
	case NODE_REDIR_CLOBBER:
	case NODE_REDIR_DUPOUT:
	case NODE_REDIR_DUPIN: {
		int dflt = (n->type == NODE_REDIR_IN || n->type == NODE_REDIR_INOUT ||
		            n->type == NODE_REDIR_DUPIN) ? 0 : 1;

		if (n->nfile.fd != dflt) {
			digit[0] = (char)('0' + n->nfile.fd);
			digit[1] = '\0';
			cmdputs(t, digit);
		}
		switch (n->type) {
		case NODE_REDIR_OUT: op = ">"; break;
		case NODE_REDIR_IN: op = "<"; break;
		case NODE_REDIR_INOUT: op = "<>"; break;
		case NODE_REDIR_APPEND: op = ">>"; break;
		case NODE_REDIR_CLOBBER: op = ">|"; break;
		case NODE_REDIR_DUPOUT: op = ">&"; break;
		default: op = "<&"; break;
		}
		cmdputs(t, op);
		if (n->type == NODE_REDIR_DUPOUT || n->type == NODE_REDIR_DUPIN) {
			if (n->ndup.dup_fd >= 0) {
				digit[0] = (char)('0' + n->ndup.dup_fd);
				digit[1] = '\0';
				cmdputs(t, digit);
			} else {
				cmdputs(t, "-");
			}
		} else {
			cmdtxt(t, n->nfile.target);
		}
		break;
	}
	case NODE_REDIR_HERE:
	case NODE_REDIR_HEREEXP:
		cmdputs(t, "<<...");
		break;
	default:
		cmdputs(t, "???");
		break;
	}
}

char *commandtext(union node *n)
{
	struct cmdtext t;
	char *name = ckmalloc(200);

	t.p = name;
	t.left = 196;
	t.cut = 0;
	cmdtxt(&t, n);
	if (t.cut) {
		memcpy(t.p, "...", 3);
		t.p += 3;
	}
	*t.p = '\0';
	return name;
}

/* Job names. */
static struct job *getjob(const char *name)
{
	struct job *jp, *found;
	int i;

	if (name == NULL) {
		if ((jp = current_job(NULL)) == NULL)
			error("No current job");
		return jp;
	}
	if (name[0] == '%') {
		if (name[1] == '%' || name[1] == '+') {
			if (name[2] == '\0') {
				if ((jp = current_job(NULL)) == NULL)
					error("No current job");
				return jp;
			}
		} else if (name[1] == '-' && name[2] == '\0') {
			if ((jp = current_job(current_job(NULL))) == NULL)
				error("No previous job");
			return jp;
		} else if (is_number(name + 1)) {
			i = number(name + 1);
			if (i >= 1 && i <= njobs && jobtable[i - 1].used && jobtable[i - 1].nprocs > 0)
				return &jobtable[i - 1];
			error("No such job: %s", name);
		}
		found = NULL;
		for (i = 0; i < njobs; i++) {
			const char *cmd;

			jp = &jobtable[i];
			if (!jp->used || jp->nprocs == 0)
				continue;
			cmd = jp->ps[0].cmd;
			if (name[1] == '?' ? strstr(cmd, name + 2) != NULL : prefix(name + 1, cmd)) {
				if (found != NULL)
					error("%s: ambiguous", name);
				found = jp;
			}
		}
		if (found != NULL)
			return found;
		error("No such job: %s", name);
	}
	if (is_number(name)) {
		int pid = number(name);

		for (i = 0; i < njobs; i++) {
			jp = &jobtable[i];
			if (jp->used && jp->nprocs > 0 && jp->ps[jp->nprocs - 1].pid == pid)
				return jp;
		}
	}
	error("No such job: %s", name);
}

static void restartjob(struct job *jp)
{
	int i;

	if (jp->state == JS_DONE)
		return;
	set_current(jp);
	defer_interrupts();
	killpg(jp->ps[0].pid, SIGCONT);
	for (i = 0; i < jp->nprocs; i++)
		if (jp->ps[i].status != -1 && WIFSTOPPED(jp->ps[i].status))
			jp->ps[i].status = -1;
	jp->state = JS_RUNNING;
	allow_interrupts();
}

int fgcmd(int argc, char **argv)
{
	struct job *jp = getjob(argc > 1 ? argv[1] : NULL);
	int status;

	if (!jp->jobctl)
		error("job not created under job control");
	out1str(jp->ps[0].cmd);
	out1c('\n');
	flushout(out1);
	if (jobttyfd >= 0)
		tcsetpgrp(jobttyfd, jp->ps[0].pid);
	restartjob(jp);
	jp->foreground = 1;
	defer_interrupts();
	status = waitforjob(jp, NULL);
	allow_interrupts();
	return status;
}

int bgcmd(int argc, char **argv)
{
	struct job *jp;
	int i = 1;

	do {
		jp = getjob(argc > 1 ? argv[i] : NULL);
		if (!jp->jobctl)
			error("job not created under job control");
		if (jp->state != JS_DONE) {
			restartjob(jp);
			jp->foreground = 0;
			out1fmt("[%d] %s\n", (int)(jp - jobtable) + 1, jp->ps[0].cmd);
		}
	} while (++i < argc);
	return 0;
}

int jobscmd(int argc, char **argv)
{
	int mode = SHOW_NORMAL, c;

	optind = 1;
	opterr = 0;
	while ((c = getopt(argc, argv, "+lps")) != -1) {
		if (c == 'l')
			mode = SHOW_LONG;
		else if (c == 'p')
			mode = SHOW_PGROUP;
		else if (c == 's')
			mode = SHOW_PIDS;
		else
			error("unknown option: -%c", optopt);
	}
	if (optind >= argc) {
		showjobs(0, mode);
		return 0;
	}
	for (; optind < argc; optind++)
		printjobline(getjob(argv[optind]), mode, 0);
	flushout(out1);
	return 0;
}

int waitcmd(int argc, char **argv)
{
	struct job *jp = NULL;
	int status = 0, i;

	if (argc > 1)
		jp = getjob(argv[1]);
	in_waitcmd++;
	for (;;) {
		if (jp == NULL) {
			for (i = 0; i < njobs; i++)
				if (jobtable[i].used && jobtable[i].state == JS_RUNNING)
					break;
			if (i == njobs)
				break;
		} else if (jp->state != JS_RUNNING) {
			status = convert_status(jp->ps[jp->nprocs - 1].status);
			if (!iflag)
				freejob(jp);
			break;
		}
		if (dowait(1, jp) == -1)
			break;
	}
	in_waitcmd--;
	return status;
}

int jobidcmd(int argc, char **argv)
{
	struct job *jp = getjob(argc > 1 ? argv[1] : NULL);
	int i;

	for (i = 0; i < jp->nprocs; i++)
		out1fmt("%d%c", jp->ps[i].pid, i < jp->nprocs - 1 ? ' ' : '\n');
	return 0;
}
