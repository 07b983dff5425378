/* Input sources. */
#include "input.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "alias.h"
#include "error.h"
#include "memalloc.h"
#include "options.h"
#include "output.h"
#include "trap.h"

struct pushed_string {
	struct pushed_string *previous;
	char *saved_next;
	int saved_line_left;
	int saved_buffer_left;
	struct alias_entry *alias;
};

struct input_source {
	struct input_source *previous;
	int line_number;
	int fd;
	int line_left;
	int buffer_left;
	char *next_byte;
	char *buffer;
	struct pushed_string *pushed;
	struct pushed_string first_pushed;
};

int plinno = 1;
int parsenleft;
int parselleft;
char *parsenextc;
int whichprompt;

void *el;
void *hist;
volatile int gotwinch;

static char basebuf[INPUT_BUFFER_SIZE];
static struct input_source basepf = {NULL, 0, 0, 0, 0, NULL, basebuf, NULL, {NULL, NULL, 0, 0, NULL}};
static struct input_source *current_input = &basepf;

/* The rest of the line last given by the editor, delivered in 1023-byte
 * pieces. */
static const char *el_carry;
static int el_carry_len;

int pgetc(void)
{
	return pgetc_macro();
}

void pungetc(void)
{
	parsenleft++;
	parsenextc--;
}

char *pfgets(char *line, int len)
{
	char *p = line;
	int nleft = len;
	int c;

	while (--nleft > 0) {
		c = pgetc_macro();
		if (c == INPUT_EOF) {
			if (p == line)
				return NULL;
			break;
		}
		*p++ = (char)c;
		if (c == '\n')
			break;
	}
	*p = '\0';
	return line;
}

static int read_input_block(void)
{
	int nr;

	parsenextc = current_input->buffer;
	if (el != NULL && gotwinch) {
		gotwinch = 0;
		input_editor_resize();
	}
retry:
	if (current_input->fd == 0 && el != NULL) {
		if (el_carry == NULL || el_carry_len <= 0) {
			el_carry = input_editor_gets(&el_carry_len);
			if (el_carry == NULL)
				el_carry_len = 0;
		}
		nr = el_carry_len > INPUT_BUFFER_SIZE - 1 ? INPUT_BUFFER_SIZE - 1 : el_carry_len;
		if (nr > 0) {
			memcpy(parsenextc, el_carry, (size_t)nr);
			el_carry += nr;
			el_carry_len -= nr;
		}
	} else {
		nr = (int)read(current_input->fd, parsenextc, INPUT_BUFFER_SIZE - 1);
	}
	if (nr > 0)
		return nr;
	if (nr == 0)
		return -1;
	if (errno == EINTR) {
		check_hangup();
		goto retry;
	}
	if (current_input->fd == 0 && errno == EAGAIN) {
		int flags = fcntl(0, F_GETFL, 0);

		if (flags >= 0 && (flags & O_NONBLOCK)) {
			if (fcntl(0, F_SETFL, flags & ~O_NONBLOCK) >= 0) {
				out2str("sh: turning off NDELAY mode\n");
				goto retry;
			}
		}
	}
	return -1;
}

int preadbuffer(void)
{
	char *p, *q;
	int something;

	/* Ended pushed strings give way to what they were pushed in front
	 * of; one of them may end exactly where another one does. */
	while (current_input->pushed != NULL) {
		popstring();
		if (parsenleft > 0) {
			parsenleft--;
			return (signed char)*parsenextc++;
		}
	}
	if (parsenleft == INPUT_EOF_PENDING || current_input->buffer == NULL)
		return INPUT_EOF;
	flushout(&output);
	flushout(&errout);
again:
	if (parselleft <= 0) {
		if ((parselleft = read_input_block()) == -1) {
			parselleft = parsenleft = INPUT_EOF_PENDING;
			return INPUT_EOF;
		}
	}
	/* Cut one line in place, dropping NUL bytes. */
	q = p = parsenextc;
	something = 0;
	for (;;) {
		if (parselleft <= 0) {
			if (q == parsenextc)
				goto again;
			break;
		}
		parselleft--;
		if (*p == '\0') {
			p++;
			continue;
		}
		if (*p != ' ' && *p != '\t' && *p != '\n')
			something = 1;
		*q++ = *p++;
		if (q[-1] == '\n')
			break;
	}
	parsenleft = (int)(q - parsenextc) - 1;
	if (parsenleft < 0) {
		/* Only NUL bytes were left in the buffer. */
		goto again;
	}
	/* A cut line ending before the buffer's end leaves the bytes after it
	 * at p; keep them for the next line. */
	if (p != q && parselleft > 0)
		memmove(q, p, (size_t)parselleft);

	if (current_input->fd == 0 && hist != NULL && something &&
	    strncmp(parsenextc, "_qrvhis_", 8) != 0) {
		char save = *q;

		*q = '\0';
		defer_interrupts();
		input_history_enter(parsenextc, whichprompt != 1);
		allow_interrupts();
		*q = save;
	}
	if (vflag) {
		char save = *q;

		*q = '\0';
		out2str(parsenextc);
		*q = save;
		flushout(out2);
	}
	return (signed char)*parsenextc++;
}

