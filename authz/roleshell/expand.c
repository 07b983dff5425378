/* Word expansion and pattern matching. */
#include "expand.h"

#include <string.h>

#include "nodes.h"

void rmescapes(char *str)
{
	char *p, *q;

	p = str;
	while (*p != CTLQMARK && *p != CTLLIT) {
		if (*p++ == '\0')
			return;
	}
	q = p;
	while (*p) {
		if (*p == CTLQMARK) {
			p++;
			continue;
		}
		if (*p == CTLLIT) {
			p++;
			if (*p == '\0')
				break;
		}
		*q++ = *p++;
	}
	*q = '\0';
}
