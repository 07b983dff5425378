/* Small string routines of the shell. */
#include "mystring.h"

#include <limits.h>

#include "error.h"

void scopyn(const char *from, char *to, int size)
{
	while (--size > 0) {
		if ((*to++ = *from++) == '\0')
			return;
	}
	*to = '\0';
}

int prefix(const char *pfx, const char *s)
{
	while (*pfx) {
		if (*pfx++ != *s++)
			return 0;
	}
	return 1;
}

int is_number(const char *s)
{
	if (*s == '\0')
		return 0;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return 0;
	}
	return 1;
}

int number(const char *s)
{
	long long v = 0;
	const char *p;

	if (!is_number(s))
		error("Illegal number: %s", s);
	for (p = s; *p; p++) {
		v = v * 10 + (*p - '0');
		if (v > INT_MAX)
			error("Illegal number: %s", s);
	}
	return (int)v;
}
