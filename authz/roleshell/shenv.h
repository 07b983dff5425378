/* The shell's own changes of its process environment (environ), used for
 * the locale variables. */
#ifndef ROLESHELL_SHENV_H
#define ROLESHELL_SHENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value inside the entry for name, its index in *offset; null when
 * there is none. */
char *env_find(const char *name, int *offset);
int sh_setenv(const char *name, const char *value, int overwrite);
int sh_unsetenv(const char *name);

#ifdef __cplusplus
}
#endif

#endif
