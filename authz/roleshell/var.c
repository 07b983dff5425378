/* Shell variables and the environment. */
#include "var.h"

#include <ctype.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <getopt.h>
#include <unistd.h>

#include "error.h"
#include "memalloc.h"
#include "mystring.h"
#include "options.h"
#include "output.h"
#include "shenv.h"

#define VTABSIZE 39

struct localrec {
	struct localrec *next;
	struct varrec *vp;
	int flags;
	char *text; /* for a saved option set: a copy of optlist */
};

static struct varrec *varbuckets[VTABSIZE];
struct localrec *localvars;

char **cmdenviron;
int funcnest;
int pjrestricted = 1;
int pjenvcheck;

struct varrec vhistsize, vifs, vmail, vmpath, vpath, vppid, vps2, vps4, voptind, vps1;

static const struct varinit {
	struct varrec *var;
	int flags;
	const char *text;
	void (*action)(const char *);
} varinit[] = {
	{&vhistsize, VF_FIXEDRECORD | VF_FIXEDTEXT | VF_UNSET, "HISTSIZE=", sethistsize},
	{&vifs, VF_FIXEDRECORD | VF_FIXEDTEXT, "IFS= \t\n", NULL},
	{&vmail, VF_FIXEDRECORD | VF_FIXEDTEXT | VF_UNSET, "MAIL=", NULL},
	{&vmpath, VF_FIXEDRECORD | VF_FIXEDTEXT | VF_UNSET, "MAILPATH=", NULL},
	{&vpath, VF_FIXEDRECORD | VF_FIXEDTEXT, "PATH=/usr:/usr/bin", changepath},
	{&vppid, VF_FIXEDRECORD | VF_FIXEDTEXT | VF_UNSET, "PPID=", NULL},
	{&vps2, VF_FIXEDRECORD | VF_FIXEDTEXT, "PS2=> ", NULL},
	{&vps4, VF_FIXEDRECORD | VF_FIXEDTEXT, "PS4=+ ", NULL},
	{&voptind, VF_FIXEDRECORD | VF_FIXEDTEXT, "OPTIND=1", getoptsreset},
	{NULL, 0, NULL, NULL},
};

static struct varrec **varhash(const char *p)
{
	unsigned int h = (unsigned int)(unsigned char)*p << 4;

	while (*p && *p != '=')
		h += (unsigned char)*p++;
	return &varbuckets[h % VTABSIZE];
}

static int varnameeq(const char *p, const char *q)
{
	while (*p == *q++) {
		if (*p++ == '=')
			return 1;
	}
	return *p == '=' && (*--q == '\0' || *q == '=');
}

static struct varrec **findvar(struct varrec **vpp, const char *name)
{
	for (; *vpp; vpp = &(*vpp)->next) {
		if (varnameeq((*vpp)->text, name))
			break;
	}
	return vpp;
}

static int namelen(const char *s)
{
	const char *p = strchr(s, '=');

	return p ? (int)(p - s) : (int)strlen(s);
}

static int is_ctl(unsigned char c)
{
	return c >= 0x81 && c <= 0x88;
}

static int islocalevar(const char *s)
{
	static const char *const cats[] = {"ALL", "COLLATE", "CTYPE", "MONETARY", "NUMERIC", "TIME", NULL};
	int len = namelen(s);
	const char *const *c;

	if (len == 4 && strncmp(s, "LANG", 4) == 0)
		return 1;
	if (strncmp(s, "LC_", 3) != 0)
		return 0;
	for (c = cats; *c; c++) {
		if ((int)strlen(*c) == len - 3 && strncmp(s + 3, *c, (size_t)(len - 3)) == 0)
			return 1;
	}
	return 0;
}

static void update_locale(const char *text, int set)
{
	int len = namelen(text);
	char name[64];

	if (len >= (int)sizeof name)
		return;
	memcpy(name, text, (size_t)len);
	name[len] = '\0';
	if (set)
		sh_setenv(name, text[len] == '=' ? text + len + 1 : "", 1);
	else
		sh_unsetenv(name);
	setlocale(LC_ALL, "");
}

