/* cd, pwd and read. */
#include "cd.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "exec.h"
#include "memalloc.h"
#include "options.h"
#include "output.h"
#include "show.h"
#include "trap.h"
#include "var.h"

static char *current_dir;
static char *previous_dir;

/* getcwd, or PWD from the environment when it names the same directory. */
static char *system_cwd(char *buf, size_t size)
{
	const char *pwd;
	struct stat a, b;

	if (getcwd(buf, size) != NULL)
		return buf;
	pwd = getenv("PWD");
	if (pwd && *pwd == '/' && stat(".", &a) == 0 && stat(pwd, &b) == 0 && a.st_dev == b.st_dev &&
	    a.st_ino == b.st_ino && strlen(pwd) < size) {
		strcpy(buf, pwd);
		return buf;
	}
	return NULL;
}

static void set_current_dir(const char *name)
{
	hashcd();
	if (previous_dir)
		ckfree(previous_dir);
	previous_dir = current_dir;
	current_dir = savestr(name);
	setvar("PWD", current_dir, VF_EXPORT);
	setvar("OLDPWD", previous_dir, VF_EXPORT);
}

char *getpwd(void)
{
	char buf[1024];

	if (current_dir == NULL && system_cwd(buf, sizeof buf) != NULL)
		current_dir = savestr(buf);
	return current_dir;
}

/* The logical name of dest from current_dir, on the stack. */
static char *compute_logical_dir(const char *dest)
{
	size_t cap = strlen(dest) + (current_dir ? strlen(current_dir) : 0) + 2;
	char *out = stalloc((int)cap), *slash;
	size_t len = 0;
	const char *p = dest, *q;

	if (*dest != '/') {
		len = strlen(current_dir);
		memcpy(out, current_dir, len);
		while (len > 0 && out[len - 1] == '/')
			len--;
	}
	while (*p) {
		while (*p == '/')
			p++;
		if (*p == '\0')
			break;
		for (q = p; *q && *q != '/'; q++)
			;
		if (q - p == 2 && p[0] == '.' && p[1] == '.') {
			out[len] = '\0';
			slash = strrchr(out, '/');
			len = slash ? (size_t)(slash - out) : 0;
		} else if (!(q - p == 1 && p[0] == '.')) {
			out[len++] = '/';
			memcpy(out + len, p, (size_t)(q - p));
			len += (size_t)(q - p);
		}
		p = q;
	}
	if (len == 0)
		out[len++] = '/';
	out[len] = '\0';
	return out;
}

static int chdir_logical(const char *dest)
{
	struct stat st;
	char *prefix, *name;
	const char *p = dest, *q;
	size_t len = 0;
	int r;

	if (current_dir == NULL)
		return -1;
	prefix = stalloc((int)strlen(dest) + 2);
	if (*p == '/')
		prefix[len++] = '/';
	while (*p) {
		while (*p == '/')
			p++;
		if (*p == '\0')
			break;
		for (q = p; *q && *q != '/'; q++)
			;
		if (q - p == 1 && p[0] == '.') {
			p = q;
			continue;
		}
		if (len > 0 && prefix[len - 1] != '/')
			prefix[len++] = '/';
		memcpy(prefix + len, p, (size_t)(q - p));
		len += (size_t)(q - p);
		prefix[len] = '\0';
		if (!(q - p == 2 && p[0] == '.' && p[1] == '.') && lstat(prefix, &st) != 0) {
			stunalloc(prefix);
			return -1;
		}
		p = q;
	}
	defer_interrupts();
	name = compute_logical_dir(dest);
	r = chdir(name);
	if (r == 0)
		set_current_dir(name);
	stunalloc(prefix);
	allow_interrupts();
	return r == 0 ? 0 : -1;
}

static int chdir_physical(const char *dest)
{
	char *buf, *cwd;
	int r = -1;

	defer_interrupts();
	buf = stalloc(1024);
	if (chdir(dest) == 0) {
		/* A directory deeper than the 1024-byte area is still the one we
		 * are in: ask the C library for a name of any length. */
		if (system_cwd(buf, 1024) != NULL) {
			set_current_dir(buf);
			r = 0;
		} else if ((cwd = getcwd(NULL, 0)) != NULL) {
			set_current_dir(cwd);
			free(cwd);
			r = 0;
		}
	}
	stunalloc(buf);
	allow_interrupts();
	return r;
}

int docd(const char *dest, int print, int phys)
{
	sh_trace("docd(\"%s\", %d, %d) called\n", dest, print, phys);
	if (phys || chdir_logical(dest) < 0) {
		if (chdir_physical(dest) < 0)
			return -1;
	}
	if (print && iflag && current_dir)
		out1fmt("%s\n", current_dir);
	return 0;
}

/* -L and -P through the C library's option parser. */
static int dir_options(int argc, char **argv, int *phys)
{
	int ch;

	*phys = Pflag;
	opterr = 0;
	optind = 0;
	while ((ch = getopt(argc, argv, "+LP")) != -1) {
		if (ch == 'L')
			*phys = 0;
		else if (ch == 'P')
			*phys = 1;
		else
			error("unknown option: -%c", optopt);
	}
	return optind;
}

