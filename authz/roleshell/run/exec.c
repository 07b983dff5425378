/* Command lookup and execution. */
#include "exec.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alias.h"
#include "error.h"
#include "input.h"
#include "jobs.h"
#include "mainloop.h"
#include "memalloc.h"
#include "mystring.h"
#include "nodes.h"
#include "options.h"
#include "output.h"
#include "parser.h"
#include "show.h"
#include "var.h"

#define CMDTABLESIZE 31

struct cmd_entry {
	struct cmd_entry *next;
	union cmd_param param;
	int special;
	short kind;
	char rehash;
	char name[];
};

static struct cmd_entry *cmdtable[CMDTABLESIZE];
/* The link that points at the entry lookup_cmd_entry found or added. */
static struct cmd_entry **lastcmdentry;
int builtin_path_index = -1;
const char default_search_path[] = "/usr:/usr/bin";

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

int find_builtin(const char *name, int *special)
{
	const struct builtin_name *bp;

	for (bp = builtincmd; bp->name != NULL; bp++) {
		if (bp->name[0] == name[0] && strcmp(bp->name, name) == 0) {
			*special = bp->special;
			return bp->index;
		}
	}
	return -1;
}

static struct cmd_entry *lookup_cmd_entry(const char *name, int add)
{
	unsigned int h;
	const signed char *p = (const signed char *)name;
	struct cmd_entry *cmdp, **pp;
	size_t len;

	/* Shifted as unsigned: a byte above 0x7f is negative here. */
	h = (unsigned int)(int)*p << 4;
	while (*p)
		h += (unsigned int)(int)*p++;
	h &= 0x7fff;
	pp = &cmdtable[h % CMDTABLESIZE];
	for (cmdp = *pp; cmdp != NULL; cmdp = cmdp->next) {
		if (strcmp(cmdp->name, name) == 0)
			break;
		pp = &cmdp->next;
	}
	if (add && cmdp == NULL) {
		defer_interrupts();
		len = strlen(name);
		cmdp = ckmalloc((int)(sizeof *cmdp + len + 1));
		cmdp->next = NULL;
		cmdp->kind = CMD_UNKNOWN;
		cmdp->rehash = 0;
		cmdp->special = 0;
		cmdp->param.index = 0;
		memcpy(cmdp->name, name, len + 1);
		*pp = cmdp;
		allow_interrupts();
	}
	lastcmdentry = pp;
	return cmdp;
}

static void drop_last_cmd_entry(void)
{
	struct cmd_entry *cmdp;

	defer_interrupts();
	cmdp = *lastcmdentry;
	*lastcmdentry = cmdp->next;
	if (cmdp->kind == CMD_FUNCTION)
		freefunc(cmdp->param.func);
	ckfree(cmdp);
	allow_interrupts();
}

static void set_entry(struct cmd_entry *cmdp, int kind, union cmd_param param, int special)
{
	defer_interrupts();
	if (cmdp->kind == CMD_FUNCTION)
		freefunc(cmdp->param.func);
	cmdp->kind = (short)kind;
	cmdp->param = param;
	cmdp->special = special;
	allow_interrupts();
}

static void answer(struct cmd_entry *cmdp, struct cmd_lookup *entry)
{
	cmdp->rehash = 0;
	entry->kind = cmdp->kind;
	entry->u = cmdp->param;
	entry->special = cmdp->special;
}

