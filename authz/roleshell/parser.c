/* The parser: tokens, keywords, aliases, grammar, here-documents, prompts. */
#include "parser.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include "alias.h"
#include "error.h"
#include "expand.h"
#include "input.h"
#include "memalloc.h"
#include "mystring.h"
#include "nodes.h"
#include "output.h"
#include "show.h"
#include "syntax.h"
#include "var.h"

const char *const tokname[NTOKENS] = {
	"end of file", "newline", "\";\"", "\"&\"", "\"&&\"", "\"||\"", "\"|\"", "\"(\"", "\")\"",
	"\";;\"", "\"`\"", "redirection", "word", "\"if\"", "\"then\"", "\"else\"", "\"elif\"",
	"\"fi\"", "\"while\"", "\"until\"", "\"for\"", "\"do\"", "\"done\"", "\"{\"", "\"}\"",
	"\"case\"", "\"esac\"", "\"!\"",
};

const char tokendlist[NTOKENS] = {
	1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 0,
};

const char *const parsekwd[] = {
	"if", "then", "else", "elif", "fi", "while", "until", "for", "do", "done",
	"{", "}", "case", "esac", "!", NULL,
};

int parse_eof_marker;

int lasttoken;
char *wordtext;
int quoteflag;
struct node_list_cell *backquotelist;
union node *redirnode;
struct heredoc_entry *heredoc;
static struct heredoc_entry *heredoclist;
int tokpushback;
int checkkwd;
int doprompt;
int needprompt;
int insidebq;
int startlinno;
int noalias;

/* Depth of nested lists and commands: compound commands, substitutions and
 * function bodies recurse, and the depth is bounded so that no input
 * exhausts the process stack. */
#define MAX_NESTING 2000
static int nesting;

static union node *parse_andor(void);
static union node *pipeline(void);
static union node *command(void);
static union node *simple_command(union node **redirp, union node **rtail);
static void read_redir_target(void);
static void read_heredocs(void);

static union node *newnode(int type)
{
	union node *n = stalloc((int)sizeof(union node));

	memset(n, 0, sizeof *n);
	n->type = type;
	return n;
}

static union node *make_word_node(void)
{
	union node *n = newnode(NODE_WORD);

	n->narg.text = wordtext;
	n->narg.backquotes = backquotelist;
	return n;
}

static union node *empty_command(void)
{
	return newnode(NODE_SIMPLE);
}

static int peek_token(void)
{
	int t = read_token();

	tokpushback++;
	return t;
}

/* Marker lines read while looking for the end of a here-document and given
 * back to the input live until the next parse. */
struct marker_line {
	struct marker_line *next;
	char text[];
};
static struct marker_line *marker_lines;

void push_marker_line(const char *line)
{
	size_t len = strlen(line);
	struct marker_line *m;

	defer_interrupts();
	m = ckmalloc((int)(sizeof *m + len + 1));
	memcpy(m->text, line, len + 1);
	m->next = marker_lines;
	marker_lines = m;
	pushstring(m->text, (int)len, NULL);
	allow_interrupts();
}

void free_marker_lines(void)
{
	struct marker_line *m;

	defer_interrupts();
	while ((m = marker_lines) != NULL) {
		marker_lines = m->next;
		ckfree(m);
	}
	allow_interrupts();
}

union node *parsecmd(int interact)
{
	struct jmploc jmploc;
	struct jmploc *volatile savehandler = handler;
	union node *volatile result;
	int t;

	free_marker_lines();
	if (setjmploc(&jmploc)) {
		/* The queued documents belong to nodes the caller releases. */
		heredoclist = NULL;
		heredoc = NULL;
		noalias = 0;
		nesting = 0;
		handler = savehandler;
		exraise(exception);
	}
	handler = &jmploc;
	/* Documents queued by an earlier parse belong to a released tree. */
	heredoclist = NULL;
	heredoc = NULL;
	nesting = 0;
	tokpushback = 0;
	doprompt = interact;
	set_prompt(doprompt ? 1 : 0);
	needprompt = 0;
	t = read_token();
	if (t == TEOF)
		result = PARSE_EOF;
	else if (t == TNEWLINE)
		result = NULL;
	else {
		tokpushback++;
		result = parse_list(1);
	}
	handler = savehandler;
	return result;
}