int cdcmd(int argc, char **argv)
{
	const char *dest, *path, *p;
	char *c;
	struct stat st;
	int phys, print = 0, first;

	argv += dir_options(argc, argv, &phys);
	if (argv[0] && argv[1])
		error("too many arguments");
	dest = argv[0];
	if (dest == NULL && (dest = bltinlookup("HOME", 1)) == NULL)
		error("HOME not set");
	if (*dest == '\0')
		dest = ".";
	if (strcmp(dest, "-") == 0) {
		dest = previous_dir ? previous_dir : current_dir;
		if (dest)
			print = 1;
		else
			dest = ".";
	}
	path = *dest == '/' ? NULL : bltinlookup("CDPATH", 1);
	if (path == NULL)
		path = "";
	for (first = 1; (c = padvance(&path, dest)) != NULL; first = 0) {
		(void)first;
		if (stat(c, &st) == 0 && S_ISDIR(st.st_mode)) {
			p = c;
			if (p[0] == '.' && p[1] == '/' && p[2] != '\0')
				p += 2;
			if (!print && strcmp(p, dest) != 0)
				print = 1;
			if (docd(c, print, phys) >= 0)
				return 0;
		}
		stunalloc(c);
	}
	error("can't cd to %s", dest);
}

int pwdcmd(int argc, char **argv)
{
	char buf[1024];
	const char *dir;
	int phys;

	argv += dir_options(argc, argv, &phys);
	if (argv[0])
		error("too many arguments");
	if (!phys && (dir = getpwd()) != NULL) {
		out1fmt("%s\n", dir);
		return 0;
	}
	if (getcwd(buf, sizeof buf) == NULL)
		error(".: %s", strerror(errno));
	out1fmt("%s\n", buf);
	return 0;
}

void sh_cfmakeraw(struct termios *t)
{
	t->c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | INLCR | IGNCR | ICRNL | IXOFF);
	t->c_oflag &= ~(tcflag_t)OPOST;
	t->c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
	t->c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
	t->c_cflag |= CS8;
	t->c_cc[VMIN] = 1;
}

int readcmd(int argc, char **argv)
{
	char **ap, c, *p, *end;
	const char *prompt = NULL, *ifs;
	int backslash = 1, escaped = 0, status = 0, startword = 1, i;
	long timeout = -1;
	struct termios saved, raw;
	int israw = 0;

	(void)argc;
	(void)argv;
	while ((i = nextopt("erp:t:")) != 0) {
		switch (i) {
		case 'p':
			prompt = shoptarg;
			break;
		case 'r':
			backslash = 0;
			break;
		case 't':
			timeout = strtol(shoptarg, &end, 0);
			if (end == shoptarg)
				error("timeout value");
			switch (*end) {
			case '\0':
			case 's':
				break;
			case 'm':
				timeout *= 60;
				break;
			case 'h':
				timeout *= 3600;
				break;
			default:
				error("timeout unit");
			}
			break;
		}
	}
	if (prompt && isatty(0)) {
		out2str(prompt);
		flushall();
	}
	if (*(ap = argptr) == NULL)
		error("arg count");
	if ((ifs = bltinlookup("IFS", 1)) == NULL)
		ifs = "";
	if (timeout >= 0) {
		fd_set fds;
		struct timeval tv;
		int r;

		if (isatty(0) && tcgetattr(0, &saved) == 0) {
			raw = saved;
			sh_cfmakeraw(&raw);
			tcsetattr(0, TCSANOW, &raw);
			israw = 1;
		}
		FD_ZERO(&fds);
		FD_SET(0, &fds);
		tv.tv_sec = timeout;
		tv.tv_usec = 0;
		r = select(1, &fds, NULL, NULL, &tv);
		if (israw)
			tcsetattr(0, TCSANOW, &saved);
		if (r <= 0)
			return 1;
	}
	start_stack_str(p);
	for (;;) {
		if (read(0, &c, 1) != 1) {
			if (errno == EINTR)
				check_hangup();
			status = 1;
			break;
		}
		if (c == '\0')
			continue;
		if (escaped) {
			escaped = 0;
			if (c != '\n')
				stack_putc(c, p);
			continue;
		}
		if (backslash && c == '\\') {
			escaped = 1;
			continue;
		}
		if (c == '\n')
			break;
		if (startword && *ifs == ' ' && strchr(ifs, c)) {
			continue;
		}
		startword = 0;
		if (ap[1] != NULL && strchr(ifs, c)) {
			stack_putc('\0', p);
			setvar(*ap, stack_block(), 0);
			ap++;
			startword = 1;
			start_stack_str(p);
		} else {
			stack_putc(c, p);
		}
	}
	stack_putc('\0', p);
	setvar(*ap, stack_block(), 0);
	while (*++ap != NULL)
		setvar(*ap, "", 0);
	return status;
}