void find_command(const char *name, struct cmd_lookup *entry, int printerr, const char *path)
{
	struct cmd_entry *cmdp;
	int idx, prev, e, bltin, special;
	char *fullname;
	struct stat statb;
	union cmd_param param;

	if (strchr(name, '/') != NULL) {
		entry->kind = CMD_NORMAL;
		entry->u.index = 0;
		entry->special = 0;
		return;
	}
	cmdp = lookup_cmd_entry(name, 0);
	if (cmdp != NULL && !cmdp->rehash) {
		answer(cmdp, entry);
		return;
	}
	if (builtin_path_index < 0 && (bltin = find_builtin(name, &special)) >= 0) {
		cmdp = lookup_cmd_entry(name, 1);
		param.index = bltin;
		set_entry(cmdp, CMD_BUILTIN, param, special);
		answer(cmdp, entry);
		return;
	}
	prev = -1;
	if (cmdp != NULL)
		prev = cmdp->kind == CMD_BUILTIN ? builtin_path_index : cmdp->param.index;
	e = ENOENT;
	idx = -1;
	while ((fullname = padvance(&path, name)) != NULL) {
		int funcdir = 0;

		stunalloc(fullname);
		idx++;
		if (pathopt != NULL) {
			if (prefix("builtin", pathopt)) {
				if ((bltin = find_builtin(name, &special)) < 0)
					continue;
				cmdp = lookup_cmd_entry(name, 1);
				param.index = bltin;
				set_entry(cmdp, CMD_BUILTIN, param, special);
				answer(cmdp, entry);
				return;
			} else if (prefix("func", pathopt)) {
				funcdir = 1;
			} else {
				continue;
			}
		}
		if (fullname[0] == '/' && idx <= prev) {
			if (idx < prev)
				continue;
			sh_trace("searchexec \"%s\": no change\n", name);
			cmdp = lookup_cmd_entry(name, 0);
			answer(cmdp, entry);
			return;
		}
		if (stat(fullname, &statb) < 0) {
			if (errno != ENOENT && errno != ENOTDIR)
				e = errno;
			continue;
		}
		e = EACCES;
		if (!S_ISREG(statb.st_mode))
			continue;
		if (funcdir) {
			/* Keep the candidate while the file's commands run. */
			char *kept = stalloc((int)strlen(fullname) + 1);

			if (kept != fullname)
				memmove(kept, fullname, strlen(fullname) + 1);
			readcmdfile(kept);
			cmdp = lookup_cmd_entry(name, 0);
			if (cmdp == NULL || cmdp->kind != CMD_FUNCTION)
				error("%s not defined in %s", name, kept);
			stunalloc(kept);
			answer(cmdp, entry);
			return;
		}
		sh_trace("searchexec \"%s\" returns \"%s\"\n", name, fullname);
		cmdp = lookup_cmd_entry(name, 1);
		param.index = idx;
		set_entry(cmdp, CMD_NORMAL, param, cmdp->special);
		answer(cmdp, entry);
		return;
	}
	if (lookup_cmd_entry(name, 0) != NULL)
		drop_last_cmd_entry();
	if (printerr) {
		if (e == ENOENT || e == ENOTDIR)
			outfmt(out2, "%s: not found\n", name);
		else
			outfmt(out2, "%s: %s\n", name, strerror(e));
	}
	entry->kind = CMD_UNKNOWN;
	entry->u.index = 0;
	entry->special = 0;
}

static void try_exec_file(const char *path, char **argv, char **envp)
{
	execve(path, argv, envp);
	if (errno == ENOEXEC) {
		initshellproc();
		setinputfile(path, 0);
		commandname = arg0 = savestr(argv[0]);
		setparam(argv + 1);
		exraise(EXC_SCRIPT);
	}
}

void shellexec(char **argv, char **envp, const char *path, int idx)
{
	char *cmdname;
	int e;

	if (strchr(argv[0], '/') != NULL) {
		try_exec_file(argv[0], argv, envp);
		e = errno;
	} else {
		e = ENOENT;
		while ((cmdname = padvance(&path, argv[0])) != NULL) {
			if (--idx < 0 && pathopt == NULL) {
				try_exec_file(cmdname, argv, envp);
				if (errno != ENOENT && errno != ENOTDIR)
					e = errno;
			}
			stunalloc(cmdname);
		}
	}
	if (e == ENOENT)
		exerrno = 127;
	else if (e == EACCES)
		exerrno = 126;
	else
		exerrno = 2;
	if (e == ENOENT || e == ENOTDIR)
		exerror(EXC_EXECFAIL, "%s: not found", argv[0]);
	exerror(EXC_EXECFAIL, "%s: %s", argv[0], strerror(e));
}

