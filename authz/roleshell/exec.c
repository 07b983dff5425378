/* Command lookup and execution. */
#include "exec.h"

#include <string.h>

#include "error.h"
#include "memalloc.h"

const char *pathopt;
static char pathopt_text[256];

char *padvance(const char **path, const char *name)
{
	const char *p, *start, *end;
	char *q;
	size_t len, namelen;

	if (*path == NULL)
		return NULL;
	start = *path;
	for (p = start; *p && *p != ':' && *p != '%'; p++)
		;
	end = p;
	len = (size_t)(end - start);
	namelen = strlen(name);
	if (len + namelen + 2 > 0x7fffffff)
		error("Out of space");
	q = stalloc((int)(len + namelen + 2));
	memcpy(q, start, len);
	if (len != 0)
		q[len++] = '/';
	memcpy(q + len, name, namelen + 1);
	pathopt = NULL;
	if (*p == '%') {
		const char *opt = ++p;
		size_t olen;

		while (*p && *p != ':')
			p++;
		olen = (size_t)(p - opt);
		if (olen >= sizeof pathopt_text)
			olen = sizeof pathopt_text - 1;
		memcpy(pathopt_text, opt, olen);
		pathopt_text[olen] = '\0';
		pathopt = pathopt_text;
	}
	*path = *p == ':' ? p + 1 : NULL;
	return q;
}
