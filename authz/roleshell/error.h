/* Shell exceptions and interrupt deferral.
 *
 * An error unwinds with siglongjmp (mask not restored) to the innermost
 * catcher named by `handler`.  While `suppressint` is above 0 a SIGINT only
 * counts up `intpending`; it is acted upon when deferral ends. */
#ifndef ROLESHELL_ERROR_H
#define ROLESHELL_ERROR_H

#include <setjmp.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

struct jmploc {
	sigjmp_buf loc;
};

/* Exception kinds. */
#define EXC_INTERRUPT 0
#define EXC_ERROR 1
#define EXC_SCRIPT 2
#define EXC_EXECFAIL 3

extern struct jmploc *handler;
extern int exception;
extern int exerrno;
extern const char *commandname;

extern volatile int suppressint;
extern volatile int intpending;
extern int in_dotrap;
extern int rootshell;

/* Catchers use sigsetjmp(jmploc.loc, 0): unwinding keeps the signal mask. */
#define setjmploc(j) sigsetjmp((j)->loc, 0)

void onint(void);

#define defer_interrupts() (suppressint++)
#define allow_interrupts() \
	do { \
		if (--suppressint == 0 && intpending) \
			onint(); \
	} while (0)
#define force_allow_interrupts() \
	do { \
		suppressint = 0; \
		if (intpending) \
			onint(); \
	} while (0)

__attribute__((noreturn)) void exraise(int kind);
__attribute__((noreturn, format(printf, 1, 2))) void error(const char *fmt, ...);
__attribute__((noreturn, format(printf, 2, 3))) void exerror(int kind, const char *fmt, ...);
__attribute__((noreturn)) void exverror(int kind, const char *fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