/* A command ended by "&". */
static union node *make_background(union node *n)
{
	union node *bg;

	if (n == NULL)
		n = empty_command();
	switch (n->type) {
	case NODE_SIMPLE:
		n->ncmd.background = 1;
		return n;
	case NODE_PIPELINE:
		n->npipe.background = 1;
		return n;
	case NODE_REDIRECTED:
		n->type = NODE_BACKGROUND;
		return n;
	}
	bg = newnode(NODE_BACKGROUND);
	bg->nredir.body = n;
	return bg;
}

static union node *parse_list_body(int newline_ends);

union node *parse_list(int newline_ends)
{
	union node *n;

	if (nesting >= MAX_NESTING)
		syntax_error("Commands nested too deeply");
	nesting++;
	n = parse_list_body(newline_ends);
	nesting--;
	return n;
}

static union node *parse_list_body(int newline_ends)
{
	union node *n1 = NULL, *n2, *n3;
	int tok;

	checkkwd = 2;
	if (!newline_ends && tokendlist[peek_token()])
		return NULL;
	for (;;) {
		n2 = parse_andor();
		tok = read_token();
		if (tok == TAMP)
			n2 = make_background(n2);
		if (n1 == NULL) {
			n1 = n2;
		} else {
			n3 = newnode(NODE_SEQ);
			n3->nbinary.left = n1;
			n3->nbinary.right = n2;
			n1 = n3;
		}
		switch (tok) {
		case TAMP:
		case TSEMI:
			tok = read_token();
			if (tok == TNEWLINE)
				goto newline;
			tokpushback++;
			if (tok == TEOF && heredoclist) {
				/* Documents left at the end of the input are empty. */
				read_heredocs();
				return n1;
			}
			goto checkend;
		case TNEWLINE:
		newline:
			read_heredocs();
			if (newline_ends)
				return n1;
		checkend:
			checkkwd = 2;
			if (tokendlist[peek_token()])
				return n1;
			break;
		case TEOF:
			if (heredoclist)
				read_heredocs();
			else
				tokpushback++;
			return n1;
		default:
			if (newline_ends)
				syntax_expect(-1);
			tokpushback++;
			return n1;
		}
	}
}

static union node *parse_andor(void)
{
	union node *n1, *n2, *n3;
	int t, type;

	n1 = pipeline();
	for (;;) {
		t = read_token();
		if (t == TANDAND)
			type = NODE_ANDIF;
		else if (t == TOROR)
			type = NODE_ORIF;
		else {
			tokpushback++;
			return n1;
		}
		checkkwd = 2;
		n2 = pipeline();
		n3 = newnode(type);
		n3->nbinary.left = n1;
		n3->nbinary.right = n2;
		n1 = n3;
	}
}

static union node *negated(union node *n, int negate)
{
	union node *nn;

	if (!negate)
		return n;
	nn = newnode(NODE_NEGATE);
	nn->nnot.command = n;
	return nn;
}

static union node *pipeline(void)
{
	union node *n1, *pipenode;
	struct node_list_cell *lp, *prev;
	int negate = 0;

	sh_trace("pipeline: entered\n");
	while (read_token() == TNOT)
		negate = !negate;
	tokpushback++;
	n1 = command();
	if (read_token() == TPIPE) {
		pipenode = newnode(NODE_PIPELINE);
		lp = stalloc((int)sizeof *lp);
		lp->node = n1;
		lp->next = NULL;
		pipenode->npipe.commands = lp;
		do {
			prev = lp;
			checkkwd = 2;
			lp = stalloc((int)sizeof *lp);
			lp->node = command();
			lp->next = NULL;
			prev->next = lp;
		} while (read_token() == TPIPE);
		n1 = pipenode;
	}
	tokpushback++;
	return negated(n1, negate);
}