void hashcd(void)
{
	struct cmd_entry **pp, *cmdp;

	for (pp = cmdtable; pp < &cmdtable[CMDTABLESIZE]; pp++) {
		for (cmdp = *pp; cmdp != NULL; cmdp = cmdp->next) {
			if (cmdp->kind == CMD_NORMAL ||
			    (cmdp->kind == CMD_BUILTIN && builtin_path_index >= 0))
				cmdp->rehash = 1;
		}
	}
}

void changepath(const char *newval)
{
	const char *old = pathval(), *new = newval;
	int firstchange = 9999, idx = 0, bltin = -1;

	for (;;) {
		if (*old != *new) {
			firstchange = idx;
			if ((*old == '\0' && *new == ':') || (*old == ':' && *new == '\0'))
				firstchange++;
			old = new; /* ignore later differences */
		}
		if (*new == '\0')
			break;
		if (*new == '%' && bltin < 0 && prefix("builtin", new + 1))
			bltin = idx;
		if (*new == ':')
			idx++;
		new++, old++;
	}
	if (builtin_path_index < 0 && bltin >= 0)
		builtin_path_index = bltin;
	if (builtin_path_index >= 0 && bltin < 0)
		firstchange = 0;
	clearcmdentry(firstchange);
	builtin_path_index = bltin;
}

void clearcmdentry(int firstchange)
{
	struct cmd_entry **tblp, **pp, *cmdp;

	defer_interrupts();
	for (tblp = cmdtable; tblp < &cmdtable[CMDTABLESIZE]; tblp++) {
		pp = tblp;
		while ((cmdp = *pp) != NULL) {
			if ((cmdp->kind == CMD_NORMAL && cmdp->param.index >= firstchange) ||
			    (cmdp->kind == CMD_BUILTIN && builtin_path_index >= firstchange)) {
				*pp = cmdp->next;
				ckfree(cmdp);
			} else {
				pp = &cmdp->next;
			}
		}
	}
	allow_interrupts();
}

void deletefuncs(void)
{
	struct cmd_entry **tblp, **pp, *cmdp;

	defer_interrupts();
	for (tblp = cmdtable; tblp < &cmdtable[CMDTABLESIZE]; tblp++) {
		pp = tblp;
		while ((cmdp = *pp) != NULL) {
			if (cmdp->kind == CMD_FUNCTION) {
				*pp = cmdp->next;
				freefunc(cmdp->param.func);
				ckfree(cmdp);
			} else {
				pp = &cmdp->next;
			}
		}
	}
	allow_interrupts();
}

static void addcmdentry(const char *name, int kind, union cmd_param param)
{
	struct cmd_entry *cmdp;

	defer_interrupts();
	cmdp = lookup_cmd_entry(name, 1);
	set_entry(cmdp, kind, param, cmdp->special);
	allow_interrupts();
}

void defun(const char *name, union node *func)
{
	union cmd_param param;

	defer_interrupts();
	param.func = copyfunc(func);
	addcmdentry(name, CMD_FUNCTION, param);
	allow_interrupts();
}

int unsetfunc(const char *name)
{
	struct cmd_entry *cmdp = lookup_cmd_entry(name, 0);

	if (cmdp != NULL && cmdp->kind == CMD_FUNCTION)
		drop_last_cmd_entry();
	return 0;
}

/* The idx-th candidate of PATH for name (on the stack). */
static char *path_candidate(const char *name, int idx)
{
	const char *path = pathval();
	char *name_path;

	do {
		name_path = padvance(&path, name);
		if (name_path == NULL)
			return savestr(name); /* unreachable for a valid entry */
		if (idx-- > 0)
			stunalloc(name_path);
	} while (idx >= 0);
	return name_path;
}

static void print_cmd_entry(struct cmd_entry *cmdp, int verbose)
{
	char *name;

	switch (cmdp->kind) {
	case CMD_NORMAL:
		name = path_candidate(cmdp->name, cmdp->param.index);
		out1str(name);
		stunalloc(name);
		break;
	case CMD_BUILTIN:
		out1fmt("builtin %s", cmdp->name);
		break;
	case CMD_FUNCTION:
		out1fmt("function %s", cmdp->name);
		if (verbose) {
			defer_interrupts();
			name = commandtext(cmdp->param.func);
			out1c(' ');
			out1str(name);
			ckfree(name);
			allow_interrupts();
		}
		break;
	default:
		error("internal error: cmdtype %d", cmdp->kind);
	}
	if (cmdp->rehash)
		out1c('*');
	out1c('\n');
}

