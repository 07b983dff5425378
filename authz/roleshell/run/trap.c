/* Traps, signals and shell exit. */
#include "trap.h"

#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "error.h"
#include "eval.h"
#include "input.h"
#include "jobs.h"
#include "memalloc.h"
#include "mystring.h"
#include "options.h"
#include "output.h"
#include "show.h"

static char *trap[TRAP_SLOTS];
char sigmode[TRAP_SLOTS];
static volatile sig_atomic_t gotsig[TRAP_SLOTS];
static int chldtrapdepth;
volatile int pendingsigs;
static volatile sig_atomic_t gothup;
static int last_interactive = -1;

const char *signal_name(int signo)
{
	static char rtnames[TRAP_SLOTS][20];
	const char *name;
	int lo, hi;

	if (signo <= 0 || signo >= TRAP_SLOTS)
		return NULL;
	name = sigabbrev_np(signo);
	if (name != NULL)
		return name;
	lo = SIGRTMIN;
	hi = SIGRTMAX;
	if (signo < lo || signo > hi)
		return NULL;
	if (rtnames[signo][0] == '\0') {
		if (signo == lo)
			strcpy(rtnames[signo], "RTMIN");
		else if (signo == hi)
			strcpy(rtnames[signo], "RTMAX");
		else if (signo - lo <= (hi - lo) / 2)
			snprintf(rtnames[signo], sizeof rtnames[signo], "RTMIN+%d", signo - lo);
		else
			snprintf(rtnames[signo], sizeof rtnames[signo], "RTMAX-%d", hi - signo);
	}
	return rtnames[signo];
}

/* A trap operand's slot, or -1. */
static int signal_number(const char *p)
{
	int i;

	if (is_number(p)) {
		if (strlen(p) <= 2 && (i = atoi(p)) < TRAP_SLOTS)
			return i;
		return -1;
	}
	if (strcasecmp(p, "exit") == 0)
		return 0;
	if (strncasecmp(p, "sig", 3) == 0)
		p += 3;
	for (i = 1; i < TRAP_SLOTS; i++) {
		const char *name = signal_name(i);

		if (name != NULL && strcasecmp(name, p) == 0)
			return i;
	}
	return -1;
}

static void print_signal_list(void)
{
	int i, width = 0;
	char num[8];

	for (i = 1; i < TRAP_SLOTS; i++) {
		const char *name = signal_name(i);

		if (name == NULL) {
			fmtstr(num, sizeof num, "%d", i);
			name = num;
			width += 3;
		} else {
			width += (int)strlen(name);
		}
		out1str(name);
		if (width > 70 || i == TRAP_SLOTS - 1) {
			out1c('\n');
			width = 0;
		} else {
			out1c(' ');
			width++;
		}
	}
}

int trapcmd(int argc, char **argv)
{
	char **ap = argv + 1;
	const char *action;
	int signo, i;

	(void)argc;
	if (*ap == NULL) {
		for (i = 0; i < TRAP_SLOTS; i++) {
			if (trap[i] == NULL)
				continue;
			out1str("trap -- ");
			out1qstr(trap[i]);
			if (i == 0)
				out1str(" exit\n");
			else if (signal_name(i) != NULL)
				out1fmt(" %s\n", signal_name(i));
			else
				out1fmt(" %d\n", i);
		}
		return 0;
	}
	if (strcmp(*ap, "--") == 0)
		ap++;
	if (*ap == NULL)
		return 0;
	if (signal_number(*ap) >= 0) {
		action = NULL;
	} else {
		action = *ap++;
		if (strcmp(action, "-") == 0) {
			action = NULL;
		} else if (strcmp(action, "-l") == 0) {
			print_signal_list();
			return 0;
		} else if (action[0] == '-') {
			error("bad option %s", action);
		}
	}
	for (; *ap != NULL; ap++) {
		char *text;

		if ((signo = signal_number(*ap)) < 0)
			error("bad signal %s", *ap);
		defer_interrupts();
		text = action != NULL ? savestr(action) : NULL;
		if (trap[signo] != NULL)
			ckfree(trap[signo]);
		trap[signo] = text;
		if (signo != 0)
			setsignal(signo);
		allow_interrupts();
	}
	return 0;
}

static void onsig_info(int signo, siginfo_t *info, void *ctx)
{
	(void)info;
	(void)ctx;
	onsig(signo);
}

