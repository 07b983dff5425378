/* The shell's option table. */
#include "options.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "error.h"
#include "memalloc.h"
#include "mystring.h"
#include "input.h"
#include "output.h"
#include "var.h"

struct optent optlist[NOPTS] = {
	{"errexit", 'e', 0},    {"noglob", 'f', 0},     {"ignoreeof", 'I', 0},
	{"interactive", 'i', 0}, {"monitor", 'm', 0},   {"noexec", 'n', 0},
	{"stdin", 's', 0},      {"xtrace", 'x', 0},     {"verbose", 'v', 0},
	{"vi", 'V', 0},         {"emacs", 'E', 0},      {"noclobber", 'C', 0},
	{"allexport", 'a', 0},  {"notify", 'b', 0},     {"nounset", 'u', 0},
	{"privileged", 'p', 0}, {"trapsasync", 'T', 0}, {"physical", 'P', 0},
};

char **argptr;
char *optptr;
char *shoptarg;

int nextopt(const char *optstring)
{
	char *p;
	const char *q;
	char c;

	if ((p = optptr) == NULL || *p == '\0') {
		p = *argptr;
		if (p == NULL || *p != '-' || *++p == '\0')
			return 0;
		argptr++;
		if (p[0] == '-' && p[1] == '\0')
			return 0;
	}
	c = *p++;
	for (q = optstring; *q != c;) {
		if (*q == '\0')
			error("Illegal option -%c", c);
		if (*++q == ':')
			q++;
	}
	if (*++q == ':') {
		if (*p == '\0' && (p = *argptr++) == NULL)
			error("No arg for -%c option", c);
		shoptarg = p;
		p = NULL;
	}
	optptr = p;
	return c;
}

char *minusc;
char *arg0;
struct shell_params shellparam;

/* Gives up the set-user and set-group identities for good; a drop that
 * does not take ends the shell rather than leave it privileged. */
static void drop_privileges(void)
{
	gid_t gid = getgid();
	uid_t uid = getuid();

	if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 || getegid() != gid ||
	    geteuid() != uid) {
		out2str("roleshell: cannot give up privileges\n");
		flushall();
		_exit(2);
	}
}

void procargs(int argc, char **argv)
{
	int i;

	argptr = argv;
	if (argc > 0)
		argptr++;
	for (i = 0; i < NOPTS; i++)
		optlist[i].value = 2;
	pflag = (getuid() != geteuid() || getgid() != getegid()) ? 1 : 0;
	parse_options(1);
	if (*argptr == NULL && minusc == NULL)
		sflag = 1;
	if (iflag == 2 && sflag == 1 && isatty(0) && isatty(1))
		iflag = 1;
	if (mflag == 2)
		mflag = iflag;
	for (i = 0; i < NOPTS; i++) {
		if (optlist[i].value == 2)
			optlist[i].value = 0;
	}
	arg0 = argv[0];
	if (sflag == 0 && minusc == NULL) {
		arg0 = *argptr++;
		commandname = arg0;
		setinputfile(arg0, 0);
	} else if (minusc != NULL && *argptr != NULL) {
		arg0 = *argptr++;
	}
	shellparam.values = argptr;
	shellparam.owned = 0;
	shellparam.restart = 1;
	for (shellparam.count = 0; argptr[shellparam.count]; shellparam.count++)
		;
	set_option_letter('E', 1);
	optschanged();
}

void optschanged(void)
{
	setinteractive(iflag);
	setjobctl(mflag);
}

/* "--" alone, or followed only by blanks, tabs and a comment. */
static int is_double_dash(const char *p)
{
	if (p[0] != '-' || p[1] != '-')
		return 0;
	for (p += 2; *p == ' ' || *p == '\t'; p++)
		;
	return *p == '\0' || *p == '#';
}