void initvar(void)
{
	char ppid[32];
	const struct varinit *ip;
	struct varrec *vp, **vpp;

	for (ip = varinit; ip->var; ip++) {
		vp = ip->var;
		if ((vp->flags & VF_EXPORT) == 0) {
			vpp = varhash(ip->text);
			if ((vp->flags & VF_FIXEDRECORD) == 0 || *findvar(vpp, ip->text) != vp) {
				vp->next = *vpp;
				*vpp = vp;
			}
			vp->text = (char *)ip->text;
			vp->flags = ip->flags;
			vp->action = ip->action;
		}
	}
	if ((vps1.flags & VF_EXPORT) == 0) {
		vpp = varhash("PS1=");
		if (*findvar(vpp, "PS1=") != &vps1) {
			vps1.next = *vpp;
			*vpp = &vps1;
		}
		vps1.text = (char *)(geteuid() ? "PS1=$ " : "PS1=# ");
		vps1.flags = VF_FIXEDRECORD | VF_FIXEDTEXT;
	}
	if ((vppid.flags & VF_EXPORT) == 0) {
		fmtstr(ppid, sizeof ppid, "%d", (int)getppid());
		setvarsafe("PPID", ppid, 0);
	}
}

int checkpjenv(const char *s)
{
	/* Names whose values steer what the allowed commands load and run.
	 * An entry ending in '_' is a prefix. */
	static const char *const protected[] = {"PATH", "LD_", "NLSPATH", "LOCPATH", "GCONV_PATH", NULL};
	const char *const *pp;
	int len = namelen(s);

	if (!pjrestricted || !pjenvcheck || len == 0 || strncmp(s, "_=", 2) == 0)
		return 1;
	if (strncmp(s, "LC_", 3) == 0 || (len == 4 && strncmp(s, "LANG", 4) == 0) ||
	    (len == 8 && strncmp(s, "LANGUAGE", 8) == 0)) {
		if (strpbrk(s, "/%") != NULL)
			error("%.*s: is set to unsafe value, denied.", len, s);
		return 1;
	}
	for (pp = protected; *pp; pp++) {
		size_t plen = strlen(*pp);

		if ((*pp)[plen - 1] == '_' ? strncmp(s, *pp, plen) == 0
					   : (size_t)len == plen && strncmp(s, *pp, plen) == 0)
			error("%.*s: is read only in roleshell", len, s);
	}
	return 1;
}

/* setvareq on a heap text of our own: a refusal frees it before the error
 * goes on. */
static void setvareq_or_free(char *text, int flags)
{
	struct jmploc jmploc;
	struct jmploc *volatile savehandler = handler;
	char *volatile owned = text;

	if (setjmploc(&jmploc)) {
		handler = savehandler;
		ckfree(owned);
		exraise(exception);
	}
	handler = &jmploc;
	setvareq(text, flags);
	handler = savehandler;
}

void setvar(const char *name, const char *val, int flags)
{
	const char *p;
	size_t len, vallen = 0;
	char *nameeq;
	int isbad = 0;

	p = name;
	if (is_ctl((unsigned char)*p) || !(isalpha((unsigned char)*p) || *p == '_'))
		isbad = 1;
	if (*p)
		p++;
	for (; *p && *p != '='; p++) {
		if (is_ctl((unsigned char)*p) || !(isalnum((unsigned char)*p) || *p == '_'))
			isbad = 1;
	}
	len = (size_t)(p - name);
	if (len == 0 || isbad)
		error("%.*s: bad variable name", (int)len, name);
	if (val == NULL)
		flags |= VF_UNSET;
	else
		vallen = strlen(val);
	if (len + vallen + 2 > 0x7fffffff)
		error("Out of space");
	defer_interrupts();
	nameeq = ckmalloc((int)(len + vallen + 2));
	memcpy(nameeq, name, len);
	nameeq[len] = '=';
	if (val)
		memcpy(nameeq + len + 1, val, vallen);
	nameeq[len + 1 + vallen] = '\0';
	allow_interrupts();
	setvareq_or_free(nameeq, flags);
}

