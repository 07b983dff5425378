/* The evaluator and the control builtins. */
#include "eval.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error.h"
#include "exec.h"
#include "expand.h"
#include "input.h"
#include "jobs.h"
#include "mainloop.h"
#include "memalloc.h"
#include "mystring.h"
#include "nodes.h"
#include "options.h"
#include "output.h"
#include "parser.h"
#include "redir.h"
#include "show.h"
#include "trap.h"
#include "var.h"

int exitstatus;
int oexitstatus;
int evalskip;
int skip_count;
int loopnest;
int displayhist;

/* Runaway recursion (a function or eval calling itself) ends with a shell
 * error before the process stack is exhausted. */
static char *stack_base;
static size_t stack_room;

void eval_stack_init(void)
{
	char probe;
	struct rlimit rl;

	stack_base = &probe;
	stack_room = 8u << 20;
	if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < stack_room)
		stack_room = (size_t)rl.rlim_cur;
	/* Room left for the deepest parse, expansion and handler below the
	 * last checked evaluation. */
	stack_room = stack_room >= (4u << 20) ? stack_room - (2u << 20) : stack_room / 2;
}

static void check_stack(void)
{
	char probe;

	if (stack_base == NULL)
		eval_stack_init();
	else if (stack_base > &probe && (size_t)(stack_base - &probe) > stack_room)
		error("Evaluation nested too deeply");
}

static void evalpipe(union node *n);
static void run_loop(union node *n, int flags);
static void run_for(union node *n, int flags);
static void run_case(union node *n, int flags);
static void run_subshell(union node *n, int flags);

void evalstring(char *text)
{
	union node *n;
	struct stackmark smark;

	setstackmark(&smark);
	setinputstring(text, 1);
	while ((n = parsecmd(0)) != PARSE_EOF) {
		evaltree(n, 0);
		popstackmark(&smark);
	}
	popfile();
	popstackmark(&smark);
}

void evaltree(union node *n, int flags)
{
	int kind;

	if (n == NULL) {
		sh_trace("evaltree(NULL) called\n");
		exitstatus = 0;
		goto out;
	}
	check_stack();
	displayhist = 1;
	kind = n->type;
	sh_trace("evaltree(%p: %d) called\n", (void *)n, kind);
	switch (kind) {
	case NODE_SEQ:
		evaltree(n->nbinary.left, flags & ~EVAL_EXIT);
		if (evalskip)
			goto out;
		evaltree(n->nbinary.right, flags);
		break;
	case NODE_ANDIF:
		evaltree(n->nbinary.left, EVAL_TESTED);
		if (evalskip || exitstatus != 0)
			goto out;
		evaltree(n->nbinary.right, flags);
		break;
	case NODE_ORIF:
		evaltree(n->nbinary.left, EVAL_TESTED);
		if (evalskip || exitstatus == 0)
			goto out;
		evaltree(n->nbinary.right, flags);
		break;
	case NODE_REDIRECTED:
		expand_redir_words(n->nredir.redirect);
		redirect(n->nredir.redirect, RD_SAVE);
		evaltree(n->nredir.body, flags);
		popredir();
		break;
	case NODE_SUBSHELL:
	case NODE_BACKGROUND:
		run_subshell(n, flags);
		break;
	case NODE_IF:
		evaltree(n->nif.test, EVAL_TESTED);
		if (evalskip)
			goto out;
		if (exitstatus == 0)
			evaltree(n->nif.then_part, flags);
		else if (n->nif.else_part != NULL)
			evaltree(n->nif.else_part, flags);
		else
			exitstatus = 0;
		break;
	case NODE_WHILE:
	case NODE_UNTIL:
		run_loop(n, flags & ~EVAL_EXIT);
		break;
	case NODE_FOR:
		run_for(n, flags & ~EVAL_EXIT);
		break;
	case NODE_CASE:
		run_case(n, flags);
		break;
	case NODE_FUNCDEF:
		defun(n->narg.text, n->narg.next);
		exitstatus = 0;
		break;
	case NODE_NEGATE:
		evaltree(n->nnot.command, EVAL_TESTED);
		exitstatus = !exitstatus;
		break;
	case NODE_PIPELINE:
		evalpipe(n);
		break;
	case NODE_SIMPLE:
		evalcommand(n, flags, NULL);
		break;
	default:
		out1fmt("Node type = %d\n", kind);
		flushout(out1);
		break;
	}
	if (pendingsigs)
		dotrap();
	if (flags & EVAL_EXIT)
		exitshell(exitstatus);
	if (eflag && exitstatus != 0 && !(flags & EVAL_TESTED) &&
	    (kind == NODE_SIMPLE || kind == NODE_PIPELINE || kind == NODE_SUBSHELL))
		exitshell(exitstatus);
	return;
out:
	if (pendingsigs)
		dotrap();
	if (flags & EVAL_EXIT)
		exitshell(exitstatus);
}

