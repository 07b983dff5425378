#include "catcher.h"

#include "error.h"

int run_caught(void (*fn)(void *), void *arg)
{
	struct jmploc jmploc;
	struct jmploc *volatile savehandler = handler;
	volatile int kind = -1;

	if (setjmploc(&jmploc) == 0) {
		handler = &jmploc;
		fn(arg);
	} else {
		kind = exception;
		suppressint = 0;
		intpending = 0;
	}
	handler = savehandler;
	return kind;
}
