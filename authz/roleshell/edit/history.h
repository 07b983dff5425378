/* The shell's history list and its files: entries newest first with event
 * numbers, the boundary of the last load (`startid`), and the history
 * file format ("_HiStOrY_V2_", then one vis-encoded entry a line).  Kept
 * by the shell itself over the line editor's history: the loads, the
 * merging save, the master-file load and the dump are its own. */
#ifndef ROLESHELL_EDIT_HISTORY_H
#define ROLESHELL_EDIT_HISTORY_H

#ifdef __cplusplus
extern "C" {
#endif

struct hist_entry {
	int num;
	char *text;
	struct hist_entry *older;
	struct hist_entry *newer;
};

struct hist_list {
	int max;
	int cur;
	int eventid;
	int startid;
	int flags;
	int h_ent; /* number of the last entry entered (-1 at creation) */
	struct hist_entry *newest;
	struct hist_entry *oldest;
	struct hist_entry *cursor;
};

#define HIST_COOKIE "_HiStOrY_V2_\n"

struct hist_list *hist_create(void);
void hist_destroy(struct hist_list *h);
/* A negative size fails (-1). */
int hist_setsize(struct hist_list *h, int max);
/* A new newest entry (trimmed to max); -1 without memory. */
int hist_enter(struct hist_list *h, const char *text);
/* Appends to the cursor's entry (a new one when there is none). */
int hist_append(struct hist_list *h, const char *text);
void hist_clear(struct hist_list *h);
/* The entry numbered `num`, or null. */
struct hist_entry *hist_find(struct hist_list *h, int num);
/* The newest entry at or older than `from` whose text begins with
 * `prefix`, or null. */
struct hist_entry *hist_find_prefix(struct hist_entry *from, const char *prefix);

/* Reads a history file into the list: the number of lines entered, -1
 * when it cannot be read or lacks the cookie line. */
int hist_load_file(struct hist_list *h, const char *path);
/* The load request: nothing when max < 1; sets the boundary. */
int hist_load(struct hist_list *h, const char *path);
/* Writes the list (0600) to `path`: entries written, or -1. */
int hist_write_file(struct hist_list *h, const char *path);
/* The save request: merges what the file holds now with the entries this
 * list added since its load, under a lock, and replaces the file through a
 * temporary file of its own beside it.  0, or -1. */
int hist_save(struct hist_list *h, const char *path);
/* The master-file load: only a root-owned regular file that others cannot
 * write is read (never through a symbolic link).  Messages on descriptors
 * 1 and 2. */
void hist_load_master(struct hist_list *h, const char *path);
/* The diagnostic listing on standard output. */
void hist_dump(struct hist_list *h, const char *title);

#ifdef __cplusplus
}
#endif

#endif
