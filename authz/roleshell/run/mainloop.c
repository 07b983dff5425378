/* Shell start-up, profiles and the command loop. */
#include "mainloop.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alias.h"
#include "cd.h"
#include "error.h"
#include "eval.h"
#include "exec.h"
#include "input.h"
#include "jobs.h"
#include "memalloc.h"
#include "mystring.h"
#include "options.h"
#include "output.h"
#include "parser.h"
#include "redir.h"
#include "show.h"
#include "trap.h"
#include "var.h"

extern char **environ;

int rootpid;
static int mailbox_count;
static time_t mailbox_mtime[10];
static char dot_file_name[1025];

void cmdloop(int top)
{
	union node *n;
	struct stackmark smark;
	int numeof = 0;

	sh_trace("cmdloop(%d) called\n", top);
	setstackmark(&smark);
	for (;;) {
		if (pendingsigs)
			dotrap();
		if (iflag && top) {
			showjobs(1, SHOW_NORMAL);
			chkmail(0);
			checkRoles();
			flushout(&output);
		}
		n = parsecmd(iflag && top);
		if (n == PARSE_EOF) {
			if (!top || numeof >= 50)
				break;
			if (!stoppedjobs()) {
				if (!Iflag)
					break;
				out2str("\nUse \"exit\" to leave shell.\n");
				flushout(out2);
			}
			numeof++;
		} else if (n != NULL && nflag == 0) {
			job_warning = job_warning == 2 ? 1 : 0;
			numeof = 0;
			evaltree(n, 0);
		}
		popstackmark(&smark);
		setstackmark(&smark);
		if (evalskip == SKIP_FILE) {
			evalskip = 0;
			break;
		}
	}
	popstackmark(&smark);
}

static void read_fd(int fd)
{
	setinputfd(fd, 1);
	allow_interrupts();
	cmdloop(0);
	popfile();
}

void read_profile(const char *name)
{
	int fd;

	defer_interrupts();
	if ((fd = open(name, O_RDONLY)) < 0) {
		allow_interrupts();
		return;
	}
	read_fd(fd);
}

