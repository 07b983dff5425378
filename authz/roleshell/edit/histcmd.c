/* The shell's side of the history: the list's set-up and size, the
 * per-user file loaded at creation and merged back at exit, the builtins
 * fc, r, history, _qrvhis_ and bind, and the entry of lines read. */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins.h"
#include "editor.h"
#include "error.h"
#include "eval.h"
#include "history.h"
#include "input.h"
#include "mainloop.h"
#include "memalloc.h"
#include "mystring.h"
#include "options.h"
#include "output.h"
#include "trap.h"
#include "var.h"

#define HIST ((struct hist_list *)hist)
#define MASTER_FILE "/var/tmp/roleshell_history_master"

static char *histfile;
static int fc_active;

void sethistsize(const char *hs)
{
	int n;

	if (hist == NULL)
		return;
	n = hs != NULL && *hs != '\0' ? atoi(hs) : -1;
	if (n < 0)
		n = 100;
	if (n > 1000)
		n = 1000;
	hist_setsize(HIST, n);
}

void set_profile_histsize(void)
{
	char path[1024], line[1024];
	const char *home = getenv("HOME");
	FILE *fp;

	if (home == NULL || snprintf(path, sizeof path, "%s/.roleshellrc", home) >= (int)sizeof path ||
	    (fp = fopen(path, "re")) == NULL) {
		sethistsize("100");
		return;
	}
	while (fgets(line, sizeof line, fp) != NULL) {
		char *cr;

		if (line[0] == '#' || strstr(line, "HISTSIZE") == NULL)
			continue;
		fclose(fp);
		if ((cr = strrchr(line, '\r')) != NULL)
			*cr = '\0';
		setvareq(savestr(line), VF_EXPORT);
		return;
	}
	fclose(fp);
	sethistsize("100");
}

char *history_file_path(void)
{
	const char *home;
	size_t n;

	if (histfile != NULL)
		return histfile;
	home = getenv("HOME");
	if (home == NULL || *home == '\0')
		error("can't get history file");
	n = strlen(home) + sizeof "/.roleshell_history";
	histfile = ckmalloc((int)n);
	snprintf(histfile, n, "%s/.roleshell_history", home);
	return histfile;
}

int qrv_load_history(void)
{
	char *path = history_file_path();

	if (!iflag || hist == NULL)
		return 1;
	(void)hist_load(HIST, path);
	return 0;
}

int qrv_save_history(void)
{
	const char *home = getenv("HOME");

	/* At exit nothing may raise: without HOME the list is not saved. */
	if (!iflag || hist == NULL || (histfile == NULL && (home == NULL || *home == '\0')))
		return 1;
	(void)hist_save(HIST, history_file_path());
	return 0;
}

void histedit(void)
{
	if (!iflag) {
		defer_interrupts();
		editor_destroy();
		hist_destroy(HIST);
		hist = NULL;
		allow_interrupts();
		return;
	}
	if (hist == NULL) {
		defer_interrupts();
		hist = hist_create();
		allow_interrupts();
		if (hist != NULL)
			set_profile_histsize();
		else
			out2str("sh: can't initialize history\n");
		qrv_load_history();
	}
	if ((Eflag || Vflag) && el == NULL) {
		defer_interrupts();
		editor_create();
		allow_interrupts();
	} else if (!Eflag && !Vflag && el != NULL) {
		defer_interrupts();
		editor_destroy();
		allow_interrupts();
	}
	if (el != NULL)
		editor_configure();
}

void input_history_enter(const char *line, int append)
{
	if (hist == NULL)
		return;
	if (append) {
		hist_append(HIST, line);
	} else if (hist_enter(HIST, line) == 0 && HIST->newest != NULL) {
		HIST->h_ent = HIST->newest->num;
	}
}

int not_fcnumber(const char *s)
{
	if (s == NULL)
		return 0;
	if (*s == '-')
		s++;
	return !is_number(s);
}

