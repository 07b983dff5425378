/* The shell's own buffered output streams. */
#include "output.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "error.h"
#include "memalloc.h"
#include "var.h"

#define OUTBUFSIZ 1024
#define ERROUTBUFSIZ 100

struct output output = {NULL, 0, NULL, OUTBUFSIZ, 1, 0};
struct output errout = {NULL, 0, NULL, ERROUTBUFSIZ, 2, 0};
struct output memout = {NULL, 0, NULL, 0, OUT_MEMORY, 0};
struct output *out1 = &output;
struct output *out2 = &errout;

void outstr(const char *p, struct output *file)
{
	while (*p)
		outc(*p++, file);
	if (file == out2)
		flushout(file);
}

/* Bytes that make a word need quoting to be read back as itself. */
static const char qchars[] = "|&;<>()$`\\\"'";

void outqstr(const char *p, struct output *file)
{
	const char *ifs = lookupvar("IFS");
	const char *q;

	if (*p == '\0') {
		outstr("''", file);
		return;
	}
	if (strpbrk(p, qchars) == NULL && (ifs == NULL || *ifs == '\0' || strpbrk(p, ifs) == NULL)) {
		outstr(p, file);
		return;
	}
	outc('\'', file);
	for (q = p; *q; q++) {
		if (*q == '\'') {
			outc('\'', file);
			outc('\\', file);
			outc('\'', file);
			outc('\'', file);
		} else {
			outc(*q, file);
		}
	}
	outc('\'', file);
	if (file == out2)
		flushout(file);
}

void out1str(const char *p) { outstr(p, out1); }
void out2str(const char *p) { outstr(p, out2); }
void out1qstr(const char *p) { outqstr(p, out1); }
void out2qstr(const char *p) { outqstr(p, out2); }

/* Overflow of a caller's fixed buffer lands here, reused as it fills. */
static char block_scratch[16];

void emptyoutbuf(struct output *dest)
{
	int offset;

	if (dest->fd == OUT_BLOCK) {
		dest->nextc = block_scratch;
		dest->nleft = (int)sizeof block_scratch;
		dest->flags |= OUT_ERROR;
	} else if (dest->buf == NULL) {
		defer_interrupts();
		dest->buf = ckmalloc(dest->bufsize);
		dest->nextc = dest->buf;
		dest->nleft = dest->bufsize;
		allow_interrupts();
	} else if (dest->fd == OUT_MEMORY) {
		offset = dest->bufsize;
		if (offset > 0x3fffffff)
			error("Out of space");
		defer_interrupts();
		dest->bufsize <<= 1;
		dest->buf = ckrealloc(dest->buf, dest->bufsize);
		dest->nleft = dest->bufsize - offset;
		dest->nextc = dest->buf + offset;
		allow_interrupts();
	} else {
		flushout(dest);
	}
	dest->nleft--;
}

void flushout(struct output *dest)
{
	if (dest->buf == NULL || dest->nextc == dest->buf || dest->fd < 0)
		return;
	if (xwrite(dest->fd, dest->buf, dest->nextc - dest->buf) < 0)
		dest->flags |= OUT_ERROR;
	dest->nextc = dest->buf;
	dest->nleft = dest->bufsize;
}

void flushall(void)
{
	flushout(&output);
	flushout(&errout);
}

void freestdout(void)
{
	defer_interrupts();
	if (output.buf) {
		ckfree(output.buf);
		output.buf = NULL;
		output.nextc = NULL;
		output.nleft = 0;
	}
	allow_interrupts();
}

void outfmt(struct output *file, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	doformat(file, fmt, ap);
	va_end(ap);
}

void out1fmt(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	doformat(out1, fmt, ap);
	va_end(ap);
}

void fmtstr(char *outbuf, int length, const char *fmt, ...)
{
	va_list ap;
	struct output strout;

	if (length < 1)
		return;
	strout.nextc = outbuf;
	strout.nleft = length;
	strout.buf = outbuf;
	strout.bufsize = length;
	strout.fd = OUT_BLOCK;
	strout.flags = 0;
	va_start(ap, fmt);
	doformat(&strout, fmt, ap);
	va_end(ap);
	outc('\0', &strout);
	if (strout.flags & OUT_ERROR)
		outbuf[length - 1] = '\0';
}

void doformat(struct output *dest, const char *fmt, va_list ap)
{
	char *s;
	int i, n;

	n = vasprintf(&s, fmt, ap);
	if (n < 0)
		error("Out of space");
	for (i = 0; i < n; i++)
		outc(s[i], dest);
	free(s);
}

ssize_t xwrite(int fd, const char *buf, ssize_t nbytes)
{
	ssize_t ntry, i = 0;
	int zeros = 0;

	while (i < nbytes) {
		ntry = write(fd, buf + i, (size_t)(nbytes - i));
		if (ntry > 0) {
			i += ntry;
			zeros = 0;
		} else if (ntry == 0) {
			if (++zeros > 10)
				return i;
		} else if (errno != EINTR) {
			return -1;
		}
	}
	return i;
}