void read_home_profile(const char *name)
{
	const char *home = lookupvar("HOME");
	char *path;
	struct stat sb;
	int fd;

	if (home == NULL || *home == '\0')
		return;
	path = stalloc((int)(strlen(home) + strlen(name) + 2));
	strcpy(path, home);
	strcat(path, "/");
	strcat(path, name);
	defer_interrupts();
	fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
	stunalloc(path);
	if (fd < 0) {
		allow_interrupts();
		return;
	}
	if (fstat(fd, &sb) < 0 || !S_ISREG(sb.st_mode) || (sb.st_uid != getuid() && sb.st_uid != 0) ||
	    (sb.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
		close(fd);
		allow_interrupts();
		return;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	read_fd(fd);
}

void readcmdfile(const char *name)
{
	int fd;

	defer_interrupts();
	if ((fd = open(name, O_RDONLY)) < 0)
		error("Can't open %s: %s", name, strerror(errno));
	read_fd(fd);
}

static const char *find_dot_file(const char *basename)
{
	const char *path = pathval();
	char *fullname;
	struct stat statb;

	if (strchr(basename, '/') != NULL)
		return basename;
	while ((fullname = padvance(&path, basename)) != NULL) {
		scopyn(fullname, dot_file_name, sizeof dot_file_name);
		stunalloc(fullname);
		if (stat(dot_file_name, &statb) == 0 && S_ISREG(statb.st_mode))
			return dot_file_name;
	}
	return basename;
}

int dotcmd(int argc, char **argv)
{
	char **sp;
	const char *fullname;

	if (argc < 2)
		error("missing filename");
	exitstatus = 0;
	for (sp = cmdenviron; sp != NULL && *sp != NULL; sp++)
		setvareq(savestr(*sp), VF_FIXEDRECORD | VF_FIXEDTEXT);
	fullname = find_dot_file(argv[1]);
	setinputfile(fullname, 1);
	commandname = fullname;
	cmdloop(0);
	popfile();
	return exitstatus;
}

int exitcmd(int argc, char **argv)
{
	if (stoppedjobs())
		return 0;
	exitstatus = argc > 1 ? number(argv[1]) : oexitstatus;
	exitshell(exitstatus);
}

void chkmail(int silent)
{
	const char *mpath;
	char *p;
	int i;
	struct stackmark smark;
	struct stat statb;

	if (silent)
		mailbox_count = 10;
	if (mailbox_count == 0)
		return;
	setstackmark(&smark);
	mpath = lookupvar("MAILPATH");
	if (mpath == NULL)
		mpath = lookupvar("MAIL");
	for (i = 0; i < mailbox_count; i++) {
		time_t t;

		p = mpath != NULL ? padvance(&mpath, "") : NULL;
		if (p == NULL)
			break;
		if (*p == '\0')
			continue;
		if (p[strlen(p) - 1] == '/')
			p[strlen(p) - 1] = '\0';
		t = stat(p, &statb) < 0 ? 0 : statb.st_mtime;
		if (t > mailbox_mtime[i] && !silent) {
			out2str(pathopt != NULL ? pathopt : "you have mail");
			out2c('\n');
		}
		mailbox_mtime[i] = t;
	}
	mailbox_count = i;
	popstackmark(&smark);
}

void init(void)
{
	char **envp;

	initvar();
	/* The login environment is not trusted: no loader variables, and the
	 * search path is the shell's own until a profile sets one. */
	for (envp = environ; *envp != NULL; envp++) {
		if (strchr(*envp, '=') == NULL || strncmp(*envp, "LD_", 3) == 0 ||
		    strncmp(*envp, "PATH=", 5) == 0)
			continue;
		setvareq(*envp, VF_EXPORT | VF_FIXEDTEXT);
	}
}

void reset(void)
{
	evalskip = 0;
	loopnest = 0;
	funcnest = 0;
	if (exception != EXC_SCRIPT)
		parsenleft = parselleft = 0;
	popallfiles();
	tokpushback = 0;
	checkkwd = 0;
	while (redirections_saved())
		popredir();
}

void initshellproc(void)
{
	int i;

	rmaliases();
	exitstatus = 0;
	deletefuncs();
	popallfiles();
	backgndpid = -1;
	jobctl = 0;
	for (i = 0; i < NOPTS; i++)
		optlist[i].value = 0;
	optschanged();
	clearredir();
	clear_traps();
	for (i = 0; i < TRAP_SLOTS; i++)
		if (sigmode[i] == SM_IGNORE)
			sigmode[i] = SM_HARDIGNORE;
	shprocvar();
}

int roleshell_main(int argc, char **argv)
{
	struct jmploc jmploc;
	struct stackmark smark;
	static volatile int startup_state;
	char *pwd;

	eval_stack_init();
	setlocale(LC_ALL, "");
	startup_state = 0;
	pjrestricted = 1;
	bruloinit();
	if (setjmploc(&jmploc)) {
		int e = exception;

		if (e == EXC_SCRIPT) {
			rootpid = getpid();
			rootshell = 1;
			minusc = NULL;
			startup_state = 3;
		} else if (e == EXC_EXECFAIL) {
			exitstatus = exerrno;
		} else if (e == EXC_ERROR) {
			exitstatus = 2;
		}
		if (e != EXC_SCRIPT && (startup_state == 0 || !iflag || !rootshell))
			exitshell(exitstatus);
		pjrestricted = 1;
		reset();
		if (e == EXC_INTERRUPT) {
			out2c('\n');
			flushout(&errout);
		}
		popstackmark(&smark);
		force_allow_interrupts();
		if (startup_state == 1)
			goto state1;
		if (startup_state == 2)
			goto state2;
		if (startup_state == 3)
			goto state3;
		goto state4;
	}
	handler = &jmploc;
	sh_trace("Shell args:  ");
	trargs(argv);
	rootpid = getpid();
	rootshell = 1;
	pjenvcheck = 0;
	init();
	setstackmark(&smark);
	procargs(argc, argv);
	pwd = getpwd();
	if (pwd == NULL) {
		if (iflag) {
			out2str("sh: cannot determine working directory\n");
			flushout(&errout);
		}
	} else {
		setvar("PWD", pwd, VF_EXPORT);
	}
	setvar("SHELL", ROLESHELL_PATH, VF_EXPORT | VF_READONLY);
	setvar("PJROLE", current_role(), VF_EXPORT);
	pjenvcheck = 1;
	if (argv[0] != NULL && argv[0][0] == '-') {
		startup_state = 1;
		pjrestricted = 0;
		read_profile("/etc/roleshell_profile");
		pjrestricted = 1;
	state1:
		startup_state = 2;
		if (pflag)
			read_profile("/etc/roleshell_suid_profile");
		else
			read_home_profile(".roleshell_profile");
	}
state2:
	startup_state = 3;
	if (!pflag && iflag) {
		pjrestricted = 0;
		read_profile("/etc/roleshellrc");
		pjrestricted = 1;
		read_home_profile(".roleshellrc");
	}
state3:
	startup_state = 4;
	if (minusc != NULL)
		evalstring(minusc);
	if (sflag || minusc == NULL) {
	state4:
		histedit();
		cmdloop(1);
	}
	exitshell(exitstatus);
}