int hashcmd(int argc, char **argv)
{
	struct cmd_entry **pp, *cmdp;
	int c, verbose = 0;
	struct cmd_lookup entry;
	char *name;

	(void)argc;
	(void)argv;
	while ((c = nextopt("rv")) != '\0') {
		if (c == 'r')
			clearcmdentry(0);
		else
			verbose = 1;
	}
	if (*argptr == NULL) {
		for (pp = cmdtable; pp < &cmdtable[CMDTABLESIZE]; pp++)
			for (cmdp = *pp; cmdp != NULL; cmdp = cmdp->next)
				if (cmdp->kind == CMD_NORMAL)
					print_cmd_entry(cmdp, verbose);
		return 0;
	}
	while ((name = *argptr++) != NULL) {
		cmdp = lookup_cmd_entry(name, 0);
		if (cmdp != NULL && (cmdp->kind == CMD_NORMAL ||
		                     (cmdp->kind == CMD_BUILTIN && builtin_path_index >= 0)))
			drop_last_cmd_entry();
		find_command(name, &entry, 1, pathval());
		if (verbose && entry.kind != CMD_UNKNOWN) {
			cmdp = lookup_cmd_entry(name, 0);
			if (cmdp != NULL)
				print_cmd_entry(cmdp, 0);
			else
				outfmt(&errout, "%s: not found\n", name);
			flushall();
		}
	}
	return 0;
}

int typecmd_impl(int argc, char **argv, int mode)
{
	struct cmd_lookup entry;
	struct cmd_entry *cmdp;
	const char *const *pp;
	struct alias_entry *ap;
	int i, err = 0;
	char *name;

	for (i = 1; i < argc; i++) {
		if (mode != 0)
			out1str(argv[i]);
		for (pp = parsekwd; *pp != NULL; pp++)
			if (**pp == *argv[i] && strcmp(*pp, argv[i]) == 0)
				break;
		if (*pp != NULL) {
			if (mode == 0)
				out1fmt("%s\n", argv[i]);
			else
				out1str(" is a shell keyword\n");
			continue;
		}
		if ((ap = lookupalias(argv[i], 1)) != NULL) {
			if (mode == 0)
				out1fmt("alias %s='%s'\n", argv[i], ap->value);
			else
				out1fmt(" is an alias for %s\n", ap->value);
			continue;
		}
		cmdp = strchr(argv[i], '/') == NULL ? lookup_cmd_entry(argv[i], 0) : NULL;
		if (cmdp != NULL) {
			entry.kind = cmdp->kind;
			entry.u = cmdp->param;
		} else {
			find_command(argv[i], &entry, 0, pathval());
		}
		switch (entry.kind) {
		case CMD_NORMAL:
			if (strchr(argv[i], '/') == NULL) {
				name = path_candidate(argv[i], entry.u.index);
				if (mode == 0)
					out1fmt("%s\n", name);
				else
					out1fmt(" is%s %s\n", (cmdp != NULL && mode == 2) ? " a tracked alias for" : "", name);
				stunalloc(name);
			} else if (access(argv[i], X_OK) == 0) {
				if (mode == 0)
					out1fmt("%s\n", argv[i]);
				else
					out1fmt(" is %s\n", argv[i]);
			} else {
				if (mode != 0)
					out1fmt(": %s\n", strerror(errno));
				err |= 127;
			}
			break;
		case CMD_FUNCTION:
			if (mode == 0)
				out1fmt("%s\n", argv[i]);
			else
				out1str(" is a shell function\n");
			break;
		case CMD_BUILTIN:
			if (mode == 0)
				out1fmt("%s\n", argv[i]);
			else
				out1str(" is a shell builtin\n");
			break;
		default:
			if (mode != 0)
				out1str(": not found\n");
			err |= 127;
			break;
		}
	}
	return err;
}

int typecmd(int argc, char **argv)
{
	return typecmd_impl(argc, argv, 2);
}
