/* Character classes and syntax tables. */
#include "syntax.h"

#include <ctype.h>

#define B(c) [(unsigned char)(c) + SYNBASE - ((unsigned char)(c) >= 0x80 ? 256 : 0)]
#define CTLBYTES \
	B(0x81) = SC_CTL, B(0x82) = SC_CTL, B(0x83) = SC_CTL, B(0x84) = SC_CTL, B(0x85) = SC_CTL, \
	B(0x86) = SC_CTL, B(0x87) = SC_CTL, B(0x88) = SC_CTL
#define PATBYTES \
	B('!') = SC_CTL, B('*') = SC_CTL, B('-') = SC_CTL, B('/') = SC_CTL, B(':') = SC_CTL, \
	B('=') = SC_CTL, B('?') = SC_CTL, B('[') = SC_CTL, B('~') = SC_CTL

const char basesyntax[257] = {
	[0] = SC_EOF, B('\n') = SC_NEWLINE, B('\\') = SC_BACKSLASH, B('\'') = SC_SQUOTE,
	B('"') = SC_DQUOTE, B('`') = SC_BACKQUOTE, B('$') = SC_DOLLAR, B('}') = SC_ENDVAR,
	CTLBYTES,
	B('\t') = SC_SPECIAL, B(' ') = SC_SPECIAL, B('&') = SC_SPECIAL, B('(') = SC_SPECIAL,
	B(')') = SC_SPECIAL, B(';') = SC_SPECIAL, B('<') = SC_SPECIAL, B('>') = SC_SPECIAL,
	B('|') = SC_SPECIAL,
};

const char dqsyntax[257] = {
	[0] = SC_EOF, B('\n') = SC_NEWLINE, B('\\') = SC_BACKSLASH, B('"') = SC_ENDQUOTE,
	B('`') = SC_BACKQUOTE, B('$') = SC_DOLLAR, B('}') = SC_ENDVAR,
	CTLBYTES, PATBYTES,
};

const char sqsyntax[257] = {
	[0] = SC_EOF, B('\n') = SC_NEWLINE, B('\'') = SC_ENDQUOTE,
	CTLBYTES, PATBYTES,
};

const char arisyntax[257] = {
	[0] = SC_EOF, B('\n') = SC_NEWLINE, B('\\') = SC_BACKSLASH, B('\'') = SC_SQUOTE,
	B('"') = SC_DQUOTE, B('`') = SC_BACKQUOTE, B('$') = SC_DOLLAR, B('}') = SC_ENDVAR,
	B('(') = SC_LPAREN, B(')') = SC_RPAREN,
	CTLBYTES,
};

#define DIGITS(x) B('0') = x, B('1') = x, B('2') = x, B('3') = x, B('4') = x, B('5') = x, B('6') = x, \
	B('7') = x, B('8') = x, B('9') = x

const char is_type[257] = {
	DIGITS(CC_DIGIT),
	B('A') = CC_UPPER, B('B') = CC_UPPER, B('C') = CC_UPPER, B('D') = CC_UPPER, B('E') = CC_UPPER,
	B('F') = CC_UPPER, B('G') = CC_UPPER, B('H') = CC_UPPER, B('I') = CC_UPPER, B('J') = CC_UPPER,
	B('K') = CC_UPPER, B('L') = CC_UPPER, B('M') = CC_UPPER, B('N') = CC_UPPER, B('O') = CC_UPPER,
	B('P') = CC_UPPER, B('Q') = CC_UPPER, B('R') = CC_UPPER, B('S') = CC_UPPER, B('T') = CC_UPPER,
	B('U') = CC_UPPER, B('V') = CC_UPPER, B('W') = CC_UPPER, B('X') = CC_UPPER, B('Y') = CC_UPPER,
	B('Z') = CC_UPPER,
	B('a') = CC_LOWER, B('b') = CC_LOWER, B('c') = CC_LOWER, B('d') = CC_LOWER, B('e') = CC_LOWER,
	B('f') = CC_LOWER, B('g') = CC_LOWER, B('h') = CC_LOWER, B('i') = CC_LOWER, B('j') = CC_LOWER,
	B('k') = CC_LOWER, B('l') = CC_LOWER, B('m') = CC_LOWER, B('n') = CC_LOWER, B('o') = CC_LOWER,
	B('p') = CC_LOWER, B('q') = CC_LOWER, B('r') = CC_LOWER, B('s') = CC_LOWER, B('t') = CC_LOWER,
	B('u') = CC_LOWER, B('v') = CC_LOWER, B('w') = CC_LOWER, B('x') = CC_LOWER, B('y') = CC_LOWER,
	B('z') = CC_LOWER,
	B('_') = CC_UNDERSCORE,
	B('!') = CC_SPECIAL, B('#') = CC_SPECIAL, B('$') = CC_SPECIAL, B('*') = CC_SPECIAL,
	B('-') = CC_SPECIAL, B('?') = CC_SPECIAL, B('@') = CC_SPECIAL,
};

static int is_ctl_byte(int c)
{
	return c >= -127 && c <= -120; /* 0x81-0x88 as signed bytes */
}

int is_name(int c)
{
	if (c < -128 || c > 255 || is_ctl_byte(c))
		return 0;
	return c == '_' || isalpha((unsigned char)c);
}

int is_in_name(int c)
{
	if (c < -128 || c > 255 || is_ctl_byte(c))
		return 0;
	return c == '_' || isalnum((unsigned char)c);
}
