/* Entries of the layers above the language: the trace logger and the line
 * editor.  These defaults drop trace text and give no editor input; the
 * role builtins and the editing layer replace them.  Until the variable
 * table is built, no variable is set. */
#include <stddef.h>

#include "input.h"
#include "show.h"
#include "var.h"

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

__attribute__((weak)) char *lookupvar(const char *name)
{
	(void)name;
	return NULL;
}

__attribute__((weak)) int setvarsafe(const char *name, const char *val, int flags)
{
	(void)name;
	(void)val;
	(void)flags;
	return 0;
}
