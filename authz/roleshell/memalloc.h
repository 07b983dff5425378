/* Heap wrappers that raise "Out of space", and the stack allocator: an arena
 * of chained blocks released in bulk back to a mark, in which words,
 * expansions and parse results of one command are built.  Strings grow in
 * place at the top of the current block with the byte counter
 * `sstrnleft`. */
#ifndef ROLESHELL_MEMALLOC_H
#define ROLESHELL_MEMALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct stack_block;

struct stackmark {
	struct stack_block *stackp;
	char *stacknxt;
	int stacknleft;
	struct stackmark *marknext;
};

/* Smallest usable size of a new block. */
#define MINSIZE 496
#define SHELL_ALIGN(n) (((n) + 7) & ~7)

extern char *stacknxt;
extern int stacknleft;
extern int sstrnleft;
extern int herefd;

void *ckmalloc(int n);
void *ckrealloc(void *p, int n);
void ckfree(void *p);
char *savestr(const char *s);

void *stalloc(int n);
void stunalloc(void *p);
void setstackmark(struct stackmark *mark);
void popstackmark(struct stackmark *mark);
void grabstackblock(int n);
void growstackblock(void);
char *growstackstr(void);
char *makestrspace(void);
void ungrabstackstr(char *s, char *p);

#define stack_block() stacknxt
#define stack_block_size() stacknleft
#define start_stack_str(p) ((p) = stacknxt, sstrnleft = stacknleft)
#define stack_putc(c, p) \
	do { \
		if (--sstrnleft < 0) \
			(p) = growstackstr(); \
		*(p)++ = (char)(c); \
	} while (0)
#define stack_unputc(p) ((p)--, sstrnleft++)
#define stack_top_char(p) ((p)[-1])
#define stack_adjust(n, p) ((p) += (n), sstrnleft -= (n))
#define check_str_space(n, p) \
	do { \
		while (sstrnleft < (n)) \
			(p) = makestrspace(); \
	} while (0)
#define grab_stack_str(p) ((char *)stalloc(stacknleft - sstrnleft))

#ifdef __cplusplus
}
#endif

#endif
