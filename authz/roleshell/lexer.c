/* The word reader: builds word text with its control bytes, parses command
 * substitutions at once, recognises redirection operators and reads the
 * text of here-documents. */
#include <string.h>

#include "error.h"
#include "input.h"
#include "memalloc.h"
#include "nodes.h"
#include "parser.h"
#include "syntax.h"

/* State of one read_word call. */
struct word_state {
	const char *syntax;
	const char *prevsyntax;
	int dblquote;
	int quotef;
	int varnest;
	int arinest;
	int parenlevel;
	struct node_list_cell *bqlist;
	struct node_list_cell **bqtail;
	const char *eofmark;
};

#define PUT(c, p) stack_putc((c), p)

/* At the start of a here-document line: the end marker's line ends the
 * document (INPUT_EOF); any other line is given back to the input. */
static int check_end(int c, struct word_state *ws, int striptabs)
{
	char line[80];
	const char *mark = ws->eofmark;
	size_t n;

	if (mark == NULL)
		return c;
	if (striptabs) {
		while (c == '\t')
			c = pgetc();
	}
	if (c == *mark) {
		if (pfgets(line, sizeof line) != NULL) {
			n = strlen(mark + 1);
			if (strncmp(line, mark + 1, n) == 0 && line[n] == '\n' && line[n + 1] == '\0') {
				c = INPUT_EOF;
				plinno++;
				needprompt = doprompt;
			} else {
				push_marker_line(line);
			}
		}
	}
	return c;
}

static char *parse_redir(int c, char *out)
{
	char fd = *stack_block();
	union node *np;

	(void)out;
	np = stalloc((int)sizeof(union node));
	memset(np, 0, sizeof *np);
	if (c == '>') {
		np->nfile.fd = 1;
		c = pgetc();
		if (c == '>')
			np->type = NODE_REDIR_APPEND;
		else if (c == '&')
			np->type = NODE_REDIR_DUPOUT;
		else if (c == '|')
			np->type = NODE_REDIR_CLOBBER;
		else {
			np->type = NODE_REDIR_OUT;
			pungetc();
		}
	} else {
		np->nfile.fd = 0;
		c = pgetc();
		if (c == '<') {
			struct heredoc_entry *h = stalloc((int)sizeof *h);

			np->type = NODE_REDIR_HERE;
			memset(h, 0, sizeof *h);
			h->here = np;
			c = pgetc();
			if (c == '-')
				h->strip_tabs = 1;
			else
				pungetc();
			heredoc = h;
		} else if (c == '&') {
			np->type = NODE_REDIR_DUPIN;
		} else if (c == '>') {
			np->type = NODE_REDIR_INOUT;
		} else {
			np->type = NODE_REDIR_IN;
			pungetc();
		}
	}
	if (is_digit(fd))
		np->nfile.fd = fd - '0';
	redirnode = np;
	return NULL;
}

/* A command substitution; returns the new write position. */
static char *parse_backquote(char *out, struct word_state *ws, int oldstyle)
{
	struct jmploc jmploc;
	struct jmploc *volatile savehandler = handler;
	char *volatile str = NULL;
	char *volatile bqtext = NULL;
	volatile int saveinsidebq = insidebq;
	volatile int pushed = 0;
	int savelen, saveprompt = 0, c;
	struct node_list_cell *cell;
	union node *n;

	savelen = (int)(out - stack_block());
	if (savelen > 0) {
		defer_interrupts();
		str = ckmalloc(savelen);
		memcpy(str, stack_block(), (size_t)savelen);
		allow_interrupts();
	}
	if (setjmploc(&jmploc)) {
		defer_interrupts();
		if (pushed)
			popfile();
		if (bqtext)
			ckfree(bqtext);
		if (str)
			ckfree(str);
		allow_interrupts();
		insidebq = saveinsidebq;
		handler = savehandler;
		exraise(exception);
	}
	handler = &jmploc;
	if (oldstyle) {
		char *pout;
		int len;

		start_stack_str(pout);
		for (;;) {
			if (needprompt) {
				set_prompt(2);
				needprompt = 0;
			}
			c = pgetc();
			if (c == '`')
				break;
			if (c == '\\') {
				c = pgetc();
				if (c == '\n') {
					plinno++;
					set_prompt(doprompt ? 2 : 0);
					continue;
				}
				if (c != '\\' && c != '`' && c != '$' && (!ws->dblquote || c != '"'))
					PUT('\\', pout);
			}
			if (c == '\n') {
				plinno++;
				needprompt = doprompt;
			}
			if (c == INPUT_EOF) {
				startlinno = plinno;
				syntax_error("EOF in backquote substitution");
			}
			PUT(c, pout);
		}
		PUT('\0', pout);
		len = (int)(pout - stack_block());
		defer_interrupts();
		bqtext = ckmalloc(len);
		memcpy(bqtext, stack_block(), (size_t)len);
		setinputstring(bqtext, 1);
		pushed = 1;
		allow_interrupts();
	}
	cell = stalloc((int)sizeof *cell);
	cell->next = NULL;
	cell->node = NULL;
	*ws->bqtail = cell;
	ws->bqtail = &cell->next;
	insidebq = oldstyle;
	if (oldstyle) {
		saveprompt = doprompt;
		doprompt = 0;
	}
	n = parse_list(0);
	if (oldstyle)
		doprompt = saveprompt;
	else if (read_token() != TRPAREN)
		syntax_expect(TRPAREN);
	cell->node = n;
	if (oldstyle) {
		defer_interrupts();
		popfile();
		pushed = 0;
		ckfree(bqtext);
		bqtext = NULL;
		allow_interrupts();
		tokpushback = 0;
	}
	start_stack_str(out);
	check_str_space(savelen + 4, out);
	if (savelen > 0) {
		memcpy(out, str, (size_t)savelen);
		stack_adjust(savelen, out);
		defer_interrupts();
		ckfree(str);
		str = NULL;
		allow_interrupts();
	}
	insidebq = saveinsidebq;
	handler = savehandler;
	PUT((ws->dblquote || ws->arinest) ? CTLCMDSUBQ : CTLCMDSUB, out);
	return out;
}

