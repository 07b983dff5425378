/* Character classes and the four syntax tables of the word reader.  Every
 * table has 257 entries indexed by the character value plus 129, so that
 * INPUT_EOF (-129) is entry 0 and bytes 0x80-0xff (read as -128..-1) are
 * entries 1-128. */
#ifndef ROLESHELL_SYNTAX_H
#define ROLESHELL_SYNTAX_H

#ifdef __cplusplus
extern "C" {
#endif

#define SYNBASE 129

#define SC_WORD 0
#define SC_NEWLINE 1
#define SC_BACKSLASH 2
#define SC_SQUOTE 3
#define SC_DQUOTE 4
#define SC_ENDQUOTE 5
#define SC_BACKQUOTE 6
#define SC_DOLLAR 7
#define SC_ENDVAR 8
#define SC_LPAREN 9
#define SC_RPAREN 10
#define SC_EOF 11
#define SC_CTL 12
#define SC_SPECIAL 13

#define CC_DIGIT 0x01
#define CC_UPPER 0x02
#define CC_LOWER 0x04
#define CC_UNDERSCORE 0x08
#define CC_SPECIAL 0x10

extern const char basesyntax[257];
extern const char dqsyntax[257];
extern const char sqsyntax[257];
extern const char arisyntax[257];
extern const char is_type[257];

#define sh_ctype(c, bits) (is_type[(c) + SYNBASE] & (bits))
#define is_digit(c) ((unsigned)((c) - '0') <= 9)
#define is_special(c) sh_ctype(c, CC_SPECIAL | CC_DIGIT)
/* Name characters by the locale's classification; never a control byte. */
int is_name(int c);
int is_in_name(int c);

#ifdef __cplusplus
}
#endif

#endif
