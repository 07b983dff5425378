/* The shell's option table. */
#include "options.h"

#include <string.h>

#include "error.h"

struct optent optlist[NOPTS] = {
	{"errexit", 'e', 0},    {"noglob", 'f', 0},     {"ignoreeof", 'I', 0},
	{"interactive", 'i', 0}, {"monitor", 'm', 0},   {"noexec", 'n', 0},
	{"stdin", 's', 0},      {"xtrace", 'x', 0},     {"verbose", 'v', 0},
	{"vi", 'V', 0},         {"emacs", 'E', 0},      {"noclobber", 'C', 0},
	{"allexport", 'a', 0},  {"notify", 'b', 0},     {"nounset", 'u', 0},
	{"privileged", 'p', 0}, {"trapsasync", 'T', 0}, {"physical", 'P', 0},
};

char **argptr;
char *optptr;
char *shoptarg;

int nextopt(const char *optstring)
{
	char *p;
	const char *q;
	char c;

	if ((p = optptr) == NULL || *p == '\0') {
		p = *argptr;
		if (p == NULL || *p != '-' || *++p == '\0')
			return 0;
		argptr++;
		if (p[0] == '-' && p[1] == '\0')
			return 0;
	}
	c = *p++;
	for (q = optstring; *q != c;) {
		if (*q == '\0')
			error("Illegal option -%c", c);
		if (*++q == ':')
			q++;
	}
	if (*++q == ':') {
		if (*p == '\0' && (p = *argptr++) == NULL)
			error("No arg for -%c option", c);
		shoptarg = p;
		p = NULL;
	}
	optptr = p;
	return c;
}