void parse_options(int cmdline)
{
	char *p, *q;
	int val, c;

	if (cmdline)
		minusc = NULL;
	while ((p = *argptr) != NULL) {
		argptr++;
		if ((c = *p++) == '-') {
			val = 1;
			if (p[0] == '\0') {
				if (!cmdline) {
					/* "set -": verbose and xtrace off. */
					vflag = xflag = 0;
					return;
				}
				break;
			}
			if (is_double_dash(p - 1)) {
				if (!cmdline && *argptr == NULL)
					setparam(argptr);
				break;
			}
		} else if (c == '+') {
			val = 0;
		} else {
			argptr--;
			return;
		}
		while ((c = *p++) != '\0') {
			if (c == 'c' && cmdline) {
				if ((q = *argptr++) == NULL || minusc != NULL)
					error("Bad -c option");
				minusc = q;
			} else if (c == 'o') {
				set_option_by_name(*argptr, val);
				if (*argptr)
					argptr++;
			} else if (c == 'v') {
				out1fmt("Roleshell (%s)\n", ROLESHELL_VERSION);
				flushout(&output);
				_exit(0);
			} else {
				if (c == 'p' && val == 0 && pflag)
					drop_privileges();
				set_option_letter(c, val);
			}
		}
	}
	if (cmdline && *argptr != NULL && equal(*argptr, "#")) {
		while (argptr[1] != NULL)
			argptr++;
	}
}

void set_option_letter(int flag, int val)
{
	int i;

	for (i = 0; i < NOPTS; i++) {
		if (optlist[i].letter == flag) {
			optlist[i].value = (signed char)val;
			if (val) {
				if (flag == 'V')
					Eflag = 0;
				else if (flag == 'E')
					Vflag = 0;
			}
			return;
		}
	}
	error("Illegal option -%c", flag);
}

void set_option_by_name(const char *name, int val)
{
	int i;

	if (name != NULL) {
		for (i = 0; i < NOPTS; i++) {
			if (equal(name, optlist[i].name)) {
				if (val == 0 && pflag && i == 15)
					drop_privileges();
				set_option_letter(optlist[i].letter, val);
				return;
			}
		}
		error("Illegal option -o %s", name);
	}
	if (val == 1) {
		out1str("Current option settings\n");
		for (i = 0; i < NOPTS; i++)
			out1fmt("%-16s%s\n", optlist[i].name, optlist[i].value ? "on" : "off");
		return;
	}
	for (i = 0; i < NOPTS; i++) {
		if (i == 0)
			out1str("set");
		else if (i == 6 || i == 12)
			out1str("\nset");
		out1fmt(" %co %s", optlist[i].value ? '-' : '+', optlist[i].name);
	}
	out1c('\n');
}

void setparam(char **argv)
{
	char **newparam, **ap;
	int nparam;

	for (nparam = 0; argv[nparam]; nparam++)
		;
	ap = newparam = ckmalloc((nparam + 1) * (int)sizeof *ap);
	while (*argv)
		*ap++ = savestr(*argv++);
	*ap = NULL;
	freeparam(&shellparam);
	shellparam.owned = 1;
	shellparam.count = nparam;
	shellparam.values = newparam;
	shellparam.getopts_next = -1;
}

void freeparam(struct shell_params *param)
{
	char **ap;

	if (param->owned) {
		for (ap = param->values; *ap; ap++)
			ckfree(*ap);
		ckfree(param->values);
	}
}

int setcmd(int argc, char **argv)
{
	if (argc == 1)
		return showvarscmd(argc, argv);
	defer_interrupts();
	parse_options(0);
	optschanged();
	if (*argptr != NULL)
		setparam(argptr);
	allow_interrupts();
	return 0;
}

int shiftcmd(int argc, char **argv)
{
	int n = 1;
	char **ap1, **ap2;

	if (argc > 1)
		n = number(argv[1]);
	if (n > shellparam.count)
		return 1;
	defer_interrupts();
	shellparam.count -= n;
	for (ap1 = shellparam.values; --n >= 0; ap1++) {
		if (shellparam.owned)
			ckfree(*ap1);
	}
	ap2 = shellparam.values;
	while ((*ap2++ = *ap1++) != NULL)
		;
	shellparam.getopts_next = -1;
	allow_interrupts();
	return 0;
}

