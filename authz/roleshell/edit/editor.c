/* The line editor of the interactive shell over libedit: its history
 * function over the shell's own list, the prompt, the key map, and
 * file-name completion on Tab with a listing of the candidates. */
#include <dirent.h>
#include <histedit.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor.h"
#include "error.h"
#include "history.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "parser.h"

#define EL ((EditLine *)el)
#define HIST ((struct hist_list *)hist)

static FILE *el_in, *el_out, *el_err;

/* The history function the editor steps through: the requests of the
 * editor's own history module, answered from the shell's list. */
static int editor_history(void *ptr, HistEvent *ev, int op, ...)
{
	struct hist_list *h = ptr;
	struct hist_entry *e = NULL;
	va_list ap;
	int num;

	if (h == NULL) {
		ev->num = 15;
		ev->str = "bad parameters";
		return -1;
	}
	va_start(ap, op);
	switch (op) {
	case H_GETSIZE:
		ev->num = h->cur;
		va_end(ap);
		return 0;
	case H_FIRST:
		e = h->cursor = h->newest;
		break;
	case H_LAST:
		e = h->cursor = h->oldest;
		break;
	case H_PREV:
		e = h->cursor != NULL ? h->cursor->newer : NULL;
		if (e != NULL)
			h->cursor = e;
		break;
	case H_NEXT:
		e = h->cursor != NULL ? h->cursor->older : NULL;
		if (e != NULL)
			h->cursor = e;
		break;
	case H_CURR:
		e = h->cursor;
		break;
	case H_SET:
		num = va_arg(ap, int);
		e = hist_find(h, num);
		if (e != NULL)
			h->cursor = e;
		break;
	case H_NEXT_EVENT:
		num = va_arg(ap, int);
		for (e = h->cursor; e != NULL && e->num != num; e = e->older)
			;
		if (e != NULL)
			h->cursor = e;
		break;
	case H_PREV_STR:
	case H_NEXT_STR: {
		const char *s = va_arg(ap, const char *);
		size_t n = strlen(s);

		for (e = h->cursor; e != NULL && strncmp(e->text, s, n) != 0;
		     e = op == H_PREV_STR ? e->older : e->newer)
			;
		if (e != NULL)
			h->cursor = e;
		break;
	}
	default:
		break;
	}
	va_end(ap);
	if (e == NULL) {
		ev->num = 3;
		ev->str = "no more events";
		return -1;
	}
	ev->num = e->num;
	ev->str = e->text;
	return 0;
}

static char *editor_prompt(EditLine *e)
{
	(void)e;
	return (char *)getprompt();
}

/* Per-completion state. */
static const char *cmp_prefix;
static size_t cmp_prefix_len;
static size_t cmp_maxlen;

int completion_filter(const struct dirent *d)
{
	size_t n;

	if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
		return 0;
	if (strncmp(d->d_name, cmp_prefix, cmp_prefix_len) != 0)
		return 0;
	n = strlen(d->d_name);
	if (n > cmp_maxlen)
		cmp_maxlen = n;
	return 1;
}

static int is_dir(const char *dir, const char *name)
{
	size_t n = strlen(dir) + strlen(name) + 2;
	char *path = malloc(n);
	struct stat st;
	int r;

	if (path == NULL)
		return 0;
	snprintf(path, n, "%s%s%s", dir, dir[0] != '\0' && dir[strlen(dir) - 1] == '/' ? "" : "/", name);
	r = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
	free(path);
	return r;
}

static int read_key(void)
{
	unsigned char c;

	fflush(el_err);
	return read(0, &c, 1) == 1 ? c : -1;
}

