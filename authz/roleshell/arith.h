/* Arithmetic expressions: 64-bit signed values, shell variables as
 * operands and assignment targets. */
#ifndef ROLESHELL_ARITH_H
#define ROLESHELL_ARITH_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value of the whole text as one expression, cut to its low 32 bits
 * (sign-extended).  Errors raise the shell's ordinary error. */
int arith(const char *text);
int expcmd(int argc, char **argv);
void arith_lex_reset(void);

#ifdef __cplusplus
}
#endif

#endif
