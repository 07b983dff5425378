/* Redirection. */
#include "redir.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "expand.h"
#include "jobs.h"
#include "memalloc.h"
#include "nodes.h"
#include "options.h"
#include "output.h"
#include "trap.h"

#define NOT_SAVED -2

struct redirsave {
	struct redirsave *next;
	int renamed[10];
	int fd0count; /* redirections of descriptor 0 made under this record */
};

static struct redirsave *redirlist;
static int fd0redircount;
static char memory[10];

static int openhere(union node *redir);

static void openredirect(union node *redir)
{
	int fd = redir->nfile.fd, f, flags;
	const char *fname;
	struct stat sb;

	memory[fd] = 0;
	switch (redir->type) {
	case NODE_REDIR_IN:
		fname = redir->nfile.expanded_name;
		if ((f = open(fname, O_RDONLY)) < 0)
			error("cannot open %s: %s", fname, strerror(errno));
		break;
	case NODE_REDIR_INOUT:
		fname = redir->nfile.expanded_name;
		if ((f = open(fname, O_RDWR | O_CREAT, 0666)) < 0)
			error("cannot create %s: %s", fname, strerror(errno));
		break;
	case NODE_REDIR_OUT:
	case NODE_REDIR_CLOBBER:
	case NODE_REDIR_APPEND:
		fname = redir->nfile.expanded_name;
		if (redir->type == NODE_REDIR_OUT && Cflag && stat(fname, &sb) == 0 && S_ISREG(sb.st_mode))
			error("cannot create %s: %s", fname, strerror(EEXIST));
		flags = redir->type == NODE_REDIR_APPEND ? O_WRONLY | O_APPEND | O_CREAT
		                                         : O_WRONLY | O_CREAT | O_TRUNC;
		if ((f = open(fname, flags, 0666)) < 0)
			error("cannot create %s: %s", fname, strerror(errno));
		break;
	case NODE_REDIR_DUPOUT:
	case NODE_REDIR_DUPIN:
		if (redir->ndup.dup_fd < 0) {
			close(fd);
		} else if (memory[redir->ndup.dup_fd]) {
			memory[fd] = 1;
		} else if (dup2(redir->ndup.dup_fd, fd) < 0) {
			error("%d: %s", redir->ndup.dup_fd, strerror(errno));
		}
		return;
	case NODE_REDIR_HERE:
	case NODE_REDIR_HEREEXP:
		f = openhere(redir);
		break;
	default:
		abort();
	}
	if (f != fd) {
		if (dup2(f, fd) < 0) {
			int e = errno;

			close(f);
			error("%d: %s", fd, strerror(e));
		}
		close(f);
	}
}

static int openhere(union node *redir)
{
	int pip[2];
	const char *text = NULL;
	size_t len = 0;

	if (pipe(pip) < 0)
		error("Pipe call failed: %s", strerror(errno));
	if (redir->type == NODE_REDIR_HERE) {
		text = redir->nhere.doc->narg.text;
		len = strlen(text);
		if (len <= HEREDOC_DIRECT_MAX) {
			xwrite(pip[1], text, (ssize_t)len);
			close(pip[1]);
			return pip[0];
		}
	}
	if (forkshell(NULL, NULL, FM_NOJOB) == 0) {
		close(pip[0]);
		signal(SIGINT, SIG_IGN);
		signal(SIGQUIT, SIG_IGN);
		signal(SIGHUP, SIG_IGN);
		signal(SIGTSTP, SIG_IGN);
		signal(SIGPIPE, SIG_DFL);
		if (text != NULL)
			xwrite(pip[1], text, (ssize_t)len);
		else
			expandhere(redir->nhere.doc, pip[1]);
		_exit(0);
	}
	close(pip[1]);
	return pip[0];
}

void redirect(union node *redir, int flags)
{
	union node *n;
	struct redirsave *sv = NULL;
	int i, fd, copy;

	memset(memory, 0, sizeof memory);
	if (flags & RD_TOMEMORY)
		memory[1] = 1;
	if (flags & RD_SAVE) {
		sv = ckmalloc((int)sizeof *sv);
		for (i = 0; i < 10; i++)
			sv->renamed[i] = NOT_SAVED;
		sv->fd0count = 0;
		defer_interrupts();
		sv->next = redirlist;
		redirlist = sv;
		allow_interrupts();
	}
	for (n = redir; n != NULL; n = n->nfile.next) {
		int made = 0;

		fd = n->nfile.fd;
		if ((n->type == NODE_REDIR_DUPOUT || n->type == NODE_REDIR_DUPIN) && n->ndup.dup_fd == fd)
			continue;
		if (sv != NULL && sv->renamed[fd] == NOT_SAVED) {
			defer_interrupts();
			copy = fcntl(fd, F_DUPFD, 10);
			if (copy < 0) {
				if (errno != EBADF) {
					int e = errno;

					allow_interrupts();
					error("%d: %s", fd, strerror(e));
				}
				openredirect(n);
				made = 1;
			} else {
				fcntl(copy, F_SETFD, FD_CLOEXEC);
				sv->renamed[fd] = copy;
			}
			allow_interrupts();
		}
		if (fd == 0) {
			fd0redircount++;
			if (sv != NULL)
				sv->fd0count++;
		}
		if (!made) {
			defer_interrupts();
			openredirect(n);
			allow_interrupts();
		}
	}
	if (memory[1])
		out1 = &memout;
	if (memory[2])
		out2 = &memout;
}

void popredir(void)
{
	struct redirsave *rp = redirlist;
	int i;

	if (rp == NULL)
		return;
	for (i = 0; i < 10; i++) {
		if (rp->renamed[i] != NOT_SAVED) {
			dup2(rp->renamed[i], i);
			close(rp->renamed[i]);
		}
	}
	fd0redircount -= rp->fd0count;
	defer_interrupts();
	redirlist = rp->next;
	ckfree(rp);
	allow_interrupts();
}

void clearredir(void)
{
	struct redirsave *rp;
	int i;

	for (rp = redirlist; rp != NULL; rp = rp->next) {
		for (i = 0; i < 10; i++) {
			if (rp->renamed[i] >= 0)
				close(rp->renamed[i]);
			rp->renamed[i] = NOT_SAVED;
		}
	}
}

int fd0_redirected_p(void)
{
	return fd0redircount > 0;
}

int redirections_saved(void)
{
	return redirlist != NULL;
}