/* After '$': a parameter, a command substitution or arithmetic. */
static char *parse_dollar(char *out, struct word_state *ws)
{
	int c = pgetc();
	int subtype, flags = 0, braced = 0, typeoff;
	const char *kinds = "}-+?=", *k;

	if (c == '(') {
		if (pgetc() == '(') {
			if (++ws->arinest == 1) {
				ws->prevsyntax = ws->syntax;
				ws->syntax = arisyntax;
				PUT(CTLARI, out);
				PUT(ws->dblquote ? '"' : ' ', out);
			} else {
				PUT('(', out);
			}
			return out;
		}
		pungetc();
		return parse_backquote(out, ws, 0);
	}
	if (c != '{' && !is_name(c) && !is_special(c)) {
		PUT('$', out);
		pungetc();
		return out;
	}
	PUT(CTLPARAM, out);
	typeoff = (int)(out - stack_block());
	PUT(0, out);
	subtype = VSUB_PLAIN;
	if (c == '{') {
		braced = 1;
		c = pgetc();
		if (c == '#') {
			c = pgetc();
			if (c == '}')
				c = '#';
			else
				subtype = VSUB_LENGTH;
		} else {
			subtype = 0;
		}
	}
	if (is_name(c)) {
		do {
			PUT(c, out);
			c = pgetc();
		} while (is_in_name(c));
	} else if (is_digit(c)) {
		do {
			PUT(c, out);
			c = pgetc();
		} while (braced && is_digit(c));
	} else if (is_special(c)) {
		PUT(c, out);
		c = pgetc();
	} else {
		subtype = VSUB_BAD;
		if (c == '}' || c == INPUT_EOF || c == '\n')
			pungetc();
		else
			PUT(c, out);
	}
	if (subtype == 0) {
		switch (c) {
		case '#':
		case '%': {
			int base = c == '#' ? VSUB_TRIM_SHORT_PREFIX : VSUB_TRIM_SHORT_SUFFIX;

			if (pgetc() == c)
				subtype = base + 1;
			else {
				subtype = base;
				pungetc();
			}
			break;
		}
		default:
			if (c == ':') {
				flags |= VSUB_COLON;
				c = pgetc();
			}
			k = c > 0 ? strchr(kinds, c) : NULL;
			if (k != NULL) {
				subtype = (int)(k - kinds) + 1;
			} else {
				subtype = VSUB_BAD;
				if (flags & VSUB_COLON)
					PUT(':', out);
				if (c == INPUT_EOF || c == '\n')
					pungetc();
				else
					PUT(c, out);
			}
			break;
		}
	} else if (subtype != VSUB_BAD) {
		pungetc();
	}
	PUT('=', out);
	if (subtype != VSUB_LENGTH && (ws->dblquote || ws->arinest))
		flags |= VSUB_QUOTED;
	stack_block()[typeoff] = (char)(subtype | flags);
	if (subtype != VSUB_PLAIN)
		ws->varnest++;
	return out;
}

