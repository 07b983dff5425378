/* Word expansion: tilde, parameters, command substitution and arithmetic
 * in one pass over the word, then field splitting over the regions the
 * expansions produced, pathname expansion and quote removal. */
#include <ctype.h>
#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <errno.h>
#include <unistd.h>

#include "arith.h"
#include "error.h"
#include "eval.h"
#include "jobs.h"
#include "expand.h"
#include "memalloc.h"
#include "nodes.h"
#include "options.h"
#include "output.h"
#include "show.h"
#include "syntax.h"
#include "var.h"

struct ifs_region {
	struct ifs_region *next;
	int begoff;
	int endoff;
	int nulonly;
};

static char *expdest;
static struct node_list_cell *argbackq;
static struct ifs_region ifsfirst;
static struct ifs_region *ifslastp;
static struct arg_list exparg;

#define PUT(c) stack_putc((c), expdest)
#define OFFSET() ((int)(expdest - stack_block()))

static void expand_text(const char *p, int flag);

static int keeps_marks(int flag)
{
	return flag & (EXPAND_FULL | EXPAND_REDIR | EXPAND_CASE);
}

/* Inserts a value; with escape marks kept, each byte of class SC_CTL in
 * the table gets a CTLLIT. */
static void put_value(const char *p, size_t len, const char *syntax, int marks)
{
	size_t i;

	for (i = 0; i < len; i++) {
		if (marks && syntax[(signed char)p[i] + SYNBASE] == SC_CTL)
			PUT(CTLLIT);
		PUT(p[i]);
	}
}

static void recordregion(int start, int end, int nulonly)
{
	struct ifs_region *r;

	if (ifslastp == NULL) {
		r = &ifsfirst;
	} else {
		defer_interrupts();
		r = ckmalloc((int)sizeof *r);
		allow_interrupts();
		ifslastp->next = r;
	}
	r->next = NULL;
	r->begoff = start;
	r->endoff = end;
	r->nulonly = nulonly;
	ifslastp = r;
}

static void ifsfree(void)
{
	struct ifs_region *r = ifsfirst.next, *n;

	defer_interrupts();
	while (r) {
		n = r->next;
		ckfree(r);
		r = n;
	}
	ifsfirst.next = NULL;
	ifslastp = NULL;
	allow_interrupts();
}

/* Drops the regions from offset start on. */
static void removerecordregions(int start)
{
	struct ifs_region *r, *keep = NULL;

	if (ifslastp == NULL)
		return;
	if (ifsfirst.begoff >= start) {
		ifsfree();
		return;
	}
	for (r = &ifsfirst; r && r->begoff < start; r = r->next)
		keep = r;
	if (keep->endoff > start)
		keep->endoff = start;
	r = keep->next;
	keep->next = NULL;
	ifslastp = keep;
	defer_interrupts();
	while (r) {
		struct ifs_region *n = r->next;

		ckfree(r);
		r = n;
	}
	allow_interrupts();
}

static const char *expand_tilde(const char *startp, int flag)
{
	const char *p = startp + 1, *home = NULL;
	char *name;
	size_t len;
	struct passwd *pw;

	for (; *p; p++) {
		if (*p == CTLLIT || *p == CTLQMARK)
			return startp;
		if (*p == '/' || (*p == ':' && (flag & EXPAND_ASSIGN_TILDE)))
			break;
	}
	len = (size_t)(p - (startp + 1));
	if (len == 0) {
		home = lookupvar("HOME");
	} else {
		/* Not on the stack: the word grows there.  No user name is this
		 * long; a longer one stays as written. */
		char namebuf[256];

		if (len >= sizeof namebuf)
			return startp;
		name = namebuf;
		memcpy(name, startp + 1, len);
		name[len] = '\0';
		pw = getpwnam(name);
		home = pw ? pw->pw_dir : NULL;
	}
	if (home == NULL || *home == '\0')
		return startp;
	put_value(home, strlen(home), sqsyntax, keeps_marks(flag));
	return p;
}

static void put_decimal(long n)
{
	char buf[32];

	fmtstr(buf, sizeof buf, "%ld", n);
	put_value(buf, strlen(buf), basesyntax, 0);
}

static int is_special_name(const char *name)
{
	unsigned char c = (unsigned char)*name;

	return !(c == '_' || (c < 0x81 || c > 0x88 ? isalpha(c) : 0));
}