int setvarsafe(const char *name, const char *val, int flags)
{
	struct jmploc jmploc;
	struct jmploc *volatile savehandler = handler;
	volatile int err = 0;

	if (setjmploc(&jmploc)) {
		err = 1;
	} else {
		handler = &jmploc;
		setvar(name, val, flags);
	}
	handler = savehandler;
	if (err) {
		/* The error left deferral raised for a catcher that resumes. */
		suppressint = 0;
		if (intpending)
			onint();
	}
	return err;
}

void setvareq(char *s, int flags)
{
	struct varrec *vp, **vpp;
	int len = namelen(s);

	checkpjenv(s);
	if (aflag)
		flags |= VF_EXPORT;
	vpp = findvar(varhash(s), s);
	vp = *vpp;
	if (vp == NULL) {
		defer_interrupts();
		vp = ckmalloc((int)sizeof *vp);
		vp->flags = flags & ~VF_NOACTION;
		vp->text = s;
		vp->action = NULL;
		vpp = varhash(s);
		vp->next = *vpp;
		*vpp = vp;
	} else {
		if (vp->flags & VF_READONLY)
			error("%.*s: is read only", len, s);
		defer_interrupts();
		if (vp->action && !(flags & VF_NOACTION))
			vp->action(strchr(s, '=') + 1);
		if ((vp->flags & (VF_FIXEDTEXT | VF_STACKTEXT)) == 0)
			ckfree(vp->text);
		vp->flags &= ~(VF_FIXEDTEXT | VF_STACKTEXT | VF_UNSET);
		vp->flags |= flags & ~VF_NOACTION;
		vp->text = s;
		if (vp == &vmpath || (vp == &vmail && (vmpath.flags & VF_UNSET)))
			chkmail(1);
	}
	if ((vp->flags & VF_EXPORT) && islocalevar(s))
		update_locale(s, 1);
	allow_interrupts();
}

void listsetvar(char **list)
{
	if (list == NULL)
		return;
	defer_interrupts();
	for (; *list; list++)
		setvareq_or_free(savestr(*list), 0);
	allow_interrupts();
}

char *lookupvar(const char *name)
{
	struct varrec *v = *findvar(varhash(name), name);

	if (v == NULL || (v->flags & VF_UNSET))
		return NULL;
	return strchr(v->text, '=') + 1;
}

char *bltinlookup(const char *name, int doall)
{
	struct varrec *v;
	char **sp;

	if (cmdenviron) {
		for (sp = cmdenviron; *sp; sp++) {
			if (varnameeq(*sp, name))
				return strchr(*sp, '=') + 1;
		}
	}
	v = *findvar(varhash(name), name);
	if (v == NULL || (v->flags & VF_UNSET) || (!doall && !(v->flags & VF_EXPORT)))
		return NULL;
	return strchr(v->text, '=') + 1;
}

char **environment(int noexec)
{
	struct varrec *vp, **vpp;
	char **env, **ep;
	int nenv = 0;

	for (vpp = varbuckets; vpp < varbuckets + VTABSIZE; vpp++) {
		for (vp = *vpp; vp; vp = vp->next) {
			if (vp->flags & VF_EXPORT)
				nenv++;
		}
	}
	ep = env = stalloc((nenv + 2) * (int)sizeof(char *));
	for (vpp = varbuckets; vpp < varbuckets + VTABSIZE; vpp++) {
		for (vp = *vpp; vp; vp = vp->next) {
			if (vp->flags & VF_EXPORT)
				*ep++ = vp->text;
		}
	}
	if (noexec)
		*ep++ = (char *)NOEXEC_PRELOAD;
	*ep = NULL;
	return env;
}

void shprocvar(void)
{
	struct varrec **vpp, *vp, **prev;

	for (vpp = varbuckets; vpp < varbuckets + VTABSIZE; vpp++) {
		for (prev = vpp; (vp = *prev) != NULL;) {
			if ((vp->flags & VF_EXPORT) == 0) {
				*prev = vp->next;
				if ((vp->flags & VF_FIXEDTEXT) == 0)
					ckfree(vp->text);
				if ((vp->flags & VF_FIXEDRECORD) == 0)
					ckfree(vp);
			} else {
				if (vp->flags & VF_STACKTEXT) {
					vp->text = savestr(vp->text);
					vp->flags &= ~VF_STACKTEXT;
				}
				prev = &vp->next;
			}
		}
	}
	initvar();
}

