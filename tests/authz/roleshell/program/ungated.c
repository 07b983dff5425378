/* roleshell_ungated: the shell with a gate that allows every command, for
 * the tests of the language through the real program. */
#include "eval.h"
#include "mainloop.h"

int check_command(const char *path, union node *cmd, struct cmd_lookup *entry, char ***argv, int *argc,
                  int *noexec)
{
	(void)path;
	(void)cmd;
	(void)entry;
	(void)argv;
	(void)argc;
	(void)noexec;
	return 1;
}

int main(int argc, char **argv)
{
	roleshell_main(argc, argv);
}