int read_word(int c, const char *syntax, const char *end_marker, int strip_tabs)
{
	struct word_state ws;
	char *out;
	int len, d;

	memset(&ws, 0, sizeof ws);
	ws.syntax = syntax;
	ws.prevsyntax = basesyntax;
	ws.dblquote = syntax == dqsyntax;
	ws.bqtail = &ws.bqlist;
	ws.eofmark = end_marker;
	startlinno = plinno;
	start_stack_str(out);
	c = check_end(c, &ws, strip_tabs);
	for (;;) {
		check_str_space(4, out);
		switch (ws.syntax[c + SYNBASE]) {
		case SC_NEWLINE:
			if (ws.syntax == basesyntax)
				goto endword;
			PUT(c, out);
			plinno++;
			set_prompt(doprompt ? 2 : 0);
			c = check_end(pgetc(), &ws, strip_tabs);
			continue;
		case SC_WORD:
			PUT(c, out);
			break;
		case SC_CTL:
			if (!(ws.eofmark && !ws.dblquote))
				PUT(CTLLIT, out);
			PUT(c, out);
			break;
		case SC_BACKSLASH:
			d = pgetc();
			if (d == INPUT_EOF) {
				PUT('\\', out);
				pungetc();
			} else if (d == '\n') {
				plinno++;
				set_prompt(doprompt ? 2 : 0);
			} else {
				if (ws.dblquote && d != '\\' && d != '`' && d != '$' && (d != '"' || ws.eofmark))
					PUT('\\', out);
				if (sqsyntax[d + SYNBASE] == SC_CTL)
					PUT(CTLLIT, out);
				else if (!ws.eofmark)
					PUT(CTLQMARK, out);
				PUT(d, out);
				ws.quotef++;
			}
			break;
		case SC_SQUOTE:
			if (!ws.eofmark)
				PUT(CTLQMARK, out);
			ws.syntax = sqsyntax;
			break;
		case SC_DQUOTE:
			if (!ws.eofmark)
				PUT(CTLQMARK, out);
			ws.syntax = dqsyntax;
			ws.dblquote = 1;
			break;
		case SC_ENDQUOTE:
			if (ws.eofmark && !ws.arinest && !ws.varnest) {
				PUT(c, out);
			} else {
				if (ws.arinest) {
					ws.syntax = arisyntax;
					ws.dblquote = 0;
				} else if (!ws.eofmark) {
					ws.syntax = basesyntax;
					ws.dblquote = 0;
				}
				ws.quotef++;
			}
			break;
		case SC_BACKQUOTE:
			out = parse_backquote(out, &ws, 1);
			break;
		case SC_DOLLAR:
			out = parse_dollar(out, &ws);
			break;
		case SC_ENDVAR:
			if (ws.varnest > 0) {
				ws.varnest--;
				PUT(CTLPARAMEND, out);
			} else {
				PUT(c, out);
			}
			break;
		case SC_LPAREN:
			ws.parenlevel++;
			PUT(c, out);
			break;
		case SC_RPAREN:
			if (ws.parenlevel > 0) {
				PUT(c, out);
				ws.parenlevel--;
			} else if (pgetc() == ')') {
				if (--ws.arinest == 0) {
					PUT(CTLARIEND, out);
					ws.syntax = ws.prevsyntax;
					ws.dblquote = ws.syntax == dqsyntax;
				} else {
					PUT(')', out);
				}
			} else {
				pungetc();
				PUT(')', out);
			}
			break;
		case SC_EOF:
			goto endword;
		case SC_SPECIAL:
			if (ws.varnest == 0)
				goto endword;
			PUT(c, out);
			break;
		}
		c = pgetc_macro();
	}
endword:
	if (ws.syntax == arisyntax)
		syntax_error("Missing '))'");
	if (ws.syntax != basesyntax && !insidebq && !ws.eofmark)
		syntax_error("Unterminated quoted string");
	if (ws.varnest != 0) {
		startlinno = plinno;
		syntax_error("Missing '}'");
	}
	PUT('\0', out);
	len = (int)(out - stack_block());
	if (!ws.eofmark) {
		if ((c == '>' || c == '<') && ws.quotef == 0 && len <= 2 &&
		    (len == 1 || is_digit(*stack_block()))) {
			parse_redir(c, out);
			return lasttoken = TREDIR;
		}
		pungetc();
	}
	quoteflag = ws.quotef;
	backquotelist = ws.bqlist;
	wordtext = stack_block();
	grabstackblock(len);
	return lasttoken = TWORD;
}
