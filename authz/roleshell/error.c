/* Shell exceptions and interrupt deferral. */
#include "error.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "options.h"
#include "output.h"
#include "show.h"

struct jmploc *handler;
int exception;
int exerrno;
const char *commandname;

volatile int suppressint;
volatile int intpending;
int in_dotrap;
int rootshell = 1;

void exraise(int kind)
{
	if (handler == NULL)
		abort();
	exception = kind;
	siglongjmp(handler->loc, 1);
}

/* Reached from the SIGINT handler (no trap set) and from the end of a
 * deferred section. */
void onint(void)
{
	sigset_t none;

	if (suppressint && !in_dotrap) {
		intpending++;
		return;
	}
	intpending = 0;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, NULL);
	if (rootshell && iflag)
		exraise(EXC_INTERRUPT);
	signal(SIGINT, SIG_DFL);
	kill(getpid(), SIGINT);
}

void exverror(int kind, const char *fmt, va_list ap)
{
	intpending = 0;
	suppressint++;
	if (fmt != NULL)
		sh_trace("exverror(%d, \"%s\") pid=%d\n", kind, fmt, (int)getpid());
	else
		sh_trace("exverror(%d, NULL) pid=%d\n", kind, (int)getpid());
	if (fmt != NULL) {
		if (commandname != NULL)
			outfmt(&errout, "%s: ", commandname);
		doformat(&errout, fmt, ap);
		out2c('\n');
	}
	flushall();
	exraise(kind);
}

void error(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	exverror(EXC_ERROR, fmt, ap);
}

void exerror(int kind, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	exverror(kind, fmt, ap);
}