void term_print_completion(void *editor, const char *dir, struct dirent **names, int count, size_t maxlen)
{
	FILE *out = el_err;
	int cols = 80, lines = 24, w, per_row, i, col = 0, rows = 0, paging = 0;

	if (el_get((EditLine *)editor, EL_GETTC, "co", &cols, NULL) != 0 || cols <= 0)
		cols = 80;
	if (el_get((EditLine *)editor, EL_GETTC, "li", &lines, NULL) != 0 || lines <= 1)
		lines = 24;
	w = (int)((maxlen + 7) / 8) + 1;
	per_row = cols / (8 * w);
	fputs("\n", out);
	if (count > 100) {
		fprintf(out, "Display all %d possibilities? (y or n)", count);
		if (read_key() != 'y') {
			fputs("\n", out);
			return;
		}
		fputs("\033[H\033[2J", out);
		paging = 1;
	}
	for (i = 0; i < count; i++) {
		int written = (int)strlen(names[i]->d_name);

		fputs(names[i]->d_name, out);
		if (is_dir(dir, names[i]->d_name)) {
			fputc('/', out);
			written++;
		}
		col++;
		if (per_row <= 0 || col < per_row) {
			int tabs = w - written / 8;

			while (tabs-- > 0)
				fputc('\t', out);
		} else if (i + 1 < count) {
			fputs("\n", out);
			col = 0;
			if (paging && ++rows % (lines - 1) == 0) {
				int k;

				fputs("--More--", out);
				for (;;) {
					k = read_key();
					if (k == ' ' || k == '\n' || k == '\r' || k == 27 || k < 0)
						break;
				}
				if (k == 27 || k < 0) {
					fputs("\n", out);
					return;
				}
				fputs("\n", out);
			}
		}
	}
	fputs("\n", out);
	fflush(out);
}

unsigned char complete_argument(EditLine *e, int key)
{
	const LineInfo *li = el_line(e);
	const char *p, *start, *slash = NULL;
	char *dir, *prefix;
	struct dirent **names = NULL;
	int n, i, result;

	(void)key;
	cmp_maxlen = 0;
	for (p = li->cursor; p > li->buffer && strchr(" \t\n\v\f\r", p[-1]) == NULL; p--)
		if (p[-1] == '/' && slash == NULL)
			slash = p - 1;
	start = p;
	if (slash != NULL) {
		size_t dl = slash == start ? 1 : (size_t)(slash - start) + 1;

		dir = strndup(start, dl);
		prefix = strndup(slash + 1, (size_t)(li->cursor - slash - 1));
	} else {
		dir = strdup(".");
		prefix = strndup(start, (size_t)(li->cursor - start));
	}
	if (dir == NULL || prefix == NULL) {
		free(dir);
		free(prefix);
		return CC_ERROR;
	}
	cmp_prefix = prefix;
	cmp_prefix_len = strlen(prefix);
	n = scandir(dir, &names, completion_filter, alphasort);
	if (n <= 0) {
		result = CC_ERROR;
	} else if (n == 1) {
		const char *rest = names[0]->d_name + cmp_prefix_len;

		result = CC_ERROR;
		if (el_insertstr(e, rest) == 0) {
			result = CC_REFRESH;
			if (is_dir(dir, names[0]->d_name) && el_insertstr(e, "/") != 0)
				result = CC_ERROR;
		}
	} else {
		const char *a = names[0]->d_name, *b = names[n - 1]->d_name;
		size_t k = cmp_prefix_len;

		while (a[k] != '\0' && a[k] == b[k])
			k++;
		result = CC_REDISPLAY;
		if (k > cmp_prefix_len) {
			char *common = strndup(a + cmp_prefix_len, k - cmp_prefix_len);

			if (common == NULL || el_insertstr(e, common) != 0)
				result = CC_ERROR;
			free(common);
		}
		if (result != CC_ERROR)
			term_print_completion(e, dir, names, n, cmp_maxlen);
	}
	for (i = 0; i < n; i++)
		free(names[i]);
	free(names);
	free(dir);
	free(prefix);
	return (unsigned char)result;
}

void editor_create(void)
{
	if (el_in == NULL)
		el_in = fdopen(0, "r");
	if (el_out == NULL)
		el_out = fdopen(1, "w");
	if (el_err == NULL)
		el_err = fdopen(2, "w");
	if (el_in != NULL && el_out != NULL && el_err != NULL)
		el = el_init(arg0 != NULL ? arg0 : "roleshell", el_in, el_err, el_out);
	if (el == NULL) {
		out2str("sh: can't initialize editing\n");
		return;
	}
	if (hist != NULL)
		el_set(EL, EL_HIST, editor_history, hist);
	el_set(EL, EL_PROMPT, editor_prompt);
}

void editor_configure(void)
{
	el_set(EL, EL_EDITOR, Vflag ? "vi" : "emacs");
	el_set(EL, EL_ADDFN, "ed-complete", "Complete argument", complete_argument);
	el_set(EL, EL_BIND, "^I", "ed-complete", NULL);
}

void editor_destroy(void)
{
	if (el != NULL)
		el_end(EL);
	el = NULL;
}

const char *input_editor_gets(int *count)
{
	return el_gets(EL, count);
}

void input_editor_resize(void)
{
	el_resize(EL);
}

int editor_parse(int argc, char **argv)
{
	return el_parse(EL, argc, (const char **)argv);
}
