/* Shell variables and the environment. */
#ifndef ROLESHELL_VAR_H
#define ROLESHELL_VAR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value of a set variable, or null. */
char *lookupvar(const char *name);
/* setvar that reports a failure (a read-only variable) as non-zero instead
 * of raising it. */
int setvarsafe(const char *name, const char *val, int flags);

#ifdef __cplusplus
}
#endif

#endif
