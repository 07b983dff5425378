/* echo, umask and ulimit. */
#include "miscbltin.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "error.h"
#include "options.h"
#include "output.h"

int echocmd(int argc, char **argv)
{
	int nonl = 0, escapes = 0, i;
	const char *p;

	i = 1;
	if (argc > 1 && strcmp(argv[1], "-n") == 0) {
		nonl = 1;
		i++;
	} else if (argc > 1 && strcmp(argv[1], "-e") == 0) {
		escapes = 1;
		i++;
	}
	for (; i < argc; i++) {
		for (p = argv[i]; *p; p++) {
			int c = (unsigned char)*p;

			if (escapes && c == '\\' && p[1] != '\0') {
				switch (*++p) {
				case 'a': c = 7; break;
				case 'b': c = 8; break;
				case 'c': return 0;
				case 'e': c = 27; break;
				case 'f': c = 12; break;
				case 'n': c = 10; break;
				case 'r': c = 13; break;
				case 't': c = 9; break;
				case 'v': c = 11; break;
				case '\\': c = '\\'; break;
				case '0': {
					int n, v = 0;

					for (n = 0; n < 3 && p[1] >= '0' && p[1] <= '7'; n++)
						v = v * 8 + (*++p - '0');
					c = v & 0xff;
					break;
				}
				default:
					/* The backslash, then the byte as ordinary text. */
					out1c('\\');
					c = (unsigned char)*p;
					break;
				}
			}
			out1c(c);
		}
		if (i + 1 < argc)
			out1c(' ');
	}
	if (!nonl)
		out1c('\n');
	return 0;
}

int umaskcmd(int argc, char **argv)
{
	const char *ap;
	mode_t mask;
	int symbolic = 0, i;

	(void)argc;
	(void)argv;
	while (nextopt("S") != 0)
		symbolic = 1;
	defer_interrupts();
	mask = umask(0);
	umask(mask);
	allow_interrupts();
	if ((ap = *argptr) != NULL) {
		mode_t m = 0;
		const char *p;

		if (!(*ap >= '0' && *ap <= '9'))
			error("Illegal number: %s", ap);
		for (p = ap; *p; p++) {
			if (*p < '0' || *p > '7')
				error("Illegal number: %s", ap);
			m = (mode_t)((m << 3) + (mode_t)(*p - '0'));
		}
		umask(m & 07777);
		return 0;
	}
	if (symbolic) {
		char buf[3][4];

		for (i = 0; i < 3; i++) {
			int shift = 6 - 3 * i, n = 0;
			mode_t allowed = ~mask >> shift;

			if (allowed & 4)
				buf[i][n++] = 'r';
			if (allowed & 2)
				buf[i][n++] = 'w';
			if (allowed & 1)
				buf[i][n++] = 'x';
			buf[i][n] = '\0';
		}
		out1fmt("u=%s,g=%s,o=%s\n", buf[0], buf[1], buf[2]);
	} else {
		out1fmt("%.4o\n", (unsigned int)mask);
	}
	return 0;
}

struct limit_row {
	const char *name;
	const char *unit;
	int resource;
	int factor;
	char option;
};

static const struct limit_row limit_table[] = {
	{"cpu time", "seconds", RLIMIT_CPU, 1, 't'},
	{"file size", "512-blocks", RLIMIT_FSIZE, 512, 'f'},
	{"data seg size", "kbytes", RLIMIT_DATA, 1024, 'd'},
	{"stack size", "kbytes", RLIMIT_STACK, 1024, 's'},
	{"core file size", "512-blocks", RLIMIT_CORE, 512, 'c'},
	{"open files", NULL, RLIMIT_NOFILE, 1, 'n'},
	{"virtual mem size", "kbytes", RLIMIT_AS, 1024, 'v'},
	{NULL, NULL, 0, 0, 0},
};

enum { LIMIT_SOFT = 1, LIMIT_HARD = 2 };

static void print_limit(rlim_t val, int factor)
{
	if (val == RLIM_INFINITY)
		out1str("unlimited\n");
	else
		out1fmt("%jd\n", (intmax_t)(val / (rlim_t)factor));
}

int ulimitcmd(int argc, char **argv)
{
	const struct limit_row *l;
	struct rlimit limit;
	int how = 0, all = 0, c, what = 'f';
	rlim_t val = 0;
	const char *p;

	(void)argc;
	(void)argv;
	while ((c = nextopt("HSatfdsmcnuvlb")) != 0) {
		switch (c) {
		case 'H': how = LIMIT_HARD; break;
		case 'S': how = LIMIT_SOFT; break;
		case 'a': all = 1; break;
		default: what = c; break;
		}
	}
	for (l = limit_table; l->name && l->option != what; l++)
		;
	if (!l->name)
		error("internal error (%c)", what);
	p = *argptr;
	if (p != NULL) {
		if (all || argptr[1] != NULL)
			error("too many arguments");
		if (strcmp(p, "unlimited") == 0) {
			val = RLIM_INFINITY;
		} else {
			for (; *p; p++) {
				if (*p < '0' || *p > '9')
					error("bad number");
				val = val * 10 + (rlim_t)(*p - '0');
			}
			val *= (rlim_t)l->factor;
		}
	}
	if (all) {
		for (l = limit_table; l->name; l++) {
			if (getrlimit(l->resource, &limit) < 0)
				error("can't get limit: %s", strerror(errno));
			char what_text[48];

			if (l->unit)
				fmtstr(what_text, sizeof what_text, "(%s, -%c) ", l->unit, l->option);
			else
				fmtstr(what_text, sizeof what_text, "(-%c) ", l->option);
			out1fmt("%-18s %18s ", l->name, what_text);
			print_limit(how == LIMIT_HARD ? limit.rlim_max : limit.rlim_cur, l->factor);
		}
		return 0;
	}
	if (getrlimit(l->resource, &limit) < 0)
		error("can't get limit: %s", strerror(errno));
	if (*argptr == NULL) {
		print_limit(how == LIMIT_HARD ? limit.rlim_max : limit.rlim_cur, l->factor);
		return 0;
	}
	if (how != LIMIT_HARD)
		limit.rlim_cur = val;
	if (how != LIMIT_SOFT)
		limit.rlim_max = val;
	if (setrlimit(l->resource, &limit) < 0)
		error("bad limit: %s", strerror(errno));
	return 0;
}