int unsetvar(const char *s)
{
	struct varrec **vpp, *vp;

	vpp = findvar(varhash(s), s);
	vp = *vpp;
	if (vp == NULL)
		return 0;
	if (vp->flags & VF_READONLY)
		return 1;
	defer_interrupts();
	setvar(s, "", 0);
	if ((vp->flags & VF_EXPORT) && islocalevar(vp->text))
		update_locale(vp->text, 0);
	vp->flags &= ~VF_EXPORT;
	vp->flags |= VF_UNSET;
	if ((vp->flags & VF_FIXEDRECORD) == 0) {
		vpp = findvar(varhash(s), s);
		*vpp = vp->next;
		if ((vp->flags & VF_FIXEDTEXT) == 0)
			ckfree(vp->text);
		ckfree(vp);
	}
	allow_interrupts();
	return 0;
}

void mklocal(char *name)
{
	struct localrec *lvp;
	struct varrec **vpp, *vp;

	/* Refusals first, so that nothing is saved for an assignment that
	 * cannot be made. */
	if (strchr(name, '=') != NULL) {
		checkpjenv(name);
		vp = *findvar(varhash(name), name);
		if (vp != NULL && (vp->flags & VF_READONLY))
			error("%.*s: is read only", namelen(name), name);
	}
	defer_interrupts();
	lvp = ckmalloc((int)sizeof *lvp);
	if (name[0] == '-' && name[1] == '\0') {
		lvp->text = ckmalloc((int)sizeof optlist);
		memcpy(lvp->text, optlist, sizeof optlist);
		lvp->vp = NULL;
		lvp->flags = 0;
	} else {
		vpp = findvar(varhash(name), name);
		vp = *vpp;
		if (vp == NULL) {
			if (strchr(name, '='))
				setvareq_or_free(savestr(name), VF_FIXEDRECORD);
			else
				setvar(name, NULL, VF_FIXEDRECORD);
			vp = *varhash(name);
			lvp->text = NULL;
			lvp->flags = VF_UNSET;
		} else {
			lvp->text = vp->text;
			lvp->flags = vp->flags;
			vp->flags |= VF_FIXEDRECORD | VF_FIXEDTEXT;
			if (strchr(name, '='))
				setvareq_or_free(savestr(name), 0);
		}
		lvp->vp = vp;
	}
	lvp->next = localvars;
	localvars = lvp;
	allow_interrupts();
}

void poplocalvars(void)
{
	struct localrec *lvp;
	struct varrec *vp;

	while ((lvp = localvars) != NULL) {
		localvars = lvp->next;
		vp = lvp->vp;
		if (vp == NULL) {
			memcpy(optlist, lvp->text, sizeof optlist);
			ckfree(lvp->text);
		} else if ((lvp->flags & (VF_UNSET | VF_FIXEDRECORD)) == VF_UNSET) {
			/* The variable did not exist before: it goes. */
			char *name = savestr(vp->text);

			*strchr(name, '=') = '\0';
			vp->flags &= ~VF_READONLY;
			unsetvar(name);
			ckfree(name);
		} else {
			if ((vp->flags & VF_FIXEDTEXT) == 0)
				ckfree(vp->text);
			vp->flags = lvp->flags;
			vp->text = lvp->text;
		}
		ckfree(lvp);
	}
}

static int sort_strcoll(const void *a, const void *b)
{
	return strcoll(*(char *const *)a, *(char *const *)b);
}

/* NAME=value with the value quoted for re-input. */
static void print_assignment(const char *text)
{
	const char *eq = strchr(text, '=');

	out1fmt("%.*s=", (int)(eq - text), text);
	out1qstr(eq + 1);
}