/* A positional parameter's number: one too large for an int is past any
 * parameter there is (atoi would overflow into a negative index). */
static int param_number(const char *name)
{
	long long v = 0;

	for (; is_digit(*name); name++) {
		v = v * 10 + (*name - '0');
		if (v > INT_MAX)
			return INT_MAX;
	}
	return (int)v;
}

static int special_param_is_set(const char *name, int colon)
{
	int num;
	char **ap;

	switch (*name) {
	case '!':
		return backgndpid != -1;
	case '@':
	case '*':
		if (shellparam.count == 0)
			return 0;
		if (colon) {
			for (ap = shellparam.values; *ap; ap++) {
				if (**ap)
					return 1;
			}
			return 0;
		}
		return 1;
	}
	if (is_digit(*name)) {
		num = param_number(name);
		if (num > shellparam.count)
			return 0;
		if (colon) {
			const char *v = num == 0 ? arg0 : shellparam.values[num - 1];

			return v != NULL && *v != '\0';
		}
		return num > 0 || arg0 != NULL;
	}
	return 1;
}

static void special_param_value(const char *name, int quoted, int kind, int flag)
{
	int marks = (flag & (EXPAND_FULL | EXPAND_CASE)) && kind != VSUB_LENGTH;
	const char *syntax = quoted ? dqsyntax : basesyntax;
	char sep, **ap;
	const char *ifs;
	int num, i;

	switch (*name) {
	case '$':
		put_decimal(rootpid);
		return;
	case '?':
		put_decimal(oexitstatus);
		return;
	case '#':
		put_decimal(shellparam.count);
		return;
	case '!':
		put_decimal(backgndpid);
		return;
	case '-':
		for (i = 0; i < NOPTS; i++) {
			if (optlist[i].value)
				PUT(optlist[i].letter);
		}
		return;
	case '@':
	case '*':
		if (*name == '@' && (flag & EXPAND_FULL) && quoted) {
			sep = '\0';
		} else {
			ifs = lookupvar("IFS");
			sep = ifs == NULL ? ' ' : *ifs;
		}
		for (ap = shellparam.values; *ap; ap++) {
			put_value(*ap, strlen(*ap), syntax, marks);
			if (ap[1] && (sep != '\0' || (*name == '@' && (flag & EXPAND_FULL) && quoted)))
				PUT(sep);
		}
		return;
	}
	if (is_digit(*name)) {
		num = param_number(name);
		if (num == 0) {
			if (arg0)
				put_value(arg0, strlen(arg0), syntax, marks);
		} else if (num <= shellparam.count) {
			put_value(shellparam.values[num - 1], strlen(shellparam.values[num - 1]), syntax, marks);
		}
	}
}

/* Trims: the value lies from startloc to the NUL before patloc. */
static int trim_value(int kind, int startloc, int patloc, int quoted)
{
	char *start = stack_block() + startloc;
	char *pat = stack_block() + patloc;
	char *end = pat - 1; /* the NUL */
	char *loc, save;

	/* Candidate boundaries never split a CTLLIT from its byte. */
#define BOUNDARY_OK(x) (!quoted || (x) == start || (x)[-1] != CTLLIT)
	switch (kind) {
	case VSUB_TRIM_SHORT_PREFIX:
		for (loc = start; loc <= end; loc++) {
			if (!BOUNDARY_OK(loc))
				continue;
			save = *loc;
			*loc = '\0';
			if (patmatch(pat, start, quoted)) {
				*loc = save;
				goto prefix;
			}
			*loc = save;
		}
		return 0;
	case VSUB_TRIM_LONG_PREFIX:
		for (loc = end; loc >= start; loc--) {
			if (!BOUNDARY_OK(loc))
				continue;
			save = *loc;
			*loc = '\0';
			if (patmatch(pat, start, quoted)) {
				*loc = save;
				goto prefix;
			}
			*loc = save;
		}
		return 0;
	case VSUB_TRIM_SHORT_SUFFIX:
		for (loc = end; loc >= start; loc--) {
			if (BOUNDARY_OK(loc) && patmatch(pat, loc, quoted))
				goto suffix;
		}
		return 0;
	case VSUB_TRIM_LONG_SUFFIX:
		for (loc = start; loc < end; loc++) {
			if (BOUNDARY_OK(loc) && patmatch(pat, loc, quoted))
				goto suffix;
		}
		return 0;
	}
	return 0;
prefix:
	memmove(start, loc, (size_t)(end - loc));
	expdest = start + (end - loc);
	sstrnleft = stacknleft - (int)(expdest - stack_block());
	return 1;
suffix:
	expdest = loc;
	sstrnleft = stacknleft - (int)(expdest - stack_block());
	return 1;
#undef BOUNDARY_OK
}

