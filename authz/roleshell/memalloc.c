/* Heap wrappers and the stack allocator. */
#include "memalloc.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "error.h"
#include "output.h"

void *ckmalloc(int n)
{
	void *p;

	defer_interrupts();
	p = n >= 0 ? malloc((size_t)n) : NULL;
	allow_interrupts();
	if (p == NULL)
		error("Out of space");
	return p;
}

void *ckrealloc(void *p, int n)
{
	defer_interrupts();
	p = n >= 0 ? realloc(p, (size_t)n) : NULL;
	allow_interrupts();
	if (p == NULL)
		error("Out of space");
	return p;
}

void ckfree(void *p)
{
	defer_interrupts();
	free(p);
	allow_interrupts();
}

char *savestr(const char *s)
{
	size_t len = strlen(s) + 1;
	char *p;

	if (len > 0x7fffffff)
		error("Out of space");
	p = ckmalloc((int)len);
	memcpy(p, s, len);
	return p;
}

/* A block: the link to the previous block, then the usable space. */
struct stack_block {
	struct stack_block *prev;
	char space[];
};

static struct stack_block *stackp;
static struct stackmark *markp;
char *stacknxt;
int stacknleft;
int sstrnleft;
int herefd = -1;

void *stalloc(int nbytes)
{
	char *p;

	nbytes = SHELL_ALIGN(nbytes);
	if (nbytes < 0)
		error("Out of space");
	if (nbytes > stacknleft) {
		int blocksize = nbytes < MINSIZE ? MINSIZE : nbytes;
		struct stack_block *sp;

		if (blocksize > 0x7fffffff - (int)sizeof(struct stack_block))
			error("Out of space");
		defer_interrupts();
		sp = ckmalloc((int)sizeof(struct stack_block) + blocksize);
		sp->prev = stackp;
		stackp = sp;
		stacknxt = sp->space;
		stacknleft = blocksize;
		allow_interrupts();
	}
	p = stacknxt;
	stacknxt += nbytes;
	stacknleft -= nbytes;
	return p;
}

void stunalloc(void *p)
{
	if (p == NULL) {
		(void)!write(2, "stunalloc\n", 10);
		abort();
	}
	stacknleft += (int)(stacknxt - (char *)p);
	stacknxt = p;
}

void setstackmark(struct stackmark *mark)
{
	mark->stackp = stackp;
	mark->stacknxt = stacknxt;
	mark->stacknleft = stacknleft;
	mark->marknext = markp;
	markp = mark;
}

void popstackmark(struct stackmark *mark)
{
	struct stack_block *sp;

	defer_interrupts();
	markp = mark->marknext;
	while (stackp != mark->stackp) {
		sp = stackp;
		stackp = sp->prev;
		ckfree(sp);
	}
	stacknxt = mark->stacknxt;
	stacknleft = mark->stacknleft;
	allow_interrupts();
}

void grabstackblock(int len)
{
	len = SHELL_ALIGN(len);
	stacknxt += len;
	stacknleft -= len;
}

void growstackblock(void)
{
	int newlen;

	if (stacknleft != 0) {
		if (stacknleft > (0x7fffffff - 200) / 2)
			error("Out of space");
		newlen = SHELL_ALIGN((stacknleft + 50) * 2);
	} else {
		newlen = MINSIZE;
	}
	if (stackp != NULL && stacknxt == stackp->space) {
		struct stack_block *oldstackp = stackp, *sp;
		struct stackmark *xmark;

		defer_interrupts();
		sp = ckrealloc(stackp, newlen);
		stackp = sp;
		stacknxt = sp->space;
		stacknleft = newlen - (int)sizeof(struct stack_block);
		/* Marks that recorded the old block move with its data. */
		for (xmark = markp; xmark != NULL && xmark->stackp == oldstackp;
		     xmark = xmark->marknext) {
			xmark->stackp = stackp;
			xmark->stacknxt = stacknxt;
			xmark->stacknleft = stacknleft;
		}
		allow_interrupts();
	} else {
		char *oldspace = stacknxt;
		int oldlen = stacknleft;
		char *p = stalloc(newlen);

		if (oldlen != 0)
			memcpy(p, oldspace, (size_t)oldlen);
		stunalloc(p);
	}
}

char *growstackstr(void)
{
	int len = stacknleft;

	if (herefd >= 0 && len >= 1024) {
		xwrite(herefd, stacknxt, len);
		sstrnleft = len - 1;
		return stacknxt;
	}
	growstackblock();
	sstrnleft = stacknleft - len - 1;
	return stacknxt + len;
}

char *makestrspace(void)
{
	int used = stacknleft - sstrnleft;

	growstackblock();
	sstrnleft = stacknleft - used;
	return stacknxt + used;
}

void ungrabstackstr(char *s, char *p)
{
	stacknleft += (int)(stacknxt - s);
	stacknxt = s;
	sstrnleft = stacknleft - (int)(p - s);
}
