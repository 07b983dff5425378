/* Redirection: opening files, duplicating descriptors, here-documents
 * through pipes, and saving what a builtin's redirections change. */
#ifndef ROLESHELL_REDIR_H
#define ROLESHELL_REDIR_H

#ifdef __cplusplus
extern "C" {
#endif

union node;

#define RD_SAVE 1
#define RD_TOMEMORY 2

/* Literal here-documents up to this size are written without a child. */
#define HEREDOC_DIRECT_MAX 4096

void redirect(union node *redir, int flags);
void popredir(void);
void clearredir(void);
int fd0_redirected_p(void);
/* 1 while saved redirections remain to be put back. */
int redirections_saved(void);

#ifdef __cplusplus
}
#endif

#endif