static void set_write_offset(int off)
{
	expdest = stack_block() + off;
	sstrnleft = stacknleft - off;
}

static int expand_var_operand(const char *p, const char *var, int namelen, int kind, int startloc,
			      int subtype, int flag)
{
	int saveherefd = herefd, patloc, r;
	struct node_list_cell *saveargbackq = argbackq;
	char *value;

	herefd = -1;
	patloc = OFFSET();
	/* Quoted bytes of a trim pattern match literally: keep their marks. */
	expand_text(p, kind >= VSUB_TRIM_SHORT_PREFIX && kind <= VSUB_TRIM_LONG_SUFFIX ? EXPAND_CASE : 0);
	herefd = saveherefd;
	argbackq = saveargbackq;
	PUT('\0');
	(void)flag;
	switch (kind) {
	case VSUB_ASSIGN: {
		char *name;

		value = stack_block() + patloc;
		defer_interrupts();
		name = ckmalloc(namelen + 1);
		allow_interrupts();
		memcpy(name, var, (size_t)namelen);
		name[namelen] = '\0';
		r = setvarsafe(name, value, 0);
		ckfree(name);
		if (r)
			exraise(EXC_ERROR);
		set_write_offset(startloc);
		return 1;
	}
	case VSUB_ERROR:
		value = stack_block() + patloc;
		if (*value) {
			outfmt(&errout, "%s\n", value);
			flushall();
			exerror(EXC_ERROR, NULL);
		}
		error("%.*s: parameter %snot set", namelen, var, (subtype & VSUB_COLON) ? "null or " : "");
	}
	return trim_value(kind, startloc, patloc, subtype & VSUB_QUOTED);
}

/* Past the operand of a substitution, up to its CTLPARAMEND; command
 * substitutions in it leave the pending list unless it was expanded. */
static const char *skip_operand(const char *p, int expanded)
{
	int nest = 0;
	char c;

	for (;;) {
		c = *p++;
		if (c == '\0')
			return p - 1;
		if (c == CTLLIT) {
			if (*p)
				p++;
		} else if (c == CTLCMDSUB || c == CTLCMDSUBQ) {
			if (!expanded && argbackq)
				argbackq = argbackq->next;
		} else if (c == CTLPARAM) {
			if ((*p++ & VSUB_TYPE_MASK) != VSUB_PLAIN)
				nest++;
		} else if (c == CTLPARAMEND) {
			if (nest-- == 0)
				return p;
		}
	}
}

