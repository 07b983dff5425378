/* The builtin table: names in lookup order, and the functions by index. */
#include <stddef.h>

#include "alias.h"
#include "arith.h"
#include "builtins.h"
#include "cd.h"
#include "eval.h"
#include "exec.h"
#include "expand.h"
#include "jobs.h"
#include "mainloop.h"
#include "miscbltin.h"
#include "options.h"
#include "testcmd.h"
#include "trap.h"
#include "var.h"

const struct builtin_name builtincmd[] = {
	{"builtin", 0, 0},
	{"alias", 1, 0},
	{"bg", 2, 0},
	{"bind", 3, 0},
	{"break", 4, 1},
	{"continue", 4, 1},
	{"cd", 5, 0},
	{"chdir", 5, 0},
	{"command", 6, 0},
	{".", 7, 1},
	{"echo", 8, 0},
	{"eval", 9, 1},
	{"exit", 10, 1},
	{"exp", 11, 0},
	{"let", 11, 0},
	{"export", 12, 1},
	{"readonly", 12, 1},
	{"false", 13, 0},
	{"fg", 14, 0},
	{"getopts", 15, 0},
	{"hash", 16, 0},
	{"fc", 17, 0},
	{"history", 18, 0},
	{"_qrvhis_", 19, 0},
	{"r", 20, 0},
	{"jobid", 21, 0},
	{"jobs", 22, 0},
	{"local", 23, 0},
	{"pwd", 24, 0},
	{"read", 25, 0},
	{"return", 26, 1},
	{"set", 27, 1},
	{"setvar", 28, 0},
	{"shift", 29, 1},
	{"test", 30, 0},
	{"[", 30, 0},
	{"times", 31, 1},
	{"trap", 32, 1},
	{":", 33, 1},
	{"true", 33, 0},
	{"type", 34, 0},
	{"ulimit", 35, 0},
	{"umask", 36, 0},
	{"unalias", 37, 0},
	{"unset", 38, 1},
	{"wait", 39, 0},
	{"wordexp", 40, 0},
	{"brulo", 41, 0},
	{"role", 42, 0},
	{NULL, 0, 0},
};

builtin_func const builtinfunc[] = {
	bltincmd, aliascmd, bgcmd, bindcmd, breakcmd, cdcmd, commandcmd, dotcmd,
	echocmd, evalcmd, exitcmd, expcmd, exportcmd, falsecmd, fgcmd, getoptscmd,
	hashcmd, fccmd, historycmd, qrvhiscmd, rcmd, jobidcmd, jobscmd, localcmd,
	pwdcmd, readcmd, returncmd, setcmd, setvarcmd, shiftcmd, testcmd, timescmd,
	trapcmd, truecmd, typecmd, ulimitcmd, umaskcmd, unaliascmd, unsetcmd, waitcmd,
	wordexpcmd, brulocmd, rolecmd,
};