static void expect(int token)
{
	if (read_token() != token)
		syntax_expect(token);
}

static union node *command_body(void);

static union node *command(void)
{
	union node *n;

	if (nesting >= MAX_NESTING)
		syntax_error("Commands nested too deeply");
	nesting++;
	n = command_body();
	nesting--;
	return n;
}

static union node *command_body(void)
{
	union node *n1 = NULL, *n2;
	union node *redir = NULL, **rtail = &redir;
	int negate = 0, t, made_subshell = 0, endtok;

	checkkwd = 2;
	while (read_token() == TREDIR) {
		*rtail = redirnode;
		rtail = &redirnode->nfile.next;
		read_redir_target();
	}
	tokpushback++;
	while (read_token() == TNOT) {
		sh_trace("command: TNOT recognized\n");
		negate = !negate;
	}
	tokpushback++;

	switch (read_token()) {
	case TIF:
		n1 = newnode(NODE_IF);
		if ((n1->nif.test = parse_list(0)) == NULL)
			syntax_expect(-1);
		expect(TTHEN);
		n1->nif.then_part = parse_list(0);
		n2 = n1;
		while (read_token() == TELIF) {
			n2->nif.else_part = newnode(NODE_IF);
			n2 = n2->nif.else_part;
			if ((n2->nif.test = parse_list(0)) == NULL)
				syntax_expect(-1);
			expect(TTHEN);
			n2->nif.then_part = parse_list(0);
		}
		if (lasttoken == TELSE)
			n2->nif.else_part = parse_list(0);
		else {
			n2->nif.else_part = NULL;
			tokpushback++;
		}
		expect(TFI);
		break;
	case TWHILE:
	case TUNTIL:
		n1 = newnode(lasttoken == TWHILE ? NODE_WHILE : NODE_UNTIL);
		if ((n1->nbinary.left = parse_list(0)) == NULL)
			syntax_expect(-1);
		if ((t = read_token()) != TDO) {
			sh_trace("expecting DO got %s %s\n", tokname[t], t == TWORD ? wordtext : "");
			syntax_expect(TDO);
		}
		n1->nbinary.right = parse_list(0);
		expect(TDONE);
		break;
	case TFOR: {
		union node **app;

		if (read_token() != TWORD || quoteflag || !goodname(wordtext))
			syntax_error("Bad for loop variable");
		n1 = newnode(NODE_FOR);
		n1->nfor.var = wordtext;
		if (read_token() == TWORD && !quoteflag && equal(wordtext, "in")) {
			app = &n1->nfor.args;
			while (read_token() == TWORD) {
				*app = make_word_node();
				app = &(*app)->narg.next;
			}
			if (lasttoken != TNEWLINE && lasttoken != TSEMI)
				syntax_expect(-1);
		} else {
			static const char argvars[] = {CTLPARAM, (char)(VSUB_PLAIN | VSUB_QUOTED), '@', '=', '\0'};
			char *text = stalloc((int)sizeof argvars);

			memcpy(text, argvars, sizeof argvars);
			n2 = newnode(NODE_WORD);
			n2->narg.text = text;
			n1->nfor.args = n2;
			if (lasttoken != TNEWLINE && lasttoken != TSEMI)
				tokpushback++;
		}
		checkkwd = 2;
		t = read_token();
		if (t == TDO)
			endtok = TDONE;
		else if (t == TLBRACE)
			endtok = TRBRACE;
		else
			syntax_expect(-1);
		n1->nfor.body = parse_list(0);
		expect(endtok);
		break;
	}
	case TCASE: {
		union node **cpp, *cp, **pp;

		if (read_token() != TWORD)
			syntax_expect(TWORD);
		n1 = newnode(NODE_CASE);
		n1->ncase.subject = make_word_node();
		while (read_token() == TNEWLINE)
			;
		if (lasttoken != TWORD || !equal(wordtext, "in"))
			syntax_error("expecting \"in\"");
		noalias = 1;
		checkkwd = 2;
		cpp = &n1->ncase.items;
		t = read_token();
		while (t != TESAC) {
			cp = newnode(NODE_CASEITEM);
			*cpp = cp;
			cpp = &cp->nclist.next;
			if (lasttoken == TLPAREN)
				t = read_token();
			/* A keyword's text is kept: "case x in done)" matches "done". */
			if (t != TWORD && t < TIF)
				syntax_expect(-1);
			cp->nclist.patterns = make_word_node();
			pp = &cp->nclist.patterns->narg.next;
			checkkwd = 2;
			while (read_token() == TPIPE) {
				t = read_token();
				if (t != TWORD && t < TIF)
					syntax_expect(-1);
				*pp = make_word_node();
				pp = &(*pp)->narg.next;
				checkkwd = 2;
			}
			if (lasttoken != TRPAREN)
				syntax_expect(TRPAREN);
			cp->nclist.body = parse_list(0);
			checkkwd = 2;
			t = read_token();
			if (t == TDSEMI) {
				checkkwd = 2;
				t = read_token();
			} else if (t != TESAC) {
				syntax_expect(TDSEMI);
			}
		}
		noalias = 0;
		break;
	}
	case TLPAREN:
		n1 = newnode(NODE_SUBSHELL);
		n1->nredir.body = parse_list(0);
		expect(TRPAREN);
		made_subshell = 1;
		break;
	case TLBRACE:
		n1 = parse_list(0);
		expect(TRBRACE);
		break;
	case TSEMI:
	case TANDAND:
	case TOROR:
		if (redir == NULL)
			syntax_expect(-1);
		/* FALLTHROUGH */
	case TEOF:
	case TNEWLINE:
	case TRPAREN:
	case TWORD:
		tokpushback++;
		return negated(simple_command(&redir, rtail), negate);
	default:
		syntax_expect(-1);
	}