static const char *expand_parameter(const char *p, int flag)
{
	int subtype = (unsigned char)*p++;
	int kind = subtype & VSUB_TYPE_MASK;
	int quoted = subtype & VSUB_QUOTED;
	int colon, set, special, startloc, namelen, apply_split, expanded = 0;
	long length = 0;
	const char *var = p, *val = NULL;
	char name[256], *heapname = NULL, *nm;

	while (*p && *p != '=')
		p++;
	namelen = (int)(p - var);
	if (*p == '=')
		p++;
	special = is_special_name(var);
	if ((size_t)namelen < sizeof name) {
		nm = name;
	} else {
		defer_interrupts();
		nm = heapname = ckmalloc(namelen + 1);
		allow_interrupts();
	}
	memcpy(nm, var, (size_t)namelen);
	nm[namelen] = '\0';
again:
	colon = subtype & VSUB_COLON;
	if (special) {
		set = special_param_is_set(nm, colon);
	} else {
		val = bltinlookup(nm, 1);
		set = val != NULL && !(colon && *val == '\0');
	}
	startloc = OFFSET();
	if (!set && uflag &&
	    (kind == VSUB_PLAIN || kind == VSUB_LENGTH || (kind >= VSUB_TRIM_SHORT_PREFIX && kind <= VSUB_TRIM_LONG_SUFFIX))) {
		if (heapname)
			ckfree(heapname);
		error("%.*s: parameter not set", namelen, var);
	}
	if (set && kind != VSUB_ALTERNATE) {
		if (special) {
			special_param_value(nm, quoted, kind, flag);
			if (kind == VSUB_LENGTH) {
				length = OFFSET() - startloc;
				set_write_offset(startloc);
			}
		} else if (kind == VSUB_LENGTH) {
			length = (long)strlen(val);
		} else {
			put_value(val, strlen(val), quoted ? dqsyntax : basesyntax, keeps_marks(flag));
		}
	}
	if (kind == VSUB_ALTERNATE)
		set = !set;
	apply_split = !quoted || (namelen == 1 && *var == '@' && shellparam.count != 1);
	switch (kind) {
	case VSUB_PLAIN:
		if (apply_split)
			recordregion(startloc, OFFSET(), quoted);
		break;
	case VSUB_DEFAULT:
	case VSUB_ALTERNATE:
		if (!set) {
			expand_text(p, flag);
			expanded = 1;
		} else if (apply_split) {
			recordregion(startloc, OFFSET(), quoted);
		}
		break;
	case VSUB_ERROR:
	case VSUB_ASSIGN:
		if (!set) {
			if (expand_var_operand(p, var, namelen, kind, startloc, subtype, flag)) {
				subtype &= ~VSUB_COLON;
				removerecordregions(startloc);
				goto again;
			}
		} else if (apply_split) {
			recordregion(startloc, OFFSET(), quoted);
		}
		break;
	case VSUB_TRIM_SHORT_PREFIX:
	case VSUB_TRIM_LONG_PREFIX:
	case VSUB_TRIM_SHORT_SUFFIX:
	case VSUB_TRIM_LONG_SUFFIX:
		if (!set)
			break;
		PUT('\0');
		{
			int patloc = OFFSET();

			if (!expand_var_operand(p, var, namelen, kind, startloc, subtype, flag))
				set_write_offset(patloc - 1);
		}
		removerecordregions(startloc);
		recordregion(startloc, OFFSET(), quoted);
		break;
	case VSUB_LENGTH:
		put_decimal(length);
		recordregion(startloc, OFFSET(), quoted);
		break;
	default: /* VSUB_BAD */
		if (heapname)
			ckfree(heapname);
		error("${%.*s%s}: Bad substitution", namelen, var, (namelen && *p != CTLPARAMEND) ? "..." : "");
	}
	if (heapname)
		ckfree(heapname);
	if (kind != VSUB_PLAIN)
		p = skip_operand(p, expanded);
	return p;
}

static void expari(int flag)
{
	char *start, *p, *q;
	int quoted, begoff, result, len;
	char buf[16];

	check_str_space(12, expdest);
	*expdest = '\0';
	start = stack_block();
	/* The last CTLARI that is not an escaped byte. */
	for (p = NULL, q = start; *q; q++) {
		if (*q == CTLLIT) {
			if (q[1])
				q++;
			continue;
		}
		if (*q == CTLARI)
			p = q;
	}
	if (p == NULL)
		error("missing CTLARI (shouldn't happen)");
	quoted = p[1] == '"';
	begoff = (int)(p - start);
	removerecordregions(begoff);
	if (keeps_marks(flag))
		rmescapes(p + 2);
	result = arith(p + 2);
	fmtstr(buf, sizeof buf, "%d", result);
	len = (int)strlen(buf);
	memcpy(p, buf, (size_t)len);
	set_write_offset(begoff + len);
	if (!quoted)
		recordregion(begoff, begoff + len, 0);
}

