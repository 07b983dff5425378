/* Tracing and the debugging printer of command trees. */
#include "show.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "nodes.h"

void sh_trace(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;

	memset(buf, 0, sizeof buf);
	va_start(ap, fmt);
	vsnprintf(buf, 1023, fmt, ap);
	va_end(ap);
	tracelog(buf);
}

void trputs(const char *s)
{
	tracelog(s);
}

/* The string in double quotes with its control bytes spelled out. */
static char *trace_quoted(const char *s)
{
	size_t len = strlen(s);
	char *out = malloc(len * 2 + 3), *q;

	if (out == NULL)
		return NULL;
	q = out;
	*q++ = '"';
	for (; *s; s++) {
		char esc = 0;

		switch (*s) {
		case '\t': esc = 't'; break;
		case '\n': esc = 'n'; break;
		case '\r': esc = 'r'; break;
		case CTLLIT: esc = 'e'; break;
		case CTLPARAM: esc = 'v'; break;
		case CTLPARAMEND: esc = 'V'; break;
		case CTLCMDSUB: esc = 'q'; break;
		case CTLCMDSUBQ: esc = 'Q'; break;
		case '"':
		case '\\': esc = *s; break;
		}
		if (esc) {
			*q++ = '\\';
			*q++ = esc;
		} else {
			*q++ = *s;
		}
	}
	*q++ = '"';
	*q = '\0';
	return out;
}

void trargs(char **ap)
{
	for (; *ap; ap++) {
		char *q = trace_quoted(*ap);

		if (q != NULL) {
			tracelog(q);
			free(q);
		}
	}
}

void opentrace(void)
{
}

void showtree(union node *n)
{
	trputs("showtree called\n");
	print_tree(n, 1, NULL, stdout);
}

static void print_indent(int amount, const char *pfx, FILE *fp)
{
	int i;

	for (i = 0; i < amount; i++) {
		if (pfx && i == amount - 1)
			fputs(pfx, fp);
		putc('\t', fp);
	}
}

void print_tree(union node *n, int ind, const char *pfx, FILE *fp)
{
	struct node_list_cell *lp;
	const char *s;

	if (n == NULL)
		return;
	print_indent(ind, pfx, fp);
	switch (n->type) {
	case NODE_SEQ:
		s = "; ";
		goto binop;
	case NODE_ANDIF:
		s = " && ";
		goto binop;
	case NODE_ORIF:
		s = " || ";
	binop:
		/* One line: the indentation is written once, above. */
		print_tree(n->nbinary.left, -1, NULL, fp);
		fputs(s, fp);
		print_tree(n->nbinary.right, -1, NULL, fp);
		if (ind >= 0)
			putc('\n', fp);
		break;
	case NODE_SIMPLE:
		print_command(n, fp);
		if (ind >= 0)
			putc('\n', fp);
		break;
	case NODE_PIPELINE:
		for (lp = n->npipe.commands; lp; lp = lp->next) {
			print_command(lp->node, fp);
			if (lp->next)
				fputs(" | ", fp);
		}
		if (n->npipe.background)
			fputs(" &", fp);
		if (ind >= 0)
			putc('\n', fp);
		break;
	default:
		fprintf(fp, "<node type %d>", n->type);
		if (ind >= 0)
			putc('\n', fp);
		break;
	}
}

void print_command(union node *cmd, FILE *fp)
{
	union node *np;
	const char *s;
	int dftfd;
	int first = 1;

	if (cmd->type != NODE_SIMPLE) {
		fprintf(fp, "<node type %d>", cmd->type);
		return;
	}
	for (np = cmd->ncmd.args; np; np = np->narg.next) {
		if (!first)
			putc(' ', fp);
		print_word(np, fp);
		first = 0;
	}
	for (np = cmd->ncmd.redirect; np; np = np->nfile.next) {
		if (!first)
			putc(' ', fp);
		first = 0;
		dftfd = 0;
		switch (np->type) {
		case NODE_REDIR_OUT: s = ">"; dftfd = 1; break;
		case NODE_REDIR_IN: s = "<"; break;
		case NODE_REDIR_INOUT: s = "<>"; break;
		case NODE_REDIR_APPEND: s = ">>"; dftfd = 1; break;
		case NODE_REDIR_CLOBBER: s = ">|"; dftfd = 1; break;
		case NODE_REDIR_DUPOUT: s = ">&"; dftfd = 1; break;
		case NODE_REDIR_DUPIN: s = "<&"; break;
		case NODE_REDIR_HERE:
		case NODE_REDIR_HEREEXP: s = "<<"; break;
		default: s = "*error*"; break;
		}
		if (np->nfile.fd != dftfd)
			fprintf(fp, "%d", np->nfile.fd);
		fputs(s, fp);
		if (np->type == NODE_REDIR_DUPOUT || np->type == NODE_REDIR_DUPIN) {
			if (np->ndup.dup_fd >= 0)
				fprintf(fp, "%d", np->ndup.dup_fd);
			else
				putc('-', fp);
		} else if (np->type == NODE_REDIR_HERE) {
			fputs("HERE", fp);
		} else if (np->type == NODE_REDIR_HEREEXP) {
			fputs("XHERE", fp);
		} else if (np->type >= NODE_REDIR_OUT && np->type <= NODE_REDIR_CLOBBER) {
			print_word(np->nfile.target, fp);
		}
	}
}

void print_word(union node *arg, FILE *fp)
{
	struct node_list_cell *bqlist;
	const char *p;
	int subtype;

	if (arg->type != NODE_WORD) {
		printf("<node type %d>\n", arg->type);
		fflush(stdout);
		abort();
	}
	bqlist = arg->narg.backquotes;
	for (p = arg->narg.text; *p; p++) {
		switch (*p) {
		case CTLLIT:
			if (p[1] == '\0')
				break;
			putc(*++p, fp);
			break;
		case CTLPARAM:
			putc('$', fp);
			putc('{', fp);
			subtype = *++p & 0xff;
			if (subtype == 0) {
				p--;
				break;
			}
			if ((subtype & VSUB_TYPE_MASK) == VSUB_LENGTH)
				putc('#', fp);
			while (p[1] && p[1] != '=')
				putc(*++p, fp);
			if (p[1] == '=')
				p++;
			if (subtype & VSUB_COLON)
				putc(':', fp);
			switch (subtype & VSUB_TYPE_MASK) {
			case VSUB_PLAIN: putc('}', fp); break;
			case VSUB_DEFAULT: putc('-', fp); break;
			case VSUB_ALTERNATE: putc('+', fp); break;
			case VSUB_ERROR: putc('?', fp); break;
			case VSUB_ASSIGN: putc('=', fp); break;
			case VSUB_TRIM_SHORT_PREFIX: putc('#', fp); break;
			case VSUB_TRIM_LONG_PREFIX: fputs("##", fp); break;
			case VSUB_TRIM_SHORT_SUFFIX: putc('%', fp); break;
			case VSUB_TRIM_LONG_SUFFIX: fputs("%%", fp); break;
			case VSUB_LENGTH: break;
			default: fprintf(fp, "<subtype %d>", subtype); break;
			}
			break;
		case CTLPARAMEND:
			putc('}', fp);
			break;
		case CTLCMDSUB:
		case CTLCMDSUBQ:
			putc('$', fp);
			putc('(', fp);
			if (bqlist) {
				print_tree(bqlist->node, -1, NULL, fp);
				bqlist = bqlist->next;
			}
			putc(')', fp);
			break;
		default:
			putc(*p, fp);
			break;
		}
	}
}
