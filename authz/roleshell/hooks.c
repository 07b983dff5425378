/* Weak defaults of entries whose owners are other layers of the shell: the
 * trace logger and the line editor (the role builtins and the editing
 * layer replace them), and the evaluator, jobs, lookup, traps and mail
 * check until those are linked in.  A strong definition anywhere wins. */
#include <stddef.h>

#include "eval.h"
#include "exec.h"
#include "input.h"
#include "options.h"
#include "show.h"
#include "var.h"

__attribute__((weak)) int exitstatus;
__attribute__((weak)) int oexitstatus;
__attribute__((weak)) int rootpid;
__attribute__((weak)) int backgndpid = -1;

__attribute__((weak)) void evalbackcmd(union node *n, struct backcmd_result *result)
{
	(void)n;
	result->fd = -1;
	result->buffer = NULL;
	result->length = 0;
	result->job = NULL;
	exitstatus = 0;
}

__attribute__((weak)) int waitforjob(struct job *jp)
{
	(void)jp;
	return 0;
}

__attribute__((weak)) void hashcd(void)
{
}

__attribute__((weak)) void changepath(const char *newval)
{
	(void)newval;
}

__attribute__((weak)) void setinteractive(int on)
{
	(void)on;
}

__attribute__((weak)) void setjobctl(int on)
{
	(void)on;
}

__attribute__((weak)) void sethistsize(const char *hs)
{
	(void)hs;
}

__attribute__((weak)) void chkmail(int silent)
{
	(void)silent;
}

__attribute__((weak)) int unsetfunc(const char *name)
{
	(void)name;
	return 0;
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
