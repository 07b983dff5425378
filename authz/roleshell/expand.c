/* Word expansion and pattern matching. */
#include "expand.h"

#include <string.h>

#include "nodes.h"

void rmescapes(char *str)
{
	char *p, *q;

	p = str;
	while (*p != CTLQMARK && *p != CTLLIT) {
		if (*p++ == '\0')
			return;
	}
	q = p;
	while (*p) {
		if (*p == CTLQMARK) {
			p++;
			continue;
		}
		if (*p == CTLLIT) {
			p++;
			if (*p == '\0')
				break;
		}
		*q++ = *p++;
	}
	*q = '\0';
}

/* c1 sorts at or before c2 in the locale's collation. */
static int collate_le(int c1, int c2)
{
	char a[2] = {(char)c1, '\0'}, b[2] = {(char)c2, '\0'};

	return strcoll(a, b) <= 0;
}

/* The closing ']' of a bracket expression whose members start at p, or
 * null when there is none (the '[' is then an ordinary byte). */
static const char *bracket_end(const char *p)
{
	int first = 1;

	for (;;) {
		while (*p == CTLQMARK)
			p++;
		if (*p == '\0')
			return NULL;
		if (*p == ']' && !first)
			return p;
		if (*p == CTLLIT && *++p == '\0')
			return NULL;
		p++;
		first = 0;
	}
}

/* One member byte at *mp (escaped or not); advances past it. */
static int member(const char **mp)
{
	const char *m = *mp;
	int c;

	while (*m == CTLQMARK)
		m++;
	if (*m == CTLLIT)
		m++;
	c = (unsigned char)*m++;
	*mp = m;
	return c;
}

static int in_bracket(const char *m, const char *end, int chr)
{
	int lo, hi;
	const char *r;

	while (m < end) {
		while (m < end && *m == CTLQMARK)
			m++;
		if (m >= end)
			break;
		lo = member(&m);
		for (r = m; r < end && *r == CTLQMARK; r++)
			;
		if (r < end && *r == '-' && r + 1 < end) {
			m = r + 1;
			hi = member(&m);
			if (collate_le(lo, chr) && collate_le(chr, hi))
				return 1;
		} else if (lo == chr) {
			return 1;
		}
	}
	return 0;
}

/* Matches one pattern element at p against the string byte chr; the
 * pattern position after it, or null on a mismatch. */
static const char *match_element(const char *p, int chr)
{
	const char *end, *m;
	int neg = 0;

	switch (*p) {
	case CTLLIT:
		return p[1] != '\0' && (unsigned char)p[1] == chr ? p + 2 : NULL;
	case '?':
		return p + 1;
	case '[':
		m = p + 1;
		if (*m == '!' || *m == '^') {
			neg = 1;
			m++;
		}
		if ((end = bracket_end(m)) == NULL)
			return chr == '[' ? p + 1 : NULL;
		return in_bracket(m, end, chr) != neg ? end + 1 : NULL;
	default:
		return (unsigned char)*p == chr ? p + 1 : NULL;
	}
}

/* Whole-string matching.  A '*' is handled by remembering the last one and
 * retrying it one byte further on a mismatch, so that no pattern takes
 * more than (pattern length x string length) steps. */
int patmatch(const char *pattern, const char *string, int squoted)
{
	const char *p = pattern, *q = string;
	const char *star_p = NULL, *star_q = NULL, *np;

	for (;;) {
		while (*p == CTLQMARK)
			p++;
		if (squoted && *q == CTLLIT && q[1] != '\0')
			q++;
		if (*p == '*') {
			while (*p == '*' || *p == CTLQMARK)
				p++;
			star_p = p;
			star_q = q;
			continue;
		}
		if (*p == '\0') {
			if (*q == '\0')
				return 1;
		} else if (*q != '\0' && (np = match_element(p, (unsigned char)*q)) != NULL) {
			p = np;
			q++;
			continue;
		}
		/* Mismatch: the last '*' takes one more byte. */
		if (star_p == NULL || *star_q == '\0')
			return 0;
		star_q++;
		if (squoted && *star_q == CTLLIT && star_q[1] != '\0')
			star_q++;
		p = star_p;
		q = star_q;
	}
}