static void expand_command_subst(union node *cmd, int quoted, int flag)
{
	struct backcmd_result in;
	struct ifs_region saveifs, *savelastp;
	struct node_list_cell *saveargbackq;
	int saveherefd, startloc, i, nnl = 0, marks = keeps_marks(flag);
	const char *syntax = quoted ? dqsyntax : basesyntax;
	char *p, *savedest, buf[128];
	ssize_t n;

	defer_interrupts();
	saveifs = ifsfirst;
	savelastp = ifslastp;
	saveargbackq = argbackq;
	saveherefd = herefd;
	herefd = -1;
	/* The command's own expansions start with no regions of ours. */
	ifsfirst.next = NULL;
	ifslastp = NULL;
	startloc = OFFSET();
	/* The command's own expansions move expdest: keep ours. */
	savedest = expdest;
	p = grab_stack_str(expdest);
	evalbackcmd(cmd, &in);
	ungrabstackstr(p, savedest);
	expdest = savedest;
	ifsfirst = saveifs;
	ifslastp = savelastp;
	argbackq = saveargbackq;
	herefd = saveherefd;

	/* NUL bytes dropped, trailing newlines held back until another byte
	 * follows. */
#define INSERT(c) \
	do { \
		char ch_ = (c); \
		if (ch_ == '\0') \
			break; \
		if (ch_ == '\n') { \
			nnl++; \
			break; \
		} \
		for (; nnl > 0; nnl--) \
			PUT('\n'); \
		if (marks && syntax[(signed char)ch_ + SYNBASE] == SC_CTL) \
			PUT(CTLLIT); \
		PUT(ch_); \
	} while (0)
	for (i = 0; i < in.length; i++)
		INSERT(in.buffer[i]);
	if (in.fd >= 0) {
		for (;;) {
			n = read(in.fd, buf, sizeof buf);
			if (n < 0 && errno == EINTR)
				continue;
			sh_trace("expbackq: read returns %d\n", (int)n);
			if (n <= 0)
				break;
			for (i = 0; i < n; i++)
				INSERT(buf[i]);
		}
		close(in.fd);
	}
#undef INSERT
	if (in.buffer)
		ckfree(in.buffer);
	if (in.job)
		exitstatus = waitforjob(in.job, NULL);
	if (!quoted)
		recordregion(startloc, OFFSET(), 0);
	sh_trace("evalbackq: size=%d: \"%.*s\"\n", OFFSET() - startloc, OFFSET() - startloc,
		 stack_block() + startloc);
	allow_interrupts();
}

static void expand_text(const char *p, int flag)
{
	int marks = keeps_marks(flag), firsteq = 1;
	char c;

	if (*p == '~' && (flag & (EXPAND_TILDE | EXPAND_ASSIGN_TILDE)))
		p = expand_tilde(p, flag);
	for (;;) {
		switch (c = *p++) {
		case '\0':
		case CTLPARAMEND:
			return;
		case CTLLIT:
			if (marks)
				PUT(c);
			if ((c = *p++) == '\0')
				return;
			PUT(c);
			break;
		case CTLPARAM:
			p = expand_parameter(p, flag);
			break;
		case CTLCMDSUB:
		case CTLCMDSUBQ:
			if (argbackq != NULL) {
				expand_command_subst(argbackq->node, c & CTLINQUOTE, flag);
				argbackq = argbackq->next;
			}
			break;
		case CTLARIEND:
			expari(flag);
			break;
		case CTLQMARK:
			/* A quoted "$@" leaves no mark: with no parameters it
			 * gives no field at all. */
			if (p[0] == CTLPARAM && p[1] != '\0' && p[2] == '@' && p[3] == '=')
				break;
			if (flag & EXPAND_FULL)
				PUT(c);
			break;
		case '=':
			PUT(c);
			if ((flag & EXPAND_ASSIGN_TILDE) && firsteq && *p == '~')
				p = expand_tilde(p, flag);
			firsteq = 0;
			break;
		case ':':
			PUT(c);
			if ((flag & EXPAND_ASSIGN_TILDE) && *p == '~')
				p = expand_tilde(p, flag);
			break;
		default:
			PUT(c);
			break;
		}
	}
}

static void add_field(struct arg_list *list, char *text)
{
	struct arg_cell *sp = stalloc((int)sizeof *sp);

	sp->text = text;
	*list->lastp = sp;
	list->lastp = &sp->next;
}

static int is_ifs_white(char c)
{
	return c == ' ' || c == '\t' || c == '\n';
}