/* 1 to go round again, 0 to leave the loop. */
static int loop_skip(void)
{
	if (evalskip == SKIP_CONTINUE && --skip_count <= 0) {
		evalskip = 0;
		return 1;
	}
	if (evalskip == SKIP_BREAK && --skip_count <= 0)
		evalskip = 0;
	return 0;
}

static void run_loop(union node *n, int flags)
{
	int status = 0;

	loopnest++;
	for (;;) {
		evaltree(n->nbinary.left, EVAL_TESTED);
		if (evalskip) {
			if (loop_skip())
				continue;
			break;
		}
		if (n->type == NODE_WHILE ? exitstatus != 0 : exitstatus == 0)
			break;
		evaltree(n->nbinary.right, flags);
		status = exitstatus;
		if (evalskip) {
			if (loop_skip())
				continue;
			break;
		}
	}
	loopnest--;
	exitstatus = status;
}

static void run_for(union node *n, int flags)
{
	struct arg_list arglist;
	struct arg_cell *sp;
	union node *argp;
	struct stackmark smark;

	setstackmark(&smark);
	arglist.lastp = &arglist.list;
	for (argp = n->nfor.args; argp != NULL; argp = argp->narg.next) {
		oexitstatus = exitstatus;
		expandarg(argp, &arglist, EXPAND_FULL | EXPAND_TILDE);
		if (evalskip)
			goto out;
	}
	*arglist.lastp = NULL;
	exitstatus = 0;
	loopnest++;
	for (sp = arglist.list; sp != NULL; sp = sp->next) {
		setvar(n->nfor.var, sp->text, 0);
		evaltree(n->nfor.body, flags);
		if (evalskip) {
			if (loop_skip())
				continue;
			break;
		}
	}
	loopnest--;
out:
	popstackmark(&smark);
}

static void run_case(union node *n, int flags)
{
	union node *cp, *patp;
	struct arg_list arglist;
	struct stackmark smark;

	setstackmark(&smark);
	arglist.lastp = &arglist.list;
	oexitstatus = exitstatus;
	exitstatus = 0;
	expandarg(n->ncase.subject, &arglist, EXPAND_TILDE);
	*arglist.lastp = NULL;
	for (cp = n->ncase.items; cp != NULL && evalskip == 0; cp = cp->nclist.next) {
		for (patp = cp->nclist.patterns; patp != NULL; patp = patp->narg.next) {
			if (casematch(patp, arglist.list != NULL ? arglist.list->text : "")) {
				if (evalskip == 0)
					evaltree(cp->nclist.body, flags);
				goto out;
			}
		}
	}
out:
	popstackmark(&smark);
}

static void run_subshell(union node *n, int flags)
{
	struct job *jp;
	int background = n->type == NODE_BACKGROUND;

	expand_redir_words(n->nredir.redirect);
	jp = makejob(n, 1);
	if (forkshell(jp, n, background ? FM_BACKGROUND : FM_FOREGROUND) == 0) {
		if (background)
			flags &= ~EVAL_TESTED;
		redirect(n->nredir.redirect, 0);
		evaltree(n->nredir.body, flags | EVAL_EXIT);
	}
	if (!background) {
		defer_interrupts();
		exitstatus = waitforjob(jp, NULL);
		allow_interrupts();
	}
}