void pushstring(char *s, int len, struct alias_entry *ap)
{
	struct pushed_string *sp;

	defer_interrupts();
	if (current_input->pushed == NULL) {
		sp = &current_input->first_pushed;
	} else {
		sp = ckmalloc((int)sizeof *sp);
	}
	sp->previous = current_input->pushed;
	current_input->pushed = sp;
	sp->saved_next = parsenextc;
	sp->saved_line_left = parsenleft;
	sp->saved_buffer_left = parselleft;
	sp->alias = ap;
	if (ap != NULL)
		ap->flags |= ALIAS_IN_USE;
	parsenextc = s;
	parsenleft = len;
	allow_interrupts();
}

void popstring(void)
{
	struct pushed_string *sp = current_input->pushed;

	defer_interrupts();
	parsenextc = sp->saved_next;
	parsenleft = sp->saved_line_left;
	parselleft = sp->saved_buffer_left;
	if (sp->alias != NULL)
		alias_done(sp->alias);
	current_input->pushed = sp->previous;
	if (sp != &current_input->first_pushed)
		ckfree(sp);
	allow_interrupts();
}

static void push_input(void)
{
	struct input_source *pf;

	current_input->line_left = parsenleft;
	current_input->buffer_left = parselleft;
	current_input->next_byte = parsenextc;
	current_input->line_number = plinno;
	pf = ckmalloc((int)sizeof *pf);
	memset(pf, 0, sizeof *pf);
	pf->previous = current_input;
	pf->fd = -1;
	current_input = pf;
}

void setinputfile(const char *fname, int push)
{
	int fd, fd2;

	defer_interrupts();
	if ((fd = open(fname, O_RDONLY)) < 0)
		error("Can't open %s: %s", fname, strerror(errno));
	if (fd < 10) {
		fd2 = fcntl(fd, F_DUPFD, 10);
		close(fd);
		if (fd2 < 0)
			error("Out of file descriptors");
		fd = fd2;
	}
	setinputfd(fd, push);
	allow_interrupts();
}

void setinputfd(int fd, int push)
{
	(void)fcntl(fd, F_SETFD, FD_CLOEXEC);
	if (push) {
		push_input();
		current_input->buffer = ckmalloc(INPUT_BUFFER_SIZE);
	}
	if (current_input->fd > 0)
		close(current_input->fd);
	current_input->fd = fd;
	if (current_input->buffer == NULL)
		current_input->buffer = ckmalloc(INPUT_BUFFER_SIZE);
	parsenleft = parselleft = 0;
	plinno = 1;
}

void setinputstring(char *string, int push)
{
	defer_interrupts();
	if (push)
		push_input();
	parsenextc = string;
	parsenleft = parselleft = (int)strlen(string);
	current_input->buffer = NULL;
	plinno = 1;
	allow_interrupts();
}

void popfile(void)
{
	struct input_source *pf = current_input;

	if (pf == &basepf)
		return;
	defer_interrupts();
	if (pf->fd >= 0)
		close(pf->fd);
	if (pf->buffer != NULL)
		ckfree(pf->buffer);
	while (pf->pushed != NULL)
		popstring();
	current_input = pf->previous;
	ckfree(pf);
	parsenleft = current_input->line_left;
	parselleft = current_input->buffer_left;
	parsenextc = current_input->next_byte;
	plinno = current_input->line_number;
	allow_interrupts();
}

void popallfiles(void)
{
	while (current_input != &basepf)
		popfile();
}

void closescript(void)
{
	popallfiles();
	if (basepf.fd > 0) {
		close(basepf.fd);
		basepf.fd = 0;
	}
}

void resetinput(void)
{
	while (current_input->pushed != NULL)
		popstring();
	popallfiles();
	parsenleft = parselleft = 0;
}
