/* The shell's own buffered output streams: standard output, error output, a
 * memory stream for builtins inside command substitutions, and fixed
 * caller buffers (`fmtstr`).  Shell output never uses stdio. */
#ifndef ROLESHELL_OUTPUT_H
#define ROLESHELL_OUTPUT_H

#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct output {
	char *nextc;
	int nleft;
	char *buf;
	int bufsize;
	short fd;
	short flags;
};

#define OUT_BLOCK -2
#define OUT_MEMORY -3
#define OUT_ERROR 0x01

extern struct output output;
extern struct output errout;
extern struct output memout;
extern struct output *out1;
extern struct output *out2;

void outstr(const char *s, struct output *file);
void outqstr(const char *s, struct output *file);
void out1str(const char *s);
void out2str(const char *s);
void out1qstr(const char *s);
void out2qstr(const char *s);
void emptyoutbuf(struct output *dest);
void flushout(struct output *dest);
void flushall(void);
void freestdout(void);
__attribute__((format(printf, 2, 3))) void outfmt(struct output *file, const char *fmt, ...);
__attribute__((format(printf, 1, 2))) void out1fmt(const char *fmt, ...);
__attribute__((format(printf, 3, 4))) void fmtstr(char *outbuf, int length, const char *fmt, ...);
void doformat(struct output *dest, const char *fmt, va_list ap);
ssize_t xwrite(int fd, const char *buf, ssize_t nbytes);

#define outc(c, file) \
	do { \
		if (--(file)->nleft < 0) \
			emptyoutbuf(file); \
		*(file)->nextc++ = (char)(c); \
	} while (0)
#define out1c(c) outc(c, out1)
#define out2c(c) outc(c, out2)

#ifdef __cplusplus
}
#endif

#endif