void expand_redir_words(union node *redir)
{
	union node *n;
	struct arg_list fn;

	for (n = redir; n != NULL; n = n->nfile.next) {
		oexitstatus = exitstatus;
		fn.lastp = &fn.list;
		switch (n->type) {
		case NODE_REDIR_OUT:
		case NODE_REDIR_IN:
		case NODE_REDIR_INOUT:
		case NODE_REDIR_APPEND:
		case NODE_REDIR_CLOBBER:
			expandarg(n->nfile.target, &fn, EXPAND_TILDE | EXPAND_REDIR);
			*fn.lastp = NULL;
			n->nfile.expanded_name = fn.list != NULL ? fn.list->text : (char *)"";
			break;
		case NODE_REDIR_DUPOUT:
		case NODE_REDIR_DUPIN:
			if (n->ndup.dup_word != NULL) {
				expandarg(n->ndup.dup_word, &fn, EXPAND_FULL | EXPAND_TILDE);
				*fn.lastp = NULL;
				fixredir(n, fn.list != NULL ? fn.list->text : "", 1);
			}
			break;
		}
	}
}

static void hash_ahead(union node *n)
{
	struct cmd_lookup entry;

	if (n->type == NODE_SIMPLE && n->ncmd.args != NULL && goodname(n->ncmd.args->narg.text))
		find_command(n->ncmd.args->narg.text, &entry, 0, pathval());
}

static void evalpipe(union node *n)
{
	struct job *jp;
	struct node_list_cell *lp;
	int pipelen = 0, prevfd = -1, pip[2];

	sh_trace("evalpipe(%p) called\n", (void *)n);
	for (lp = n->npipe.commands; lp != NULL; lp = lp->next)
		pipelen++;
	defer_interrupts();
	jp = makejob(n, pipelen);
	for (lp = n->npipe.commands; lp != NULL; lp = lp->next) {
		hash_ahead(lp->node);
		pip[0] = -1;
		pip[1] = -1;
		if (lp->next != NULL && pipe(pip) < 0) {
			int e = errno;

			if (prevfd >= 0)
				close(prevfd);
			error("Pipe call failed: %s", strerror(e));
		}
		if (forkshell(jp, lp->node, n->npipe.background ? FM_BACKGROUND : FM_FOREGROUND) == 0) {
			force_allow_interrupts();
			if (prevfd > 0) {
				dup2(prevfd, 0);
				close(prevfd);
			}
			if (pip[1] >= 0) {
				if (!(prevfd >= 0 && pip[0] == 0))
					close(pip[0]);
				if (pip[1] != 1) {
					dup2(pip[1], 1);
					close(pip[1]);
				}
			}
			evaltree(lp->node, EVAL_EXIT);
		}
		if (prevfd >= 0)
			close(prevfd);
		prevfd = pip[0];
		if (pip[1] >= 0)
			close(pip[1]);
	}
	allow_interrupts();
	if (!n->npipe.background) {
		defer_interrupts();
		exitstatus = waitforjob(jp, NULL);
		sh_trace("evalpipe:  job done exit status %d\n", exitstatus);
		allow_interrupts();
	}
}

void evalbackcmd(union node *n, struct backcmd_result *result)
{
	int pip[2];
	struct job *jp;
	struct stackmark smark;

	setstackmark(&smark);
	result->fd = -1;
	result->buffer = NULL;
	result->length = 0;
	result->job = NULL;
	if (n == NULL) {
		exitstatus = 0;
	} else if (n->type == NODE_SIMPLE) {
		exitstatus = oexitstatus;
		evalcommand(n, EVAL_BACKCMD, result);
	} else {
		exitstatus = 0;
		if (pipe(pip) < 0)
			error("Pipe call failed: %s", strerror(errno));
		jp = makejob(n, 1);
		if (forkshell(jp, n, FM_NOJOB) == 0) {
			force_allow_interrupts();
			close(pip[0]);
			if (pip[1] != 1) {
				dup2(pip[1], 1);
				close(pip[1]);
			}
			evaltree(n, EVAL_EXIT);
		}
		close(pip[1]);
		result->fd = pip[0];
		result->job = jp;
	}
	popstackmark(&smark);
	sh_trace("evalbackcmd done: fd=%d buf=%p nleft=%d jp=%p\n", result->fd, (void *)result->buffer,
		 result->length, (void *)result->job);
}

