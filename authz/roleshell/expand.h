/* Word expansion and pattern matching. */
#ifndef ROLESHELL_EXPAND_H
#define ROLESHELL_EXPAND_H

#ifdef __cplusplus
extern "C" {
#endif

/* Removes every CTLQMARK, and every CTLLIT keeping the byte after it. */
void rmescapes(char *str);
/* 1 when the whole string matches the pattern; string_escaped when the
 * string itself carries CTLLIT marks. */
int patmatch(const char *pattern, const char *string, int string_escaped);

#ifdef __cplusplus
}
#endif

#endif