void setsignal(int signo)
{
	int action;
	struct sigaction act;

	if (signo <= 0 || signo >= TRAP_SLOTS)
		return;
	if (trap[signo] != NULL) {
		action = trap[signo][0] != '\0' ? SM_CATCH : SM_IGNORE;
	} else {
		action = SM_DEFAULT;
		switch (signo) {
		case SIGHUP:
		case SIGINT:
		case SIGQUIT:
			action = SM_CATCH;
			break;
		case SIGTERM:
			if (rootshell && iflag)
				action = SM_IGNORE;
			break;
		case SIGWINCH:
			if (rootshell && iflag)
				action = SM_CATCH;
			break;
		case SIGTSTP:
		case SIGTTOU:
			if (rootshell && mflag)
				action = SM_IGNORE;
			break;
		}
	}
	if (sigmode[signo] == 0) {
		if (sigaction(signo, NULL, &act) < 0)
			return;
		if (act.sa_handler == SIG_IGN) {
			if (mflag && (signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU))
				sigmode[signo] = SM_IGNORE;
			else
				sigmode[signo] = SM_HARDIGNORE;
		} else if (act.sa_handler == SIG_DFL && !(act.sa_flags & SA_SIGINFO)) {
			sigmode[signo] = SM_DEFAULT;
		} else {
			sigmode[signo] = SM_RESET;
		}
	}
	if (sigmode[signo] == SM_HARDIGNORE || sigmode[signo] == action)
		return;
	memset(&act, 0, sizeof act);
	sigemptyset(&act.sa_mask);
	sigaddset(&act.sa_mask, signo);
	if (action == SM_CATCH) {
		act.sa_sigaction = onsig_info;
		act.sa_flags = SA_SIGINFO;
	} else {
		act.sa_handler = action == SM_IGNORE ? SIG_IGN : SIG_DFL;
		act.sa_flags = SA_RESTART;
	}
	sigaction(signo, &act, NULL);
	sigmode[signo] = (char)action;
}

void ignoresig(int signo)
{
	struct sigaction act;

	if (sigmode[signo] != SM_IGNORE && sigmode[signo] != SM_HARDIGNORE) {
		memset(&act, 0, sizeof act);
		act.sa_handler = SIG_IGN;
		sigemptyset(&act.sa_mask);
		sigaddset(&act.sa_mask, signo);
		sigaction(signo, &act, NULL);
	}
	sigmode[signo] = SM_HARDIGNORE;
}

void onsig(int signo)
{
	if (signo == SIGINT && trap[SIGINT] == NULL) {
		onint();
		return;
	}
	if (signo != SIGCHLD || chldtrapdepth == 0)
		gotsig[signo] = 1;
	pendingsigs++;
	if ((signo == SIGINT || signo == SIGQUIT) && in_waitcmd)
		breakwaitcmd = 1;
	if (Tflag && trap[signo] != NULL && trap[signo][0] != '\0' && strcmp(trap[signo], ":") != 0)
		breakwaitcmd = 1;
	if (signo == SIGWINCH)
		gotwinch = 1;
	/* Ending the shell from here would run the EXIT trap and flush output
	 * inside the handler; the hang-up is taken at the next safe point. */
	if (signo == SIGHUP) {
		gothup = 1;
		if (in_waitcmd)
			breakwaitcmd = 1;
	}
}

int pending_hangup(void)
{
	return gothup;
}

void check_hangup(void)
{
	if (gothup) {
		gothup = 0;
		exitshell(0);
	}
}

void dotrap(void)
{
	int i, savestatus;

	in_dotrap++;
	for (;;) {
		check_hangup();
		for (i = 1; i < TRAP_SLOTS; i++)
			if (gotsig[i])
				break;
		if (i == TRAP_SLOTS)
			break;
		gotsig[i] = 0;
		if (trap[i] != NULL && i != SIGHUP) {
			savestatus = exitstatus;
			if (i == SIGCHLD)
				chldtrapdepth++;
			evalstring(trap[i]);
			if (i == SIGCHLD)
				chldtrapdepth--;
			exitstatus = savestatus;
		}
	}
	in_dotrap--;
	pendingsigs = 0;
}

void clear_traps(void)
{
	int i;

	for (i = 0; i < TRAP_SLOTS; i++) {
		if (trap[i] != NULL && trap[i][0] != '\0') {
			defer_interrupts();
			ckfree(trap[i]);
			trap[i] = NULL;
			if (i != 0)
				setsignal(i);
			allow_interrupts();
		}
	}
}

void setinteractive(int on)
{
	if (on == last_interactive)
		return;
	setsignal(SIGINT);
	setsignal(SIGQUIT);
	setsignal(SIGTERM);
	setsignal(SIGWINCH);
	setsignal(SIGHUP);
	last_interactive = on;
}

void exitshell(int status)
{
	struct jmploc loc;
	char *p;

	sh_trace("exitshell(%d) pid=%d\n", status, (int)getpid());
	if (setjmploc(&loc) == 0) {
		handler = &loc;
		if ((p = trap[0]) != NULL && *p != '\0') {
			trap[0] = NULL;
			evalstring(p);
		}
	}
	if (setjmploc(&loc) != 0)
		_exit(status);
	handler = &loc;
	flushall();
	setjobctl(0);
	qrv_save_history();
	_exit(status);
}