/* NAME=... with no control byte before the '='. */
static int is_assignment(const char *p)
{
	unsigned char c = (unsigned char)*p;

	if ((c >= 0x81 && c <= 0x88) || !(isalpha(c) || c == '_'))
		return 0;
	for (p++; *p != '='; p++) {
		c = (unsigned char)*p;
		if ((c >= 0x81 && c <= 0x88) || !(isalnum(c) || c == '_'))
			return 0;
	}
	return 1;
}

/* `command [-p] [--] prog args` in the restricted shell is looked up,
 * checked and run as `prog args` (functions skipped, as the builtin does);
 * 0 leaves the builtin itself to run: -v and -V only describe, and a bad
 * option or a missing operand start nothing. */
static int command_operand(char ***argvp, int *argcp, const char **pathp, struct cmd_lookup *entry)
{
	char **argv = *argvp;
	const char *path = *pathp, *p, *name;
	char *fullname;
	struct stat statb;
	int i = 1, idx = -1, special;

	for (; i < *argcp && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
		if (strcmp(argv[i], "--") == 0) {
			i++;
			break;
		}
		for (p = argv[i] + 1; *p; p++) {
			if (*p != 'p')
				return 0;
			path = default_search_path;
		}
	}
	if (i >= *argcp)
		return 0;
	name = argv[i];
	*argvp = argv + i;
	*argcp -= i;
	*pathp = path;
	entry->special = 0;
	if ((entry->u.index = find_builtin(name, &special)) >= 0) {
		entry->kind = CMD_BUILTIN;
		entry->special = special;
		return 1;
	}
	entry->kind = CMD_NORMAL;
	entry->u.index = 0;
	if (strchr(name, '/') != NULL)
		return 1;
	while ((fullname = padvance(&path, name)) != NULL) {
		stunalloc(fullname);
		idx++;
		if (pathopt != NULL)
			continue;
		if (stat(fullname, &statb) == 0 && S_ISREG(statb.st_mode)) {
			entry->u.index = idx;
			return 1;
		}
	}
	entry->kind = CMD_UNKNOWN;
	return 1;
}

static void refuse_message(char **argv, int argc)
{
	out2str(argv[0]);
	if (argc > 1) {
		out2c(' ');
		out2str(argv[1]);
	}
	if (argc > 2) {
		out2c(' ');
		out2str(argv[2]);
	}
	if (argc > 3)
		out2str(" ...");
	out2str(" : command not allowed\n");
}

static void run_function(union node *func, char **argv, int argc, struct arg_list *varlist,
                         union node *redir, int flags)
{
	struct shell_params saveparam;
	struct localrec *volatile savelocalvars;
	struct jmploc *volatile savehandler;
	struct jmploc jmploc;
	struct arg_cell *sp;

	sh_trace("Shell function:  ");
	trargs(argv);
	redirect(redir, RD_SAVE);
	saveparam = shellparam;
	shellparam.owned = 0;
	shellparam.count = argc - 1;
	shellparam.values = argv + 1;
	shellparam.restart = 1;
	shellparam.getopts_next = -1;
	shellparam.getopts_pos = -1;
	defer_interrupts();
	savelocalvars = localvars;
	localvars = NULL;
	allow_interrupts();
	savehandler = handler;
	if (setjmploc(&jmploc)) {
		if (exception == EXC_SCRIPT) {
			freeparam(&saveparam);
		} else {
			freeparam(&shellparam);
			shellparam = saveparam;
		}
		poplocalvars();
		localvars = savelocalvars;
		handler = savehandler;
		exraise(exception);
	}
	handler = &jmploc;
	for (sp = varlist->list; sp != NULL; sp = sp->next)
		mklocal(sp->text);
	funcnest++;
	evaltree(func, flags & EVAL_TESTED);
	funcnest--;
	defer_interrupts();
	poplocalvars();
	localvars = savelocalvars;
	freeparam(&shellparam);
	shellparam = saveparam;
	handler = savehandler;
	allow_interrupts();
	popredir();
	if (evalskip == SKIP_FUNCTION) {
		evalskip = 0;
		skip_count = 0;
	}
	if (flags & EVAL_EXIT)
		exitshell(exitstatus);
}

