/* Command lookup and execution: the search path walk. */
#ifndef ROLESHELL_EXEC_H
#define ROLESHELL_EXEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* The option text after '%' of the path entry padvance used last, or null. */
extern const char *pathopt;

/* The next candidate "entry/name" of the search path *path (on the stack
 * allocator), or null after the last entry. */
char *padvance(const char **path, const char *name);
/* A change of directory: relative entries of the command hash go stale. */
void hashcd(void);

#ifdef __cplusplus
}
#endif

#endif