int str_to_event(const char *s, int last)
{
	struct hist_entry *e = HIST->newest;
	const char *p = s;
	int relative = 0;

	if (*p == '-') {
		relative = 1;
		p++;
	} else if (*p == '+') {
		p++;
	}
	if (is_number(p)) {
		int n = atoi(p);

		if (relative) {
			while (n-- > 0 && e != NULL && e->older != NULL)
				e = e->older;
		} else {
			e = hist_find(HIST, n);
			if (e == NULL)
				e = last ? HIST->newest : HIST->oldest;
		}
		if (e == NULL)
			error("history number %s not found (internal error)", s);
		return e->num;
	}
	e = hist_find_prefix(HIST->newest, s);
	if (e == NULL)
		error("history pattern not found: %s", s);
	return e->num;
}

char *fc_substitute(const char *text, char **old, const char *new)
{
	size_t olen = *old != NULL ? strlen(*old) : 0, tlen = strlen(text), nlen = strlen(new);
	const char *at = olen > 0 ? strstr(text, *old) : NULL;
	char *out;

	if (at == NULL) {
		out = stalloc((int)tlen + 1);
		memcpy(out, text, tlen + 1);
		return out;
	}
	out = stalloc((int)(tlen - olen + nlen + 1));
	memcpy(out, text, (size_t)(at - text));
	memcpy(out + (at - text), new, nlen);
	memcpy(out + (at - text) + nlen, at + olen, tlen - (size_t)(at - text) - olen + 1);
	*old = NULL;
	return out;
}

static char *volatile fc_tempfile;

struct fc_run {
	const char *editor;
	char *old, *new;
	int lflg, nflg, rflg, sflg;
	int argc;
	char **argv;
};

/* Steps after the options: the range, the listing or the re-execution,
 * and the editor run. */
static void fc_body(struct fc_run *r)
{
	const char *firststr, *laststr;
	int first, last, toward_newer;
	FILE *efp = NULL;
	struct hist_entry *e;

	if (!r->lflg) {
		if (++fc_active > 4) {
			fc_active = 0;
			displayhist = 0;
			error("called recursively too many times");
		}
		if (!r->sflg) {
			if (r->editor == NULL && (r->editor = bltinlookup("FCEDIT", 1)) == NULL &&
			    (r->editor = bltinlookup("EDITOR", 1)) == NULL)
				r->editor = "ed";
			if (r->editor[0] == '-' && r->editor[1] == '\0') {
				r->sflg = 1;
				r->editor = NULL;
			}
		} else {
			r->editor = NULL;
		}
		if (r->argc > 0 && strchr(r->argv[0], '=') != NULL) {
			r->old = stalloc((int)strlen(r->argv[0]) + 1);
			strcpy(r->old, r->argv[0]);
			r->new = strchr(r->old, '=');
			*r->new ++ = '\0';
			r->argv++;
			r->argc--;
		}
	}
	switch (r->argc) {
	case 0:
		firststr = r->lflg ? "-16" : "-1";
		laststr = "-1";
		break;
	case 1:
		firststr = r->argv[0];
		laststr = r->lflg ? "-1" : r->argv[0];
		break;
	case 2:
		firststr = r->argv[0];
		laststr = r->argv[1];
		break;
	default:
		error("too many args");
	}
	first = str_to_event(firststr, 0);
	last = str_to_event(laststr, 1);
	if (r->rflg) {
		int t = first;

		first = last;
		last = t;
	}
	toward_newer = first < last;
	if (r->editor != NULL) {
		static const char template[] = "/tmp/_shXXXXXX";
		char *tempname;
		mode_t mask;
		int fd;

		defer_interrupts();
		tempname = stalloc((int)sizeof template);
		strcpy(tempname, template);
		mask = umask(077);
		fd = mkstemp(tempname);
		umask(mask);
		if (fd < 0)
			error("can't create temporary file %s", template);
		fc_tempfile = tempname;
		if ((efp = fdopen(fd, "w")) == NULL) {
			close(fd);
			error("can't allocate stdio buffer for temp");
		}
	}
	if (r->lflg) {
		for (e = HIST->oldest; e != NULL; e = e->newer) {
			if (!r->nflg)
				out1fmt("%5d ", e->num);
			out1fmt("%s", e->text);
		}
		flushout(&output);
		return;
	}
	e = hist_find(HIST, first);
	while (e != NULL) {
		int num = e->num;
		char *text = fc_substitute(e->text, &r->old, r->new != NULL ? r->new : "");

		if (r->sflg) {
			if (displayhist) {
				out2str(text);
				flushout(&errout);
			}
			evalstring(text);
			if (displayhist && hist != NULL) {
				input_history_enter(text, 0);
				HIST->cursor = hist_find(HIST, num);
			}
		} else {
			fputs(text, efp);
		}
		if (num == last || hist == NULL || (e = hist_find(HIST, num)) == NULL)
			break;
		e = toward_newer ? e->newer : e->older;
	}
	if (r->editor != NULL) {
		char *cmd;
		size_t n;

		fclose(efp);
		n = strlen(r->editor) + strlen(fc_tempfile) + 2;
		cmd = stalloc((int)n);
		snprintf(cmd, n, "%s %s", r->editor, fc_tempfile);
		evalstring(cmd);
		allow_interrupts();
		readcmdfile(fc_tempfile);
		unlink(fc_tempfile);
		fc_tempfile = NULL;
	}
	if (fc_active > 0)
		fc_active--;
}