static void split_fields(char *string, struct arg_list *list)
{
	struct ifs_region *r;
	char *start = string, *p, *end;
	const char *ifs, *sep;
	int w = 0;

	if (ifslastp == NULL) {
		add_field(list, string);
		return;
	}
	ifs = ifsset() ? ifsval() : " \t\n";
	for (r = &ifsfirst; r; r = r->next) {
		w = 0;
		p = string + r->begoff;
		end = string + r->endoff;
		while (p < end) {
			int issep;

			if (*p == CTLLIT) {
				p++;
				if (p >= end)
					break;
			}
			issep = r->nulonly ? *p == '\0' : (*p != '\0' && strchr(ifs, *p) != NULL);
			if (!issep) {
				p++;
				continue;
			}
			if (!r->nulonly)
				w = is_ifs_white(*p);
			if (p == start && w) {
				start = ++p;
				continue;
			}
			*p++ = '\0';
			add_field(list, start);
			if (!r->nulonly) {
				for (; p < end; p++) {
					sep = *p ? strchr(ifs, *p) : NULL;
					if (sep == NULL)
						break;
					if (is_ifs_white(*p))
						continue;
					if (!w)
						break;
					w = 0;
				}
			}
			start = p;
		}
	}
	if (*start || (!w && start > string))
		add_field(list, start);
}

/* Pathname expansion.  The path being built lives in a heap buffer that
 * grows as needed: a generated path may be longer than any fixed size. */
struct pathbuf {
	char *buf;
	size_t size;
};

static void pathbuf_reserve(struct pathbuf *pb, size_t need)
{
	size_t size = pb->size;

	if (need <= size)
		return;
	while (size < need)
		size *= 2;
	if (size > 0x7fffffff)
		error("Out of space");
	pb->buf = ckrealloc(pb->buf, (int)size);
	pb->size = size;
}

/* Appends bytes without their quote and escape marks; the new end. */
static size_t pathbuf_put(struct pathbuf *pb, size_t off, const char *from, const char *to)
{
	pathbuf_reserve(pb, off + (size_t)(to - from) + 2);
	for (; from < to; from++) {
		if (*from == CTLQMARK)
			continue;
		if (*from == CTLLIT) {
			if (++from >= to)
				break;
		}
		pb->buf[off++] = *from;
	}
	pb->buf[off] = '\0';
	return off;
}

static void add_path_match(const char *name)
{
	size_t len = strlen(name);
	char *p = stalloc((int)len + 1);

	memcpy(p, name, len + 1);
	add_field(&exparg, p);
}

/* Whether [start, end) holds a pattern character that is not escaped. */
static int component_is_pattern(const char *start, const char *end)
{
	const char *q, *r;

	if (end - start >= 2 && start[0] == '!' && start[1] == '!')
		return 1;
	for (q = start; q < end; q++) {
		if (*q == CTLQMARK)
			continue;
		if (*q == CTLLIT) {
			q++;
			continue;
		}
		if (*q == '*' || *q == '?')
			return 1;
		if (*q == '[') {
			r = q + 1;
			if (r < end && (*r == '!' || *r == '^'))
				r++;
			for (; r < end; r++) {
				if (*r == CTLQMARK)
					continue;
				if (*r == CTLLIT) {
					r++;
					continue;
				}
				if (*r == ']' && r > q + 1)
					return 1;
			}
		}
	}
	return 0;
}

static void match_path_component(struct pathbuf *pb, size_t off, char *name, int top)
{
	char *start = name, *q, *comp, save;
	size_t enddir;
	DIR *dirp;
	struct dirent *dp;
	const char *c;
	int matchdot;
	struct stat st;

	for (;;) {
		for (q = start; *q && *q != '/'; q++) {
			if (*q == CTLLIT && q[1])
				q++;
		}
		if (component_is_pattern(start, q))
			break;
		if (*q == '\0') {
			off = pathbuf_put(pb, off, name, q);
			if (top || lstat(pb->buf, &st) == 0)
				add_path_match(pb->buf);
			return;
		}
		start = q + 1;
	}
	enddir = pathbuf_put(pb, off, name, start);
	comp = start;
	save = *q;
	*q = '\0';
	dirp = opendir(enddir == 0 ? "." : pb->buf);
	if (dirp == NULL) {
		*q = save;
		return;
	}
	for (c = comp; *c == CTLQMARK; c++)
		;
	if (*c == CTLLIT)
		c++;
	matchdot = *c == '.';
	while (!intpending && (dp = readdir(dirp)) != NULL) {
		if (dp->d_name[0] == '.' && !matchdot)
			continue;
		if (!patmatch(comp, dp->d_name, 0))
			continue;
		off = pathbuf_put(pb, enddir, dp->d_name, dp->d_name + strlen(dp->d_name));
		if (save == '\0') {
			add_path_match(pb->buf);
		} else {
			pb->buf[off++] = '/';
			pb->buf[off] = '\0';
			match_path_component(pb, off, q + 1, 0);
		}
	}
	closedir(dirp);
	*q = save;
}