static void run_builtin(int fn, int special, char **argv, int argc, char **envlist,
                        union node *redir, int flags, struct backcmd_result *result)
{
	struct jmploc jmploc;
	struct jmploc *volatile savehandler = handler;
	const char *volatile savecmdname = commandname;
	volatile int mode = RD_SAVE;
	int e;

	sh_trace("builtin command:  ");
	trargs(argv);
	if (flags == EVAL_BACKCMD) {
		mode |= RD_TOMEMORY;
		memout.nextc = memout.buf = NULL;
		memout.nleft = 0;
		memout.bufsize = 64;
	}
	cmdenviron = envlist;
	e = -1;
	if (setjmploc(&jmploc) == 0) {
		handler = &jmploc;
		redirect(redir, mode);
		if (special)
			listsetvar(envlist);
		commandname = argv[0];
		argptr = argv + 1;
		optptr = NULL;
		exitstatus = builtinfunc[fn](argc, argv);
		flushall();
	} else {
		e = exception;
		exitstatus = e == EXC_INTERRUPT ? 130 : 2;
	}
	cmdenviron = NULL;
	out1 = &output;
	out2 = &errout;
	freestdout();
	if (e != EXC_SCRIPT) {
		commandname = savecmdname;
		if (flags & EVAL_EXIT)
			exitshell(exitstatus);
	}
	handler = savehandler;
	if (e != -1) {
		if (!((e == EXC_ERROR || e == EXC_EXECFAIL) && !special)) {
			if (flags == EVAL_BACKCMD && memout.buf != NULL) {
				ckfree(memout.buf);
				memout.buf = memout.nextc = NULL;
			}
			exraise(e);
		}
		force_allow_interrupts();
	}
	popredir();
	if (flags == EVAL_BACKCMD && result != NULL) {
		result->buffer = memout.buf;
		result->length = memout.buf != NULL ? (int)(memout.nextc - memout.buf) : 0;
		memout.buf = memout.nextc = NULL;
		memout.nleft = 0;
	}
}

