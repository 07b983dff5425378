/* The interactive shell's line editor (libedit) and its Tab completion of
 * file names. */
#ifndef ROLESHELL_EDIT_EDITOR_H
#define ROLESHELL_EDIT_EDITOR_H

#include <dirent.h>
#include <histedit.h>
#include <stddef.h>

/* Creates `el` on descriptors 0, 2 (output) and 1 (errors), with the
 * history list and the prompt; "sh: can't initialize editing" when it
 * cannot be made. */
void editor_create(void);
/* The key map of option vi or emacs, and "ed-complete" on Tab. */
void editor_configure(void);
void editor_destroy(void);
int editor_parse(int argc, char **argv);

/* Keeps "." and ".." out and the names beginning with the typed prefix. */
int completion_filter(const struct dirent *d);
/* Completes the word before the cursor as a file name. */
unsigned char complete_argument(EditLine *e, int key);
/* Lists the candidates in columns on the editor's output; asks first when
 * there are more than 100. */
void term_print_completion(void *editor, const char *dir, struct dirent **names, int count,
			   size_t maxlen);

#endif