	/* Redirections after a compound command. */
	checkkwd = 1;
	while (read_token() == TREDIR) {
		*rtail = redirnode;
		rtail = &redirnode->nfile.next;
		read_redir_target();
	}
	tokpushback++;
	if (redir != NULL) {
		if (n1 == NULL) {
			/* An empty brace group: an empty command. */
			n1 = empty_command();
			n1->ncmd.redirect = redir;
		} else if (made_subshell) {
			n1->nredir.redirect = redir;
		} else {
			n2 = newnode(NODE_REDIRECTED);
			n2->nredir.body = n1;
			n2->nredir.redirect = redir;
			n1 = n2;
		}
	}
	return negated(n1, negate);
}

static union node *simple_command(union node **redirp, union node **rtail)
{
	union node *args = NULL, **app = &args, *n;
	int negate = 0, nargs = 0, ownredir = 0, t;

	while (read_token() == TNOT) {
		sh_trace("command: TNOT recognized\n");
		negate = !negate;
	}
	tokpushback++;
	for (;;) {
		checkkwd = 0;
		t = read_token();
		if (t == TWORD) {
			n = make_word_node();
			*app = n;
			app = &n->narg.next;
			nargs++;
		} else if (t == TREDIR) {
			*rtail = redirnode;
			rtail = &redirnode->nfile.next;
			read_redir_target();
			ownredir = 1;
		} else if (t == TLPAREN && nargs == 1 && !ownredir) {
			expect(TRPAREN);
			args->type = NODE_FUNCDEF;
			args->narg.next = command();
			return negated(args, negate);
		} else {
			tokpushback++;
			break;
		}
	}
	n = newnode(NODE_SIMPLE);
	n->ncmd.args = args;
	n->ncmd.redirect = *redirp;
	return negated(n, negate);
}

/* A word that holds no substitution. */
static int no_expansion(const char *p)
{
	for (; *p; p++) {
		if (*p == CTLLIT) {
			if (*++p == '\0')
				return 1;
		} else if (*p == CTLQMARK) {
			continue;
		} else if ((unsigned char)*p >= 0x81 && (unsigned char)*p <= 0x88) {
			return 0;
		}
	}
	return 1;
}