void getoptsreset(const char *value)
{
	if (number(value) == 1) {
		shellparam.getopts_next = -1;
		shellparam.restart = 1;
	}
}

static int getopts_step(char *optstr, char *optvar, char **first, char ***nextp, char **posp)
{
	char *p, *q;
	char c = '?';
	int done = 0, ind = 0, err = 0;
	char s[10];

	if ((p = *posp) == NULL || *p == '\0') {
		if (*nextp == NULL)
			return 1;
		p = **nextp;
		if (p == NULL || *p != '-' || *++p == '\0') {
		atend:
			ind = (int)(*nextp - first) + 1;
			*nextp = NULL;
			p = NULL;
			done = 1;
			goto out;
		}
		(*nextp)++;
		if (p[0] == '-' && p[1] == '\0')
			goto atend;
	}
	c = *p++;
	for (q = optstr; *q != c;) {
		if (*q == '\0') {
			if (optstr[0] == ':') {
				s[0] = c;
				s[1] = '\0';
				err |= setvarsafe("OPTARG", s, 0);
			} else {
				out1fmt("Illegal option -%c\n", c);
				(void)unsetvar("OPTARG");
			}
			c = '?';
			goto bad;
		}
		if (*++q == ':')
			q++;
	}
	if (*++q == ':') {
		if (*p == '\0' && (p = **nextp) == NULL) {
			if (optstr[0] == ':') {
				s[0] = c;
				s[1] = '\0';
				err |= setvarsafe("OPTARG", s, 0);
				c = ':';
			} else {
				out1fmt("No arg for -%c option\n", c);
				(void)unsetvar("OPTARG");
				c = '?';
			}
			goto bad;
		}
		if (p == **nextp)
			(*nextp)++;
		err |= setvarsafe("OPTARG", p, 0);
		p = NULL;
	} else {
		err |= setvarsafe("OPTARG", "", 0);
	}
	ind = (int)(*nextp - first) + 1;
	goto out;
bad:
	ind = 1;
	*nextp = NULL;
	p = NULL;
out:
	*posp = p;
	fmtstr(s, sizeof s, "%d", ind);
	err |= setvarsafe("OPTIND", s, VF_NOACTION);
	s[0] = c;
	s[1] = '\0';
	err |= setvarsafe(optvar, s, 0);
	if (err) {
		shellparam.getopts_next = -1;
		shellparam.getopts_pos = -1;
		flushall();
		exraise(EXC_ERROR);
	}
	return done;
}

int getoptscmd(int argc, char **argv)
{
	char **optbase;

	if (argc < 3)
		error("usage: getopts optstring var [arg]");
	char **next = NULL;
	char *pos = NULL;
	int nwords, done;

	optbase = argc == 3 ? shellparam.values : &argv[3];
	if (shellparam.restart) {
		shellparam.getopts_next = 0;
		shellparam.getopts_pos = -1;
		shellparam.restart = 0;
	}
	for (nwords = 0; optbase[nwords]; nwords++)
		;
	if (shellparam.getopts_next >= 0) {
		next = optbase + (shellparam.getopts_next <= nwords ? shellparam.getopts_next : nwords);
		if (shellparam.getopts_pos >= 0 && next > optbase &&
		    (size_t)shellparam.getopts_pos <= strlen(next[-1]))
			pos = next[-1] + shellparam.getopts_pos;
	}
	done = getopts_step(argv[1], argv[2], optbase, &next, &pos);
	shellparam.getopts_next = next ? (int)(next - optbase) : -1;
	shellparam.getopts_pos = (pos && next && next > optbase) ? (int)(pos - next[-1]) : -1;
	return done;
}