void evalcommand(union node *cmd, int flags, struct backcmd_result *result)
{
	struct stackmark smark;
	union node *argp;
	struct arg_list arglist, varlist;
	struct arg_cell *sp;
	char **argv, **envp, **ap;
	int argc, noexec = 0, pathcleared = 0, mode, pip[2] = {-1, -1}, rawstatus;
	const char *path, *lastarg = NULL;
	struct cmd_lookup entry;
	struct job *jp;

	sh_trace("evalcommand(%p, %d) called\n", (void *)cmd, flags);
	setstackmark(&smark);
	oexitstatus = exitstatus;
	exitstatus = 0;
	arglist.lastp = &arglist.list;
	varlist.lastp = &varlist.list;
	for (argp = cmd->ncmd.args; argp != NULL; argp = argp->narg.next) {
		if (arglist.lastp == &arglist.list && is_assignment(argp->narg.text)) {
			expandarg(argp, &varlist, EXPAND_ASSIGN_TILDE);
			continue;
		}
		expandarg(argp, &arglist, EXPAND_FULL | EXPAND_TILDE);
	}
	*arglist.lastp = NULL;
	*varlist.lastp = NULL;
	expand_redir_words(cmd->ncmd.redirect);
	argc = 0;
	for (sp = arglist.list; sp != NULL; sp = sp->next)
		argc++;
	argv = stalloc((int)sizeof(char *) * (argc + 1));
	ap = argv;
	for (sp = arglist.list; sp != NULL; sp = sp->next) {
		sh_trace("evalcommand arg: %s\n", sp->text);
		*ap++ = sp->text;
	}
	*ap = NULL;
	{
		int nenv = 0;

		for (sp = varlist.list; sp != NULL; sp = sp->next)
			nenv++;
		envp = stalloc((int)sizeof(char *) * (nenv + 1));
		ap = envp;
		for (sp = varlist.list; sp != NULL; sp = sp->next)
			*ap++ = sp->text;
		*ap = NULL;
	}
	if (iflag && funcnest == 0 && argc > 0)
		lastarg = argv[argc - 1];
	if (xflag) {
		const char *sep = "";

		outstr(ps4val(), &errout);
		for (ap = envp; *ap != NULL; ap++) {
			outstr(sep, &errout);
			outstr(*ap, &errout);
			sep = " ";
		}
		for (ap = argv; *ap != NULL; ap++) {
			outstr(sep, &errout);
			outstr(*ap, &errout);
			sep = " ";
		}
		outc('\n', &errout);
		flushout(&errout);
	}

	if (argc == 0) {
		entry.kind = CMD_BUILTIN;
		entry.u.index = BLTIN_BUILTIN;
		entry.special = 1;
		path = pathval();
	} else {
		path = pathval();
		for (ap = envp; *ap != NULL; ap++) {
			if (strncmp(*ap, "PATH=", 5) == 0) {
				path = *ap + 5;
				clearcmdentry(0);
				pathcleared = 1;
			}
		}
		find_command(argv[0], &entry, 1, path);
		if (entry.kind == CMD_UNKNOWN) {
			exitstatus = 127;
			flushout(&errout);
			goto early_out;
		}
		while (entry.kind == CMD_BUILTIN && entry.u.index == BLTIN_BUILTIN) {
			if (argc <= 1)
				break;
			argv++;
			argc--;
			entry.u.index = find_builtin(argv[0], &entry.special);
			if (entry.u.index < 0) {
				outfmt(&errout, "%s: not found\n", argv[0]);
				exitstatus = 127;
				flushout(&errout);
				goto early_out;
			}
		}
	}

	while (pjrestricted && entry.kind == CMD_BUILTIN && entry.u.index == BLTIN_COMMAND &&
	       command_operand(&argv, &argc, &path, &entry)) {
		if (entry.kind == CMD_UNKNOWN) {
			outfmt(&errout, "%s: not found\n", argv[0]);
			exitstatus = 127;
			flushout(&errout);
			goto early_out;
		}
	}

	if (entry.kind == CMD_NORMAL && pjrestricted) {
		if (!check_command(path, cmd, &entry, &argv, &argc, &noexec)) {
			refuse_message(argv, argc);
			exitstatus = 127;
			flushout(&errout);
			goto early_out;
		}
	}

	if (cmd->ncmd.background ||
	    (entry.kind == CMD_NORMAL && (!(flags & EVAL_EXIT) || Tflag)) ||
	    ((flags & EVAL_BACKCMD) &&
	     (entry.kind != CMD_BUILTIN || entry.u.index == BLTIN_CD || entry.u.index == BLTIN_DOT ||
	      entry.u.index == BLTIN_EVAL)) ||
	    (entry.kind == CMD_BUILTIN && entry.u.index == BLTIN_COMMAND)) {
		jp = makejob(cmd, 1);
		mode = cmd->ncmd.background ? FM_BACKGROUND : FM_FOREGROUND;
		if (flags & EVAL_BACKCMD) {
			mode = FM_NOJOB;
			if (pipe(pip) < 0)
				error("Pipe call failed: %s", strerror(errno));
		}
		if (forkshell(jp, cmd, mode) != 0) {
			if (mode == FM_FOREGROUND) {
				defer_interrupts();
				exitstatus = waitforjob(jp, &rawstatus);
				allow_interrupts();
				if (iflag && loopnest > 0 && (rawstatus & 0xff) > 0 && (rawstatus & 0xff00) == 0) {
					evalskip = SKIP_BREAK;
					skip_count = loopnest;
				}
			} else if (mode == FM_NOJOB) {
				if (pip[0] >= 0 && pip[1] >= 0) {
					result->fd = pip[0];
					result->job = jp;
					close(pip[1]);
				}
			}
			goto out;
		}
		if (flags & EVAL_BACKCMD) {
			force_allow_interrupts();
			close(pip[0]);
			if (pip[1] != 1) {
				dup2(pip[1], 1);
				close(pip[1]);
			}
		}
		flags |= EVAL_EXIT;
	}

	switch (entry.kind) {
	case CMD_FUNCTION:
		run_function(entry.u.func, argv, argc, &varlist, cmd->ncmd.redirect, flags);
		break;
	case CMD_BUILTIN:
		run_builtin(entry.u.index, entry.special, argv, argc, envp, cmd->ncmd.redirect, flags,
			    result);
		break;
	default:
		sh_trace("normal command:  ");
		trargs(argv);
		clearredir();
		redirect(cmd->ncmd.redirect, 0);
		for (ap = envp; *ap != NULL; ap++)
			setvareq(*ap, VF_EXPORT | VF_STACKTEXT);
		shellexec(argv, environment(noexec), pathval(), entry.u.index);
	}
out:
	if (lastarg != NULL)
		setvar("_", lastarg, 0);
early_out:
	if (pathcleared)
		clearcmdentry(0);
	popstackmark(&smark);
}