static void read_redir_target(void)
{
	union node *n = redirnode;
	/* Taken before the target is read: a substitution in it may hold a
	 * here-document of its own. */
	struct heredoc_entry *here = heredoc;

	heredoc = NULL;
	if (read_token() != TWORD)
		syntax_expect(-1);
	if (n->type == NODE_REDIR_HERE) {
		struct heredoc_entry **hp;
		char *text = wordtext;
		size_t len;

		if (quoteflag == 0)
			n->type = NODE_REDIR_HEREEXP;
		sh_trace("Here document %d\n", n->type);
		if (here->strip_tabs) {
			while (*text == '\t')
				text++;
		}
		len = strlen(text);
		if (!no_expansion(text) || len == 0 || len > 79)
			syntax_error("Illegal eof marker for << redirection");
		rmescapes(text);
		here->end_marker = text;
		for (hp = &heredoclist; *hp; hp = &(*hp)->next)
			;
		*hp = here;
	} else if (n->type == NODE_REDIR_DUPOUT || n->type == NODE_REDIR_DUPIN) {
		fixredir(n, wordtext, 0);
	} else {
		n->nfile.target = make_word_node();
	}
}

static void read_heredocs(void)
{
	struct heredoc_entry *here;
	union node *n;

	while ((here = heredoclist) != NULL) {
		heredoclist = here->next;
		if (needprompt) {
			set_prompt(2);
			needprompt = 0;
		}
		read_word(pgetc(), here->here->type == NODE_REDIR_HERE ? sqsyntax : dqsyntax, here->end_marker,
			  here->strip_tabs);
		n = make_word_node();
		here->here->nhere.doc = n;
	}
}

static int read_raw_token(void)
{
	int c;

	if (tokpushback) {
		tokpushback = 0;
		return lasttoken;
	}
	if (needprompt) {
		set_prompt(2);
		needprompt = 0;
	}
	startlinno = plinno;
	for (;;) {
		c = pgetc_macro();
		switch (c) {
		case ' ':
		case '\t':
			continue;
		case '#':
			while ((c = pgetc()) != '\n' && c != INPUT_EOF)
				;
			pungetc();
			continue;
		case '\\':
			if (pgetc() == '\n') {
				startlinno = ++plinno;
				set_prompt(doprompt ? 2 : 0);
				continue;
			}
			pungetc();
			goto word;
		case '\n':
			plinno++;
			needprompt = doprompt;
			return lasttoken = TNEWLINE;
		case INPUT_EOF:
			return lasttoken = TEOF;
		case '&':
			if (pgetc() == '&')
				return lasttoken = TANDAND;
			pungetc();
			return lasttoken = TAMP;
		case '|':
			if (pgetc() == '|')
				return lasttoken = TOROR;
			pungetc();
			return lasttoken = TPIPE;
		case ';':
			if (pgetc() == ';')
				return lasttoken = TDSEMI;
			pungetc();
			return lasttoken = TSEMI;
		case '(':
			return lasttoken = TLPAREN;
		case ')':
			return lasttoken = TRPAREN;
		default:
			goto word;
		}
	}
word:
	return read_word(c, basesyntax, NULL, 0);
}

int read_token(void)
{
	int t;
	int savecheckkwd = checkkwd;
	int reread = tokpushback;
	const char *const *pp;
	struct alias_entry *ap;

top:
	t = read_raw_token();
	if (checkkwd) {
		if (checkkwd == 2) {
			checkkwd = 0;
			while (t == TNEWLINE) {
				read_heredocs();
				t = read_raw_token();
			}
		} else {
			checkkwd = 0;
		}
		if (t == TWORD && !quoteflag) {
			for (pp = parsekwd; *pp; pp++) {
				if (**pp == *wordtext && equal(*pp, wordtext)) {
					lasttoken = t = (int)(pp - parsekwd) + TIF;
					sh_trace("keyword %s recognized\n", tokname[t]);
					goto out;
				}
			}
			if (!noalias && (ap = lookupalias(wordtext, 1)) != NULL) {
				pushstring(ap->value, (int)strlen(ap->value), ap);
				checkkwd = savecheckkwd;
				reread = 0;
				goto top;
			}
		}
	out:
		checkkwd = (t == TNOT) ? savecheckkwd : 0;
	}
	sh_trace("%stoken %s %s\n", reread ? "reread " : "", tokname[t], t == TWORD ? wordtext : "");
	return t;
}

