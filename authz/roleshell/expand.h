/* Word expansion and pattern matching. */
#ifndef ROLESHELL_EXPAND_H
#define ROLESHELL_EXPAND_H

#ifdef __cplusplus
extern "C" {
#endif

/* Removes every CTLQMARK, and every CTLLIT keeping the byte after it. */
void rmescapes(char *str);

#ifdef __cplusplus
}
#endif

#endif
