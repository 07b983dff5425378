/* Parse-only harness: reads a script (a file named on the command line, or
 * standard input), parses every command and prints it, first with the
 * shell's own tree printer and then as a full structural dump.  A syntax
 * error prints the shell's message and exits with status 2. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "error.h"
#include "input.h"
#include "memalloc.h"
#include "nodes.h"
#include "output.h"
#include "parser.h"
#include "show.h"

static const char *const kind_names[NODE_KINDS] = {
	"SEQ", "SIMPLE", "PIPELINE", "REDIRECTED", "BACKGROUND", "SUBSHELL", "ANDIF", "ORIF", "IF",
	"WHILE", "UNTIL", "FOR", "CASE", "CASEITEM", "FUNCDEF", "WORD", "REDIR_OUT", "REDIR_IN",
	"REDIR_INOUT", "REDIR_APPEND", "REDIR_CLOBBER", "REDIR_DUPOUT", "REDIR_DUPIN", "REDIR_HERE",
	"REDIR_HEREEXP", "NEGATE",
};

static void indent(int depth)
{
	for (int i = 0; i < depth; i++)
		fputs("  ", stdout);
}

/* Word text with control and other unprintable bytes as \xNN. */
static void text(const char *s)
{
	putchar('"');
	for (; *s; s++) {
		unsigned char c = (unsigned char)*s;

		if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
			printf("\\x%02x", c);
		else
			putchar(c);
	}
	putchar('"');
}

static void dump(const union node *n, int depth);

static void dump_list(const char *label, const union node *n, int depth)
{
	indent(depth);
	printf("%s:\n", label);
	for (; n; n = n->narg.next)
		dump(n, depth + 1);
}

static void dump_field(const char *label, const union node *n, int depth)
{
	indent(depth);
	printf("%s:%s\n", label, n ? "" : " -");
	if (n)
		dump(n, depth + 1);
}

static void dump(const union node *n, int depth)
{
	const struct node_list_cell *lp;

	indent(depth);
	if (n->type < 0 || n->type >= NODE_KINDS) {
		printf("?%d\n", n->type);
		return;
	}
	printf("%s", kind_names[n->type]);
	switch (n->type) {
	case NODE_SIMPLE:
		printf("%s\n", n->ncmd.background ? " &" : "");
		if (n->ncmd.args)
			dump_list("args", n->ncmd.args, depth + 1);
		if (n->ncmd.redirect)
			dump_list("redirect", n->ncmd.redirect, depth + 1);
		break;
	case NODE_PIPELINE:
		printf("%s\n", n->npipe.background ? " &" : "");
		for (lp = n->npipe.commands; lp; lp = lp->next)
			dump(lp->node, depth + 1);
		break;
	case NODE_REDIRECTED:
	case NODE_BACKGROUND:
	case NODE_SUBSHELL:
		putchar('\n');
		dump_field("body", n->nredir.body, depth + 1);
		if (n->nredir.redirect)
			dump_list("redirect", n->nredir.redirect, depth + 1);
		break;
	case NODE_SEQ:
	case NODE_ANDIF:
	case NODE_ORIF:
	case NODE_WHILE:
	case NODE_UNTIL:
		putchar('\n');
		dump_field("left", n->nbinary.left, depth + 1);
		dump_field("right", n->nbinary.right, depth + 1);
		break;
	case NODE_IF:
		putchar('\n');
		dump_field("test", n->nif.test, depth + 1);
		dump_field("then", n->nif.then_part, depth + 1);
		dump_field("else", n->nif.else_part, depth + 1);
		break;
	case NODE_FOR:
		printf(" %s\n", n->nfor.var);
		dump_list("args", n->nfor.args, depth + 1);
		dump_field("body", n->nfor.body, depth + 1);
		break;
	case NODE_CASE:
		putchar('\n');
		dump_field("subject", n->ncase.subject, depth + 1);
		for (n = n->ncase.items; n; n = n->nclist.next) {
			indent(depth + 1);
			puts("CASEITEM");
			dump_list("patterns", n->nclist.patterns, depth + 2);
			dump_field("body", n->nclist.body, depth + 2);
		}
		break;
	case NODE_FUNCDEF:
		putchar(' ');
		text(n->narg.text);
		putchar('\n');
		dump_field("body", n->narg.next, depth + 1);
		break;
	case NODE_WORD:
		putchar(' ');
		text(n->narg.text);
		putchar('\n');
		for (lp = n->narg.backquotes; lp; lp = lp->next)
			dump_field("cmdsub", lp->node, depth + 1);
		break;
	case NODE_REDIR_DUPOUT:
	case NODE_REDIR_DUPIN:
		printf(" fd=%d dup=%d\n", n->ndup.fd, n->ndup.dup_fd);
		if (n->ndup.dup_word)
			dump(n->ndup.dup_word, depth + 1);
		break;
	case NODE_REDIR_HERE:
	case NODE_REDIR_HEREEXP:
		printf(" fd=%d\n", n->nhere.fd);
		dump_field("doc", n->nhere.doc, depth + 1);
		break;
	case NODE_NEGATE:
		putchar('\n');
		dump(n->nnot.command, depth + 1);
		break;
	default:
		printf(" fd=%d\n", n->nfile.fd);
		dump(n->nfile.target, depth + 1);
		break;
	}
}

int main(int argc, char **argv)
{
	struct jmploc jmploc;
	struct stackmark mark;
	union node *n;

	if (argc > 1) {
		commandname = argv[1];
		if (setjmploc(&jmploc)) {
			flushall();
			return 2;
		}
		handler = &jmploc;
		setinputfile(argv[1], 0);
	}
	if (setjmploc(&jmploc)) {
		fflush(stdout);
		flushall();
		return 2;
	}
	handler = &jmploc;
	for (;;) {
		setstackmark(&mark);
		n = parsecmd(0);
		if (n == PARSE_EOF)
			break;
		if (n != NULL) {
			print_tree(n, 0, NULL, stdout);
			if (n->type != NODE_SIMPLE && n->type != NODE_PIPELINE && n->type != NODE_SEQ &&
			    n->type != NODE_ANDIF && n->type != NODE_ORIF)
				putchar('\n');
			dump(n, 0);
			puts("--");
		}
		popstackmark(&mark);
	}
	fflush(stdout);
	return 0;
}
