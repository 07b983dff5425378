/* Copy and release of function bodies: one heap block holds the whole
 * copy, nodes first, then the strings. */
#include "nodes.h"

#include <string.h>

#include "error.h"
#include "memalloc.h"

static const short nodesize[NODE_KINDS] = {
	[NODE_SEQ] = sizeof(struct node_binary),
	[NODE_SIMPLE] = sizeof(struct node_command),
	[NODE_PIPELINE] = sizeof(struct node_pipeline),
	[NODE_REDIRECTED] = sizeof(struct node_redirected),
	[NODE_BACKGROUND] = sizeof(struct node_redirected),
	[NODE_SUBSHELL] = sizeof(struct node_redirected),
	[NODE_ANDIF] = sizeof(struct node_binary),
	[NODE_ORIF] = sizeof(struct node_binary),
	[NODE_IF] = sizeof(struct node_if),
	[NODE_WHILE] = sizeof(struct node_binary),
	[NODE_UNTIL] = sizeof(struct node_binary),
	[NODE_FOR] = sizeof(struct node_for),
	[NODE_CASE] = sizeof(struct node_case),
	[NODE_CASEITEM] = sizeof(struct node_caseitem),
	[NODE_FUNCDEF] = sizeof(struct node_word),
	[NODE_WORD] = sizeof(struct node_word),
	[NODE_REDIR_OUT] = sizeof(struct node_file),
	[NODE_REDIR_IN] = sizeof(struct node_file),
	[NODE_REDIR_INOUT] = sizeof(struct node_file),
	[NODE_REDIR_APPEND] = sizeof(struct node_file),
	[NODE_REDIR_CLOBBER] = sizeof(struct node_file),
	[NODE_REDIR_DUPOUT] = sizeof(struct node_dup),
	[NODE_REDIR_DUPIN] = sizeof(struct node_dup),
	[NODE_REDIR_HERE] = sizeof(struct node_here),
	[NODE_REDIR_HEREEXP] = sizeof(struct node_here),
	[NODE_NEGATE] = sizeof(struct node_not),
};

struct copy_state {
	long nodes;   /* size pass: node area; copy pass: unused */
	long strings; /* size pass: string area */
	char *funcblock;
	char *funcstring;
};

static void calcsize(struct copy_state *st, union node *n);

static void sizecells(struct copy_state *st, struct node_list_cell *lp)
{
	for (; lp != NULL; lp = lp->next) {
		st->nodes += sizeof(struct node_list_cell);
		calcsize(st, lp->node);
	}
}

static void calcsize(struct copy_state *st, union node *n)
{
	/* Chains (next) are followed in a loop, the rest by recursion. */
	while (n != NULL) {
		if (n->type < 0 || n->type >= NODE_KINDS)
			return;
		st->nodes += nodesize[n->type];
		switch (n->type) {
		case NODE_SIMPLE:
			calcsize(st, n->ncmd.redirect);
			n = n->ncmd.args;
			continue;
		case NODE_PIPELINE:
			sizecells(st, n->npipe.commands);
			return;
		case NODE_REDIRECTED:
		case NODE_BACKGROUND:
		case NODE_SUBSHELL:
			calcsize(st, n->nredir.redirect);
			n = n->nredir.body;
			continue;
		case NODE_SEQ:
		case NODE_ANDIF:
		case NODE_ORIF:
		case NODE_WHILE:
		case NODE_UNTIL:
			calcsize(st, n->nbinary.right);
			n = n->nbinary.left;
			continue;
		case NODE_IF:
			calcsize(st, n->nif.else_part);
			calcsize(st, n->nif.then_part);
			n = n->nif.test;
			continue;
		case NODE_FOR:
			st->strings += (long)strlen(n->nfor.var) + 1;
			calcsize(st, n->nfor.body);
			n = n->nfor.args;
			continue;
		case NODE_CASE:
			calcsize(st, n->ncase.items);
			n = n->ncase.subject;
			continue;
		case NODE_CASEITEM:
			calcsize(st, n->nclist.body);
			calcsize(st, n->nclist.patterns);
			n = n->nclist.next;
			continue;
		case NODE_FUNCDEF:
		case NODE_WORD:
			sizecells(st, n->narg.backquotes);
			st->strings += (long)strlen(n->narg.text) + 1;
			n = n->narg.next;
			continue;
		case NODE_REDIR_OUT:
		case NODE_REDIR_IN:
		case NODE_REDIR_INOUT:
		case NODE_REDIR_APPEND:
		case NODE_REDIR_CLOBBER:
			calcsize(st, n->nfile.target);
			n = n->nfile.next;
			continue;
		case NODE_REDIR_DUPOUT:
		case NODE_REDIR_DUPIN:
			calcsize(st, n->ndup.dup_word);
			n = n->ndup.next;
			continue;
		case NODE_REDIR_HERE:
		case NODE_REDIR_HEREEXP:
			calcsize(st, n->nhere.doc);
			n = n->nhere.next;
			continue;
		case NODE_NEGATE:
			n = n->nnot.command;
			continue;
		}
		return;
	}
}