void fixredir(union node *n, const char *text, int err)
{
	sh_trace("Fix redir %s %d\n", text, err);
	if (!err)
		n->ndup.dup_word = NULL;
	if (is_digit(text[0]) && text[1] == '\0')
		n->ndup.dup_fd = text[0] - '0';
	else if (text[0] == '-' && text[1] == '\0')
		n->ndup.dup_fd = -1;
	else if (err)
		syntax_error("Bad fd number");
	else
		n->ndup.dup_word = make_word_node();
}

int goodname(const char *p)
{
	if (!is_name((signed char)*p))
		return 0;
	while (*++p) {
		if (!is_in_name((signed char)*p))
			return 0;
	}
	return 1;
}

void syntax_expect(int token)
{
	char msg[64];

	if (token >= 0)
		fmtstr(msg, 64, "%s unexpected (expecting %s)", tokname[lasttoken], tokname[token]);
	else
		fmtstr(msg, 64, "%s unexpected", tokname[lasttoken]);
	syntax_error(msg);
}

void syntax_error(const char *msg)
{
	noalias = 0;
	if (commandname)
		outfmt(&errout, "%s: %d: ", commandname, startlinno);
	outfmt(&errout, "Syntax error: %s\n", msg);
	exerror(EXC_ERROR, NULL);
}

void set_prompt(int which)
{
	whichprompt = which;
	if (el == NULL)
		out2str(getprompt());
}

/* Appends at most the room left; never overruns the buffer. */
static void prompt_insert(char *buf, size_t *len, size_t size, const char *s, size_t n)
{
	size_t room = size - 1 - *len;

	if (n > room)
		n = room;
	memcpy(buf + *len, s, n);
	*len += n;
}

const char *getprompt(void)
{
	static char ps[128];
	const char *fmt, *p, *s;
	char host[256], cwd[4096];
	size_t len = 0;
	struct passwd *pw;

	switch (whichprompt) {
	case 0:
		return "";
	case 1:
		fmt = lookupvar("PS1");
		break;
	case 2:
		fmt = lookupvar("PS2");
		break;
	default:
		return "<internal prompt error>";
	}
	if (fmt == NULL)
		fmt = "";
	for (p = fmt; *p && len < sizeof ps - 1; p++) {
		if (*p != '\\') {
			ps[len++] = *p;
			continue;
		}
		switch (p[1]) {
		case '$':
			prompt_insert(ps, &len, sizeof ps, geteuid() == 0 ? "#" : "$", 1);
			p++;
			break;
		case 'h':
		case 'H':
			if (gethostname(host, sizeof host) == 0) {
				host[sizeof host - 1] = '\0';
				s = p[1] == 'h' ? strchr(host, '.') : NULL;
				prompt_insert(ps, &len, sizeof ps, host, s ? (size_t)(s - host) : strlen(host));
			}
			p++;
			break;
		case 'w':
		case 'W':
			if (getcwd(cwd, sizeof cwd) != NULL) {
				s = cwd;
				if (p[1] == 'W') {
					s = strrchr(cwd, '/');
					s = s ? s + 1 : cwd;
				}
				prompt_insert(ps, &len, sizeof ps, s, strlen(s));
			}
			p++;
			break;
		case 'u':
			if ((pw = getpwuid(geteuid())) != NULL)
				prompt_insert(ps, &len, sizeof ps, pw->pw_name, strlen(pw->pw_name));
			p++;
			break;
		case '\\':
			prompt_insert(ps, &len, sizeof ps, "\\", 1);
			p++;
			break;
		case '\0':
			prompt_insert(ps, &len, sizeof ps, "\\", 1);
			break;
		default:
			prompt_insert(ps, &len, sizeof ps, p, 2);
			p++;
			break;
		}
	}
	ps[len] = '\0';
	return ps;
}