int histcmd(int argc, char **argv)
{
	struct jmploc jmploc;
	struct jmploc *savehandler = handler;
	struct fc_run r;
	int c;

	if (hist == NULL)
		error("history not active");
	if (HIST->cur == 0)
		return 0;
	if (argc == 1)
		error("missing history argument");
	memset(&r, 0, sizeof r);
	optind = 0;
	opterr = 0;
	while ((optind == 0 || optind >= argc || not_fcnumber(argv[optind])) &&
	       (c = getopt(argc, argv, "+:e:lnrs")) != -1) {
		switch (c) {
		case 'e':
			r.editor = optarg;
			break;
		case 'l':
			r.lflg = 1;
			break;
		case 'n':
			r.nflg = 1;
			break;
		case 'r':
			r.rflg = 1;
			break;
		case 's':
			r.sflg = 1;
			break;
		case ':':
			error("option -%c expects argument", optopt);
		default:
			error("unknown option: -%c", optopt);
		}
	}
	if (optind == 0)
		optind = 1;
	r.argv = argv + optind;
	r.argc = argc - optind;
	if (r.editor != NULL || r.sflg)
		r.lflg = 0;
	if (!r.lflg) {
		if (setjmploc(&jmploc)) {
			fc_active = 0;
			if (fc_tempfile != NULL)
				unlink(fc_tempfile);
			fc_tempfile = NULL;
			handler = savehandler;
			exraise(exception);
		}
		handler = &jmploc;
	}
	fc_body(&r);
	handler = savehandler;
	displayhist = 0;
	return 0;
}

int rcmd(int argc, char **argv)
{
	char *args[4];

	if (argc <= 1)
		error("missing <history_number> argument\n");
	args[0] = "fc";
	args[1] = "-s";
	args[2] = argv[1];
	args[3] = NULL;
	return histcmd(3, args);
}

/* `fc` itself is fccmd in the builtin table. */
int fccmd(int argc, char **argv)
{
	return histcmd(argc, argv);
}

int historycmd(int argc, char **argv)
{
	char *args[3] = {"fc", "-l", NULL};

	if (argc <= 1)
		return histcmd(2, args);
	if (strcmp(argv[1], "-c") == 0) {
		if (hist != NULL)
			hist_clear(HIST);
		return 0;
	}
	error("unknown option: %s", argv[1]);
}

int qrvhiscmd(int argc, char **argv)
{
	if (argc <= 1) {
		char *args[3] = {"fc", "-l", NULL};

		return histcmd(2, args);
	}
	if (strcmp(argv[1], "-D") == 0) {
		if (hist != NULL) {
			flushall();
			hist_dump(HIST, "User Request");
		}
	} else if (strcmp(argv[1], "-C") == 0) {
		if (hist != NULL)
			hist_clear(HIST);
	} else if (strcmp(argv[1], "-M") == 0) {
		if (hist != NULL) {
			flushall();
			hist_load_master(HIST, argc == 3 ? argv[2] : MASTER_FILE);
		}
	} else {
		error("unknown _qrvhis_ option: %s", argv[1]);
	}
	return 0;
}

int bindcmd(int argc, char **argv)
{
	if (el == NULL)
		error("line editing is disabled");
	return editor_parse(argc, argv);
}