static struct arg_cell *merge_sort_matches(struct arg_cell *list, int len)
{
	struct arg_cell *a, *b, *result = NULL, **rp = &result;
	int half, i;

	if (len <= 1)
		return list;
	half = len / 2;
	a = list;
	for (i = 1; i < half; i++)
		list = list->next;
	b = list->next;
	list->next = NULL;
	a = merge_sort_matches(a, half);
	b = merge_sort_matches(b, len - half);
	while (a && b) {
		if (strcmp(a->text, b->text) <= 0) {
			*rp = a;
			a = a->next;
		} else {
			*rp = b;
			b = b->next;
		}
		rp = &(*rp)->next;
	}
	*rp = a ? a : b;
	return result;
}

static void expand_pathnames(struct arg_cell *str)
{
	struct pathbuf pb;
	struct arg_cell **savelastp, *sp;
	size_t len;
	int n;

	for (; str; str = str->next) {
		if (fflag || strpbrk(str->text, "*?[!") == NULL) {
			rmescapes(str->text);
			add_field(&exparg, str->text);
			continue;
		}
		savelastp = exparg.lastp;
		len = strlen(str->text);
		defer_interrupts();
		pb.size = len + 1 > 2048 ? len + 1 : 2048;
		pb.buf = ckmalloc((int)pb.size);
		pb.buf[0] = '\0';
		allow_interrupts();
		match_path_component(&pb, 0, str->text, 1);
		defer_interrupts();
		ckfree(pb.buf);
		allow_interrupts();
		if (exparg.lastp == savelastp) {
			rmescapes(str->text);
			add_field(&exparg, str->text);
		} else {
			*exparg.lastp = NULL;
			for (n = 0, sp = *savelastp; sp; sp = sp->next)
				n++;
			*savelastp = merge_sort_matches(*savelastp, n);
			for (exparg.lastp = savelastp; *exparg.lastp; exparg.lastp = &(*exparg.lastp)->next)
				;
		}
	}
}

void expandarg(union node *arg, struct arg_list *arglist, int flag)
{
	struct arg_list fields;
	char *p;

	argbackq = arg->narg.backquotes;
	/* Regions left by an expansion that an error ended are freed here. */
	ifsfree();
	start_stack_str(expdest);
	expand_text(arg->narg.text, flag);
	if (arglist == NULL)
		return;
	PUT('\0');
	p = grab_stack_str(expdest);
	exparg.lastp = &exparg.list;
	if (flag & EXPAND_FULL) {
		fields.lastp = &fields.list;
		split_fields(p, &fields);
		*fields.lastp = NULL;
		expand_pathnames(fields.list);
	} else {
		if (flag & EXPAND_REDIR)
			rmescapes(p);
		add_field(&exparg, p);
	}
	ifsfree();
	*exparg.lastp = NULL;
	if (exparg.list) {
		*arglist->lastp = exparg.list;
		arglist->lastp = exparg.lastp;
	}
}

void expandhere(union node *arg, int fd)
{
	/* Built whole before it is written: streaming full blocks to fd while
	 * expanding would drop text that a later ${x%pat} of the same
	 * document still refers to by offset. */
	herefd = -1;
	expandarg(arg, NULL, 0);
	xwrite(fd, stack_block(), OFFSET());
	ifsfree();
}

int casematch(union node *pattern, const char *val)
{
	struct stackmark smark;
	int result;

	setstackmark(&smark);
	argbackq = pattern->narg.backquotes;
	ifsfree();
	start_stack_str(expdest);
	expand_text(pattern->narg.text, EXPAND_TILDE | EXPAND_CASE);
	PUT('\0');
	ifsfree();
	result = patmatch(stack_block(), val, 0);
	popstackmark(&smark);
	return result;
}

int wordexpcmd(int argc, char **argv)
{
	size_t len = 0;
	int i;

	for (i = 1; i < argc; i++)
		len += strlen(argv[i]);
	out1fmt("%08x", argc - 1);
	out1fmt("%08x", (unsigned int)len);
	for (i = 1; i < argc; i++) {
		out1str(argv[i]);
		out1c('\0');
	}
	return 0;
}
