/* The history list and its files. */
#include "history.h"

/* Only strvis and strunvis are used, alike in both forms. */
#define LIBBSD_OPENBSD_VIS 1
#include <bsd/vis.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct hist_list *hist_create(void)
{
	struct hist_list *h = calloc(1, sizeof *h);

	if (h != NULL)
		h->h_ent = -1;
	return h;
}

static void unlink_entry(struct hist_list *h, struct hist_entry *e)
{
	if (e->older != NULL)
		e->older->newer = e->newer;
	else
		h->oldest = e->newer;
	if (e->newer != NULL)
		e->newer->older = e->older;
	else
		h->newest = e->older;
	if (h->cursor == e)
		h->cursor = e->older != NULL ? e->older : e->newer;
	free(e->text);
	free(e);
	h->cur--;
}

void hist_clear(struct hist_list *h)
{
	while (h->newest != NULL)
		unlink_entry(h, h->newest);
	h->cur = 0;
	h->eventid = 0;
	h->startid = 0;
	h->cursor = NULL;
}

void hist_destroy(struct hist_list *h)
{
	if (h == NULL)
		return;
	hist_clear(h);
	free(h);
}

static void trim(struct hist_list *h)
{
	while (h->cur > h->max && h->cur > 0)
		unlink_entry(h, h->oldest);
}

int hist_setsize(struct hist_list *h, int max)
{
	if (max < 0)
		return -1;
	h->max = max;
	trim(h);
	return 0;
}

int hist_enter(struct hist_list *h, const char *text)
{
	struct hist_entry *e;

	if ((h->flags & 1) && h->newest != NULL && strcmp(h->newest->text, text) == 0)
		return 0;
	e = calloc(1, sizeof *e);
	if (e == NULL || (e->text = strdup(text)) == NULL) {
		free(e);
		return -1;
	}
	e->num = ++h->eventid;
	e->older = h->newest;
	if (h->newest != NULL)
		h->newest->newer = e;
	else
		h->oldest = e;
	h->newest = e;
	h->cursor = e;
	h->cur++;
	trim(h);
	return 0;
}

int hist_append(struct hist_list *h, const char *text)
{
	struct hist_entry *e = h->cursor;
	size_t a, b;
	char *t;

	if (e == NULL)
		return hist_enter(h, text);
	a = strlen(e->text);
	b = strlen(text);
	t = realloc(e->text, a + b + 1);
	if (t == NULL)
		return -1;
	memcpy(t + a, text, b + 1);
	e->text = t;
	return 0;
}

struct hist_entry *hist_find(struct hist_list *h, int num)
{
	struct hist_entry *e;

	for (e = h->newest; e != NULL; e = e->older)
		if (e->num == num)
			return e;
	return NULL;
}

struct hist_entry *hist_find_prefix(struct hist_entry *from, const char *prefix)
{
	size_t n = strlen(prefix);

	for (; from != NULL; from = from->older)
		if (strncmp(from->text, prefix, n) == 0)
			return from;
	return NULL;
}

/* Reads an open file after its cookie line; lines of more than 499 bytes
 * come as several entries. */
static int load_stream(struct hist_list *h, FILE *fp)
{
	char line[500];
	char *work = NULL;
	size_t worksize = 0;
	int n = 0;

	if (fgets(line, sizeof line, fp) == NULL || strcmp(line, HIST_COOKIE) != 0)
		return -1;
	while (fgets(line, sizeof line, fp) != NULL) {
		size_t len = strlen(line);

		if (len > 0 && line[len - 1] == '\n')
			line[--len] = '\0';
		if (worksize < len + 1024) {
			size_t want = (len + 1024) / 1024 * 1024 + 1024;
			char *w = realloc(work, want);

			if (w == NULL) {
				free(work);
				return -1;
			}
			work = w;
			worksize = want;
		}
		if (strunvis(work, line) < 0)
			strcpy(work, line);
		if (hist_enter(h, work) != 0) {
			free(work);
			return -1;
		}
		n++;
	}
	free(work);
	return n;
}

int hist_load_file(struct hist_list *h, const char *path)
{
	FILE *fp = fopen(path, "re");
	int n;

	if (fp == NULL)
		return -1;
	n = load_stream(h, fp);
	fclose(fp);
	return n;
}

static void set_boundary(struct hist_list *h)
{
	h->startid = h->max < h->eventid ? h->eventid - h->max : h->eventid;
}

int hist_load(struct hist_list *h, const char *path)
{
	int n;

	if (h->max < 1)
		return 0;
	n = hist_load_file(h, path);
	if (n < 0)
		return -1;
	set_boundary(h);
	return n;
}

