/* Weak defaults of entries whose owners are other layers of the shell: the
 * trace logger, the line editor and history, and the authorization rules
 * (role selection, the role check, the gate and the role builtins).  A
 * strong definition linked as an object, or pulled from an archive by
 * another of its symbols, wins.
 *
 * Without the rules layer the gate refuses every command it is asked
 * about: a shell built without its rules must not run programs
 * unchecked. */
#include <stddef.h>

#include "builtins.h"
#include "error.h"
#include "eval.h"
#include "input.h"
#include "mainloop.h"
#include "show.h"
#include "trap.h"
#include "var.h"

__attribute__((weak)) int check_command(const char *path, union node *cmd, struct cmd_lookup *entry,
                                        char ***argv, int *argc, int *noexec)
{
	(void)path;
	(void)cmd;
	(void)entry;
	(void)argv;
	(void)argc;
	(void)noexec;
	return 0;
}

__attribute__((weak)) void bruloinit(void)
{
}

__attribute__((weak)) const char *current_role(void)
{
	return "None";
}

__attribute__((weak)) void checkRoles(void)
{
}

__attribute__((weak)) void histedit(void)
{
}

__attribute__((weak)) int qrv_save_history(void)
{
	return 1;
}

__attribute__((weak)) void sethistsize(const char *hs)
{
	(void)hs;
}

__attribute__((weak)) void tracelog(const char *text)
{
	(void)text;
}

__attribute__((weak)) const char *input_editor_gets(int *count)
{
	*count = 0;
	return NULL;
}

__attribute__((weak)) void input_editor_resize(void)
{
}

__attribute__((weak)) void input_history_enter(const char *line, int append)
{
	(void)line;
	(void)append;
}

/* Builtins of the editing and rules layers. */
static int unavailable(char **argv)
{
	error("%s: not available in this build", argv[0]);
}

__attribute__((weak)) int bindcmd(int argc, char **argv)
{
	(void)argc;
	return unavailable(argv);
}

__attribute__((weak)) int fccmd(int argc, char **argv)
{
	(void)argc;
	return unavailable(argv);
}

__attribute__((weak)) int historycmd(int argc, char **argv)
{
	(void)argc;
	return unavailable(argv);
}

__attribute__((weak)) int qrvhiscmd(int argc, char **argv)
{
	(void)argc;
	return unavailable(argv);
}

__attribute__((weak)) int rcmd(int argc, char **argv)
{
	(void)argc;
	return unavailable(argv);
}

__attribute__((weak)) int brulocmd(int argc, char **argv)
{
	(void)argc;
	return unavailable(argv);
}

__attribute__((weak)) int rolecmd(int argc, char **argv)
{
	(void)argc;
	return unavailable(argv);
}
