/* The shell's own setenv and unsetenv over environ. */
#include "shenv.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

extern char **environ;

/* The array this program allocated, once it has grown the environment. */
static char **alloced;

static size_t name_length(const char *name)
{
	const char *p = strchr(name, '=');

	return p ? (size_t)(p - name) : strlen(name);
}

char *env_find(const char *name, int *offset)
{
	size_t len;
	char **p;

	if (name == NULL || environ == NULL)
		return NULL;
	len = name_length(name);
	for (p = environ; *p; p++) {
		if (strncmp(*p, name, len) == 0 && (*p)[len] == '=') {
			*offset = (int)(p - environ);
			return *p + len + 1;
		}
	}
	return NULL;
}

int sh_setenv(const char *name, const char *value, int overwrite)
{
	char *c, **p;
	size_t l_name, l_value;
	int offset = 0, cnt;

	if (*value == '=')
		value++;
	l_value = strlen(value);
	if ((c = env_find(name, &offset)) != NULL) {
		if (!overwrite)
			return 0;
		if (strlen(c) >= l_value) {
			memcpy(c, value, l_value + 1);
			return 0;
		}
	} else {
		for (cnt = 0, p = environ; p && *p; p++, cnt++)
			;
		if (alloced != NULL && alloced == environ) {
			p = realloc(alloced, sizeof(char *) * (size_t)(cnt + 2));
			if (p == NULL)
				return -1;
			alloced = environ = p;
		} else {
			p = malloc(sizeof(char *) * (size_t)(cnt + 2));
			if (p == NULL)
				return -1;
			if (cnt)
				memcpy(p, environ, sizeof(char *) * (size_t)cnt);
			alloced = environ = p;
		}
		environ[cnt + 1] = NULL;
		environ[cnt] = NULL;
		offset = cnt;
	}
	l_name = name_length(name);
	c = malloc(l_name + l_value + 2);
	if (c == NULL)
		return -1;
	memcpy(c, name, l_name);
	c[l_name] = '=';
	memcpy(c + l_name + 1, value, l_value + 1);
	environ[offset] = c;
	return 0;
}

int sh_unsetenv(const char *name)
{
	char **p;
	int offset;

	if (name == NULL || strchr(name, '=') != NULL) {
		errno = EINVAL;
		return -1;
	}
	while (env_find(name, &offset) != NULL) {
		for (p = &environ[offset];; p++) {
			if ((*p = *(p + 1)) == NULL)
				break;
		}
	}
	return 0;
}
