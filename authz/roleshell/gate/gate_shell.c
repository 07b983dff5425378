/* The shell's side of the authorization half: the gate the evaluator calls
 * for every external command while the shell is restricted, and the
 * builtins role and brulo.  The decision itself is taken by gate_decide;
 * this side finds the command's path and builds the vector that runs it. */
#include <string.h>
#include <unistd.h>

#include "builtins.h"
#include "mainloop.h"
#include "show.h"
#include "error.h"
#include "eval.h"
#include "exec.h"
#include "gate.h"
#include "memalloc.h"
#include "options.h"
#include "output.h"

void (*gate_decider)(const char *cmdpath, char *const *argv, int argc, struct gate_answer *answer) = gate_decide;

static char *stsave(const char *s)
{
	size_t n = strlen(s) + 1;
	char *p = stalloc((int)n);

	memcpy(p, s, n);
	return p;
}

/* The full name of the program: argv[0] when it holds a '/', else the
 * search-path candidate at the lookup's index, else "". */
static const char *command_path(const char *path, const char *name, int index)
{
	const char *p = path;
	char *candidate;
	int i = index;

	if (strchr(name, '/') != NULL)
		return name;
	while ((candidate = padvance(&p, name)) != NULL) {
		i--;
		if (i < 0 && pathopt == NULL)
			return candidate;
		stunalloc(candidate);
	}
	return "";
}

int check_command(const char *path, union node *cmd, struct cmd_lookup *entry, char ***argv, int *argc,
                  int *noexec)
{
	struct gate_answer answer;
	const char *cmdpath;
	char *program = NULL, *runas = NULL, *opid = NULL, *role = NULL;
	char **old = *argv, **nv;
	int n = *argc, edit = 0, allowed, i, k;

	(void)cmd;
	cmdpath = command_path(path, old[0], entry->kind == CMD_NORMAL ? entry->u.index : 0);
	defer_interrupts();
	gate_decider(cmdpath, old, n, &answer);
	allowed = answer.allowed;
	if (allowed) {
		program = stsave(answer.program);
		runas = stsave(answer.runas);
		opid = stsave(answer.opid);
		role = stsave(answer.role);
		edit = answer.roleedit;
		if (noexec != NULL)
			*noexec = answer.noexec;
	}
	gate_answer_free(&answer);
	allow_interrupts();
	if (!allowed)
		return 0;
	nv = stalloc((int)sizeof(char *) * (n + 8));
	k = 0;
	nv[k++] = program;
	nv[k++] = "-u";
	nv[k++] = runas;
	nv[k++] = "-o";
	nv[k++] = opid;
	nv[k++] = "-R";
	nv[k++] = role;
	for (i = edit ? 1 : 0; i < n; i++)
		nv[k++] = old[i];
	nv[k] = NULL;
	*argv = nv;
	*argc = k;
	return 1;
}

void checkRoles(void)
{
	defer_interrupts();
	gate_check_roles();
	allow_interrupts();
}

void bruloinit(void)
{
	defer_interrupts();
	gate_bruloinit();
	allow_interrupts();
}

void tracelog(const char *text)
{
	defer_interrupts();
	gate_tracelog(text);
	allow_interrupts();
}

int rolecmd(int argc, char **argv)
{
	int c, status;

	(void)argv;
	if (argc <= 1) {
		out1fmt("%s\n", current_role());
		flushout(&output);
		return 0;
	}
	c = nextopt("lh");
	flushout(&output);
	defer_interrupts();
	if (c == 'h')
		gate_role_usage();
	else if (c == 'l')
		gate_list_roles();
	status = c == 'h' || c == 'l' ? 0 : gate_change_role(*argptr);
	allow_interrupts();
	return status;
}

int brulocmd(int argc, char **argv)
{
	static const char text[] = "Invalid command\n";

	(void)argc;
	(void)argv;
	if (write(2, text, sizeof text - 1) < 0)
		return 1;
	return 1;
}