int evalcmd(int argc, char **argv)
{
	char *p, *concat;
	char **ap;

	if (argc > 1) {
		p = argv[1];
		if (argc > 2) {
			start_stack_str(concat);
			for (ap = argv + 1;;) {
				while (*p)
					stack_putc(*p++, concat);
				if ((p = *++ap) == NULL)
					break;
				stack_putc(' ', concat);
			}
			stack_putc('\0', concat);
			p = grab_stack_str(concat);
		}
		evalstring(p);
	}
	return exitstatus;
}

int bltincmd(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	return exitstatus;
}

int breakcmd(int argc, char **argv)
{
	int n = argc > 1 ? number(argv[1]) : 1;

	if (n > loopnest)
		n = loopnest;
	if (n > 0) {
		evalskip = argv[0][0] == 'c' ? SKIP_CONTINUE : SKIP_BREAK;
		skip_count = n;
	}
	return 0;
}

int returncmd(int argc, char **argv)
{
	int ret = argc > 1 ? number(argv[1]) : oexitstatus;

	evalskip = funcnest > 0 ? SKIP_FUNCTION : SKIP_FILE;
	skip_count = 1;
	return ret;
}

int truecmd(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	return 0;
}

int falsecmd(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	return 1;
}

static void print_time(const struct timeval *tv, const char *end)
{
	long min = (long)tv->tv_sec / 60;
	double sec = (double)(tv->tv_sec % 60) + (double)tv->tv_usec / 1e6;

	out1fmt("%ldm%.3fs%s", min, sec, end);
}

int timescmd(int argc, char **argv)
{
	struct rusage self, children;

	(void)argc;
	(void)argv;
	if (getrusage(RUSAGE_SELF, &self) < 0 || getrusage(RUSAGE_CHILDREN, &children) < 0)
		return 1;
	print_time(&self.ru_utime, " ");
	print_time(&self.ru_stime, "\n");
	print_time(&children.ru_utime, " ");
	print_time(&children.ru_stime, "\n");
	return 0;
}

int commandcmd(int argc, char **argv)
{
	const char *path;
	char **ap;
	int c, verify = 0;
	struct jmploc jmploc;

	for (ap = cmdenviron; ap != NULL && *ap != NULL; ap++)
		setvareq(*ap, VF_EXPORT | VF_STACKTEXT);
	path = pathval();
	optind = 0;
	opterr = 0;
	while ((c = getopt(argc, argv, "+pvV")) != -1) {
		switch (c) {
		case 'p':
			path = default_search_path;
			break;
		case 'v':
			verify = 1;
			break;
		case 'V':
			verify = 2;
			break;
		default:
			error("unknown option: -%c", optopt);
		}
	}
	if (verify) {
		if (argc - optind != 1)
			error("wrong number of arguments");
		return typecmd_impl(2, argv + optind - 1, verify - 1);
	}
	if (optind >= argc) {
		flushall();
		_exit(0);
	}
	if (setjmploc(&jmploc)) {
		if (exception == EXC_EXECFAIL) {
			flushall();
			_exit(exerrno);
		}
		exraise(exception);
	}
	handler = &jmploc;
	shellexec(argv + optind, environment(0), path, 0);
}