int showvarscmd(int argc, char **argv)
{
	struct varrec **vpp, *vp;
	char **vars;
	int n = 0, i;

	(void)argc;
	(void)argv;
	defer_interrupts();
	for (vpp = varbuckets; vpp < varbuckets + VTABSIZE; vpp++) {
		for (vp = *vpp; vp; vp = vp->next) {
			if (!(vp->flags & VF_UNSET))
				n++;
		}
	}
	vars = ckmalloc((n + 1) * (int)sizeof(char *));
	n = 0;
	for (vpp = varbuckets; vpp < varbuckets + VTABSIZE; vpp++) {
		for (vp = *vpp; vp; vp = vp->next) {
			if (!(vp->flags & VF_UNSET))
				vars[n++] = vp->text;
		}
	}
	qsort(vars, (size_t)n, sizeof(char *), sort_strcoll);
	for (i = 0; i < n; i++) {
		print_assignment(vars[i]);
		out1c('\n');
	}
	ckfree(vars);
	allow_interrupts();
	return 0;
}

int exportcmd(int argc, char **argv)
{
	struct varrec **vpp, *vp;
	const char *cmdname = argv[0];
	int flag = cmdname[0] == 'r' ? VF_READONLY : VF_EXPORT;
	int listing = 0, ch;
	char *name;
	const char *p;

	/* The C library's getopt from the first argument afresh ("+": no
	 * reordering of the operands). */
	opterr = 0;
	optind = 0;
	while ((ch = getopt(argc, argv, "+p")) != -1) {
		if (ch != 'p')
			error("unknown option: -%c", optopt);
		listing = 1;
	}
	argv += optind;
	if (listing && *argv)
		error("-p requires no arguments");
	listsetvar(cmdenviron);
	if (*argv == NULL) {
		for (vpp = varbuckets; vpp < varbuckets + VTABSIZE; vpp++) {
			for (vp = *vpp; vp; vp = vp->next) {
				if (!(vp->flags & flag))
					continue;
				if (listing) {
					out1fmt("%s ", cmdname);
					if (vp->flags & VF_UNSET)
						out1fmt("%.*s", namelen(vp->text), vp->text);
					else
						print_assignment(vp->text);
				} else {
					out1fmt("%.*s", namelen(vp->text), vp->text);
				}
				out1c('\n');
			}
		}
		return 0;
	}
	while ((name = *argv++) != NULL) {
		if ((p = strchr(name, '=')) != NULL) {
			p++;
			setvar(name, p, flag);
			continue;
		}
		vp = *findvar(varhash(name), name);
		if (vp != NULL) {
			defer_interrupts();
			if (flag == VF_EXPORT && !(vp->flags & VF_EXPORT) && !(vp->flags & VF_UNSET) &&
			    islocalevar(vp->text)) {
				vp->flags |= flag;
				update_locale(vp->text, 1);
			}
			vp->flags |= flag;
			allow_interrupts();
		} else {
			setvar(name, NULL, flag);
		}
	}
	return 0;
}

int localcmd(int argc, char **argv)
{
	char *name;

	(void)argc;
	if (!funcnest)
		error("Not in a function");
	argv++;
	while ((name = *argv++) != NULL)
		mklocal(name);
	return 0;
}

int setvarcmd(int argc, char **argv)
{
	if (argc <= 2)
		return unsetcmd(argc, argv);
	if (argc == 3)
		setvar(argv[1], argv[2], 0);
	else
		error("List assignment not implemented");
	return 0;
}

int unsetcmd(int argc, char **argv)
{
	char **ap;
	int i, flg_func = 0, flg_var = 0, ret = 0;

	(void)argc;
	(void)argv;
	while ((i = nextopt("vf")) != 0) {
		if (i == 'f')
			flg_func = 1;
		else
			flg_var = 1;
	}
	if (flg_func == 0 && flg_var == 0)
		flg_var = 1;
	for (ap = argptr; *ap; ap++) {
		if (flg_func)
			ret |= unsetfunc(*ap);
		if (flg_var) {
			checkpjenv(*ap);
			ret |= unsetvar(*ap);
		}
	}
	return ret;
}