static int write_fd(struct hist_list *h, int fd)
{
	FILE *fp = fdopen(fd, "w");
	struct hist_entry *e;
	char *work = NULL;
	size_t worksize = 0;
	int n = 0;

	if (fp == NULL) {
		close(fd);
		return -1;
	}
	fputs(HIST_COOKIE, fp);
	for (e = h->oldest; e != NULL; e = e->newer) {
		size_t len = strlen(e->text);

		if (worksize < 4 * len + 1) {
			size_t want = (4 * len + 1024) / 1024 * 1024 + 1024;
			char *w = realloc(work, want);

			if (w == NULL) {
				free(work);
				fclose(fp);
				return -1;
			}
			work = w;
			worksize = want;
		}
		strvis(work, e->text, VIS_WHITE);
		fputs(work, fp);
		fputc('\n', fp);
		n++;
	}
	free(work);
	if (fflush(fp) != 0 || ferror(fp)) {
		fclose(fp);
		return -1;
	}
	return fclose(fp) == 0 ? n : -1;
}

int hist_write_file(struct hist_list *h, const char *path)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);

	if (fd < 0)
		return -1;
	if (fchmod(fd, 0600) != 0) {
		close(fd);
		return -1;
	}
	return write_fd(h, fd);
}

/* Takes the entries added since the load out of the list, reloads the
 * file and enters them again, oldest first (dropping the rest after one
 * that cannot be entered). */
static void merge(struct hist_list *h, const char *path)
{
	struct hist_entry *e, *kept = NULL, *next;
	int ok = 1;

	for (e = h->oldest; e != NULL && e->num != h->startid; e = e->newer)
		;
	if (e != NULL) {
		kept = e->newer;
		e->newer = NULL;
		h->newest = e;
		h->cursor = e;
		for (next = kept; next != NULL; next = next->newer)
			h->cur--;
		if (kept != NULL)
			kept->older = NULL;
		h->h_ent = h->startid;
	}
	hist_clear(h);
	(void)hist_load_file(h, path);
	for (e = kept; e != NULL; e = next) {
		next = e->newer;
		if (ok && hist_enter(h, e->text) != 0)
			ok = 0;
		free(e->text);
		free(e);
	}
}

int hist_save(struct hist_list *h, const char *path)
{
	char *tmp, *lock;
	size_t len = strlen(path);
	int lockfd, fd, rc = -1;

	if (h->max < 1)
		return 0;
	if (len > 2048)
		return -1;
	tmp = malloc(len + 16);
	lock = malloc(len + 16);
	if (tmp == NULL || lock == NULL) {
		free(tmp);
		free(lock);
		return -1;
	}
	/* One writer at a time reloads, merges and replaces the file. */
	snprintf(lock, len + 16, "%s.lock", path);
	lockfd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (lockfd >= 0)
		while (flock(lockfd, LOCK_EX) != 0 && errno == EINTR)
			;
	if (h->cur >= h->max && h->h_ent - h->startid < h->max)
		merge(h, path);
	snprintf(tmp, len + 16, "%s.XXXXXX", path);
	fd = mkostemp(tmp, O_CLOEXEC);
	if (fd >= 0) {
		if (fchmod(fd, 0600) == 0 && write_fd(h, fd) >= 0 && rename(tmp, path) == 0)
			rc = 0;
		else
			unlink(tmp);
	}
	if (lockfd >= 0)
		close(lockfd);
	free(tmp);
	free(lock);
	return rc;
}

void hist_load_master(struct hist_list *h, const char *path)
{
	struct stat st;
	FILE *fp;
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK), n = 0;

	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
	    (st.st_mode & S_IWOTH) != 0 || (fp = fdopen(fd, "r")) == NULL) {
		if (fd >= 0)
			close(fd);
		dprintf(2, "Unable to read history master file %s\n", path);
		return;
	}
	hist_clear(h);
	if (h->max >= 1) {
		n = load_stream(h, fp);
		if (n >= 0)
			set_boundary(h);
	}
	fclose(fp);
	if (n < 0)
		dprintf(2, "Unable to load roleshell history master file %s\n", path);
	else
		dprintf(1, "roleshell history successfully loaded from master file %s\n", path);
}

void hist_dump(struct hist_list *h, const char *title)
{
	struct hist_entry *e;
	int n = 0;

	if (title != NULL)
		printf("%s\n", title);
	else
		printf("\nHistory Dump:\n");
	printf("    h_ref: %p\t\t  h_ent: %-5d (last entry)\n", (void *)h, h->h_ent);
	printf("      cur: %-5d\t\t    max: %-5d\t\t\tflags: 0x%x\n", h->cur, h->max, h->flags);
	printf("  eventid: %-5d\t\tstartid: %d\n", h->eventid, h->startid);
	printf("     list: %p\t\t   next: %p\t\t prev: %p\n", (void *)h, (void *)h->newest, (void *)h->oldest);
	for (e = h->oldest; e != NULL; e = e->newer, n++)
		printf("  entry %p: (n=%p p=%p): %d %s", (void *)e, (void *)e->older, (void *)e->newer, e->num,
		       e->text);
	printf("  total entries: %d\n", n);
	fflush(stdout);
}
