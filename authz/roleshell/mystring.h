/* Small string routines of the shell. */
#ifndef ROLESHELL_MYSTRING_H
#define ROLESHELL_MYSTRING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Copies at most size - 1 bytes and always terminates.  REQUIRES: size >= 1. */
void scopyn(const char *from, char *to, int size);
int prefix(const char *pfx, const char *s);
int is_number(const char *s);
/* The decimal value of s; "Illegal number: %s" when it is not a number or
 * does not fit an int. */
int number(const char *s);

#define equal(s1, s2) (strcmp(s1, s2) == 0)

#ifdef __cplusplus
}
#endif

#endif