static union node *copynode(struct copy_state *st, union node *n);

static char *nodesavestr(struct copy_state *st, const char *s)
{
	size_t len = strlen(s) + 1;
	char *rtn = st->funcstring;

	memcpy(rtn, s, len);
	st->funcstring += len;
	return rtn;
}

static struct node_list_cell *copycells(struct copy_state *st, struct node_list_cell *lp)
{
	struct node_list_cell *start = NULL, **lpp = &start;

	for (; lp != NULL; lp = lp->next) {
		struct node_list_cell *c = (struct node_list_cell *)st->funcblock;

		st->funcblock += sizeof(struct node_list_cell);
		c->node = copynode(st, lp->node);
		c->next = NULL;
		*lpp = c;
		lpp = &c->next;
	}
	return start;
}

static union node *copynode(struct copy_state *st, union node *n)
{
	union node *c;

	if (n == NULL || n->type < 0 || n->type >= NODE_KINDS)
		return NULL;
	c = (union node *)st->funcblock;
	st->funcblock += nodesize[n->type];
	switch (n->type) {
	case NODE_SIMPLE:
		c->ncmd.redirect = copynode(st, n->ncmd.redirect);
		c->ncmd.args = copynode(st, n->ncmd.args);
		c->ncmd.background = n->ncmd.background;
		break;
	case NODE_PIPELINE:
		c->npipe.commands = copycells(st, n->npipe.commands);
		c->npipe.background = n->npipe.background;
		break;
	case NODE_REDIRECTED:
	case NODE_BACKGROUND:
	case NODE_SUBSHELL:
		c->nredir.redirect = copynode(st, n->nredir.redirect);
		c->nredir.body = copynode(st, n->nredir.body);
		break;
	case NODE_SEQ:
	case NODE_ANDIF:
	case NODE_ORIF:
	case NODE_WHILE:
	case NODE_UNTIL:
		c->nbinary.right = copynode(st, n->nbinary.right);
		c->nbinary.left = copynode(st, n->nbinary.left);
		break;
	case NODE_IF:
		c->nif.else_part = copynode(st, n->nif.else_part);
		c->nif.then_part = copynode(st, n->nif.then_part);
		c->nif.test = copynode(st, n->nif.test);
		break;
	case NODE_FOR:
		c->nfor.var = nodesavestr(st, n->nfor.var);
		c->nfor.body = copynode(st, n->nfor.body);
		c->nfor.args = copynode(st, n->nfor.args);
		break;
	case NODE_CASE:
		c->ncase.items = copynode(st, n->ncase.items);
		c->ncase.subject = copynode(st, n->ncase.subject);
		break;
	case NODE_CASEITEM:
		c->nclist.body = copynode(st, n->nclist.body);
		c->nclist.patterns = copynode(st, n->nclist.patterns);
		c->nclist.next = copynode(st, n->nclist.next);
		break;
	case NODE_FUNCDEF:
	case NODE_WORD:
		c->narg.backquotes = copycells(st, n->narg.backquotes);
		c->narg.text = nodesavestr(st, n->narg.text);
		c->narg.next = copynode(st, n->narg.next);
		break;
	case NODE_REDIR_OUT:
	case NODE_REDIR_IN:
	case NODE_REDIR_INOUT:
	case NODE_REDIR_APPEND:
	case NODE_REDIR_CLOBBER:
		c->nfile.target = copynode(st, n->nfile.target);
		c->nfile.fd = n->nfile.fd;
		c->nfile.next = copynode(st, n->nfile.next);
		c->nfile.expanded_name = NULL;
		break;
	case NODE_REDIR_DUPOUT:
	case NODE_REDIR_DUPIN:
		c->ndup.dup_word = copynode(st, n->ndup.dup_word);
		c->ndup.dup_fd = n->ndup.dup_fd;
		c->ndup.fd = n->ndup.fd;
		c->ndup.next = copynode(st, n->ndup.next);
		break;
	case NODE_REDIR_HERE:
	case NODE_REDIR_HEREEXP:
		c->nhere.doc = copynode(st, n->nhere.doc);
		c->nhere.fd = n->nhere.fd;
		c->nhere.next = copynode(st, n->nhere.next);
		break;
	case NODE_NEGATE:
		c->nnot.command = copynode(st, n->nnot.command);
		break;
	}
	c->type = n->type;
	return c;
}

union node *copyfunc(union node *n)
{
	struct copy_state st = {0, 0, NULL, NULL};
	char *block;

	if (n == NULL)
		return NULL;
	calcsize(&st, n);
	if (st.nodes + st.strings > 0x7fffffff)
		error("Out of space");
	block = ckmalloc((int)(st.nodes + st.strings));
	st.funcblock = block;
	st.funcstring = block + st.nodes;
	return copynode(&st, n);
}

void freefunc(union node *n)
{
	if (n != NULL)
		ckfree(n);
}
