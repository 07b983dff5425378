/* Shell variables and the environment. */
#ifndef ROLESHELL_VAR_H
#define ROLESHELL_VAR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value of a set variable, or null. */
char *lookupvar(const char *name);

#ifdef __cplusplus
}
#endif

#endif
