/* Arithmetic expressions.  The text is cut into tokens by yylex and
 * evaluated by yyparse, an operator-precedence parser with explicit value
 * and operator stacks (no recursion, so nesting is bounded by the stacks:
 * "parser stack overflow" beyond 10000 entries). */
#include "arith.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "error.h"
#include "memalloc.h"
#include "output.h"
#include "var.h"

#define ARITH_STACK_MAX 10000
#define ARITH_TOKEN_MAX 1024

enum {
	A_END,
	A_NUM,
	A_VAR,
	A_LPAREN,
	A_RPAREN,
	A_BINOP,
	A_ASSIGN,
	A_NOT,   /* '!' */
	A_BNOT,  /* '~' */
};

/* Binary operators and their precedence (higher binds tighter). */
enum {
	OP_OR, OP_AND, OP_BOR, OP_BXOR, OP_BAND, OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE,
	OP_SHL, OP_SHR, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_NONE,
};

static const signed char op_prec[] = {
	[OP_OR] = 1, [OP_AND] = 2, [OP_BOR] = 3, [OP_BXOR] = 4, [OP_BAND] = 5, [OP_EQ] = 6, [OP_NE] = 6,
	[OP_LT] = 7, [OP_GT] = 7, [OP_LE] = 7, [OP_GE] = 7, [OP_SHL] = 8, [OP_SHR] = 8, [OP_ADD] = 9,
	[OP_SUB] = 9, [OP_MUL] = 10, [OP_DIV] = 10, [OP_MOD] = 10,
};

/* Operator stack entries. */
enum { S_LPAREN, S_BINARY, S_NEG, S_PLUS, S_NOT, S_BNOT, S_ASSIGN };

struct opent {
	unsigned char kind;
	unsigned char op; /* binary: OP_*; assignment: OP_* of the compound form or OP_NONE */
	const char *name; /* assignment target within the text */
	int namelen;
};

static const char *arith_text; /* the whole expression, for messages */
static const char *arith_pos;  /* lexer position */
static int64_t tok_value;
static const char *tok_name;
static int tok_namelen;
static int tok_op;

static int64_t values[ARITH_STACK_MAX];
static struct opent ops[ARITH_STACK_MAX];
static int nvalues, nops;

void arith_lex_reset(void)
{
	arith_pos = NULL;
}

__attribute__((noreturn)) static void arith_error(const char *what)
{
	arith_lex_reset();
	error("arithmetic expression: %s: \"%s\"", what, arith_text);
}

static void check_token_length(size_t len)
{
	if (len >= ARITH_TOKEN_MAX) {
		char msg[64];
		int n = snprintf(msg, sizeof msg, "Input string too long, limit %d\n", ARITH_TOKEN_MAX);

		flushall();
		(void)xwrite(1, msg, n);
		_exit(1);
	}
}

static int is_letter(int c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static int is_octal(int c)
{
	return c >= '0' && c <= '7';
}

static int is_dec(int c)
{
	return c >= '0' && c <= '9';
}

static int is_hex(int c)
{
	return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* A number's text converted in its base; beyond 64 bits it saturates. */
static int64_t convert(const char *p, size_t len, int base)
{
	char buf[ARITH_TOKEN_MAX];

	memcpy(buf, p, len);
	buf[len] = '\0';
	return (int64_t)strtol(buf, NULL, base);
}

static int yylex(void)
{
	const char *p = arith_pos;
	size_t n;

	while (*p == ' ' || *p == '\t' || *p == '\n')
		p++;
	if (*p == '\0') {
		arith_pos = p;
		return A_END;
	}
	if (is_dec(*p)) {
		size_t dec = 0, oct = 0;

		if (p[0] == '0' && p[1] == 'x' && is_hex(p[2])) {
			for (n = 2; is_hex(p[n]); n++)
				;
			check_token_length(n);
			tok_value = convert(p + 2, n - 2, 16);
			arith_pos = p + n;
			return A_NUM;
		}
		while (is_dec(p[dec]))
			dec++;
		if (p[0] == '0') {
			while (is_octal(p[1 + oct]))
				oct++;
		}
		if (oct > 0 && 1 + oct >= dec) {
			check_token_length(1 + oct);
			tok_value = convert(p, 1 + oct, 8);
			arith_pos = p + 1 + oct;
		} else {
			check_token_length(dec);
			tok_value = convert(p, dec, 10);
			arith_pos = p + dec;
		}
		return A_NUM;
	}
	if (is_letter(*p)) {
		for (n = 1; is_letter(p[n]) || is_dec(p[n]) || p[n] == '_'; n++)
			;
		check_token_length(n);
		tok_name = p;
		tok_namelen = (int)n;
		arith_pos = p + n;
		return A_VAR;
	}
	arith_pos = p + 1;
	switch (*p) {
	case '(':
		return A_LPAREN;
	case ')':
		return A_RPAREN;
	case '~':
		return A_BNOT;
	case '!':
		if (p[1] == '=') {
			arith_pos = p + 2;
			tok_op = OP_NE;
			return A_BINOP;
		}
		return A_NOT;
	}
	/* Operators and assignments: the longest text wins. */
	{
		static const struct {
			const char *text;
			int kind;
			int op;
		} optab[] = {
			{">>=", A_ASSIGN, OP_SHR}, {"<<=", A_ASSIGN, OP_SHL}, {"||", A_BINOP, OP_OR},
			{"&&", A_BINOP, OP_AND}, {"==", A_BINOP, OP_EQ}, {">=", A_BINOP, OP_GE},
			{"<=", A_BINOP, OP_LE}, {"<<", A_BINOP, OP_SHL}, {">>", A_BINOP, OP_SHR},
			{"+=", A_ASSIGN, OP_ADD}, {"-=", A_ASSIGN, OP_SUB}, {"*=", A_ASSIGN, OP_MUL},
			{"/=", A_ASSIGN, OP_DIV}, {"%=", A_ASSIGN, OP_MOD}, {"&=", A_ASSIGN, OP_BAND},
			{"^=", A_ASSIGN, OP_BXOR}, {"|=", A_ASSIGN, OP_BOR}, {"|", A_BINOP, OP_BOR},
			{"^", A_BINOP, OP_BXOR}, {"&", A_BINOP, OP_BAND}, {">", A_BINOP, OP_GT},
			{"<", A_BINOP, OP_LT}, {"*", A_BINOP, OP_MUL}, {"/", A_BINOP, OP_DIV},
			{"%", A_BINOP, OP_MOD}, {"+", A_BINOP, OP_ADD}, {"-", A_BINOP, OP_SUB},
			{"=", A_ASSIGN, OP_NONE},
		};
		size_t i;

		for (i = 0; i < sizeof optab / sizeof optab[0]; i++) {
			size_t len = strlen(optab[i].text);

			if (strncmp(p, optab[i].text, len) == 0) {
				arith_pos = p + len;
				tok_op = optab[i].op;
				return optab[i].kind;
			}
		}
	}
	arith_lex_reset();
	error("arith: syntax error: \"%s\"\n", arith_text);
}

static void name_copy(char *buf, const char *name, int len)
{
	memcpy(buf, name, (size_t)len);
	buf[len] = '\0';
}

/* A variable's value; an unset variable is set to "0" when it is read. */
static int64_t var_value(const char *name, int len)
{
	char buf[ARITH_TOKEN_MAX];
	const char *val;
	char *end;
	long v;

	name_copy(buf, name, len);
	val = lookupvar(buf);
	if (val == NULL) {
		setvarsafe(buf, "0", 0);
		return 0;
	}
	if (*val == '\0')
		return 0;
	errno = 0;
	v = strtol(val, &end, 0);
	if (*end != '\0')
		arith_error("variable conversion error");
	return (int64_t)v;
}

static int64_t binary(int op, int64_t a, int64_t b)
{
	uint64_t ua = (uint64_t)a, ub = (uint64_t)b;

	switch (op) {
	case OP_OR: return a != 0 ? a : b;
	case OP_AND: return a != 0 ? b : 0;
	case OP_BOR: return a | b;
	case OP_BXOR: return a ^ b;
	case OP_BAND: return a & b;
	case OP_EQ: return a == b;
	case OP_NE: return a != b;
	case OP_LT: return a < b;
	case OP_GT: return a > b;
	case OP_LE: return a <= b;
	case OP_GE: return a >= b;
	case OP_SHL: return (int64_t)(ua << (ub & 63));
	case OP_SHR: return a >> (ub & 63);
	case OP_ADD: return (int64_t)(ua + ub);
	case OP_SUB: return (int64_t)(ua - ub);
	case OP_MUL: return (int64_t)(ua * ub);
	case OP_DIV:
	case OP_MOD:
		if (b == 0)
			arith_error("division by zero");
		/* The one quotient that does not fit wraps; its remainder is 0. */
		if (b == -1)
			return op == OP_DIV ? (int64_t)(0 - ua) : 0;
		return op == OP_DIV ? a / b : a % b;
	}
	return 0;
}

static void push_value(int64_t v)
{
	if (nvalues >= ARITH_STACK_MAX)
		arith_error("parser stack overflow");
	values[nvalues++] = v;
}

static void push_op(int kind, int op, const char *name, int namelen)
{
	if (nops >= ARITH_STACK_MAX)
		arith_error("parser stack overflow");
	ops[nops].kind = (unsigned char)kind;
	ops[nops].op = (unsigned char)op;
	ops[nops].name = name;
	ops[nops].namelen = namelen;
	nops++;
}

static void assign(const struct opent *o, int64_t *v)
{
	char name[ARITH_TOKEN_MAX];
	char text[32];

	name_copy(name, o->name, o->namelen);
	if (o->op != OP_NONE) {
		const char *cur = lookupvar(name);
		int64_t old = cur ? (int64_t)strtol(cur, NULL, 0) : 0;

		*v = binary(o->op, old, *v);
	}
	fmtstr(text, sizeof text, "%ld", (long)*v);
	if (setvarsafe(name, text, 0) != 0)
		arith_error("variable assignment error");
}

/* Applies the operator on top of the stack. */
static void reduce(void)
{
	struct opent *o = &ops[--nops];
	int64_t b;

	if (nvalues < 1 || (o->kind == S_BINARY && nvalues < 2))
		arith_error("syntax error");
	b = values[--nvalues];
	switch (o->kind) {
	case S_BINARY:
		values[nvalues - 1] = binary(o->op, values[nvalues - 1], b);
		return;
	case S_NEG:
		b = (int64_t)(0 - (uint64_t)b);
		break;
	case S_PLUS:
		break;
	case S_NOT:
		b = !b;
		break;
	case S_BNOT:
		b = ~b;
		break;
	case S_ASSIGN:
		assign(o, &b);
		break;
	}
	values[nvalues++] = b;
}

static int64_t yyparse(void)
{
	int want_operand = 1, t;

	nvalues = nops = 0;
	for (;;) {
		t = yylex();
		if (want_operand) {
			switch (t) {
			case A_NUM:
				push_value(tok_value);
				want_operand = 0;
				continue;
			case A_VAR: {
				const char *name = tok_name, *save = arith_pos;
				int len = tok_namelen;

				if (yylex() == A_ASSIGN) {
					push_op(S_ASSIGN, tok_op, name, len);
					continue;
				}
				arith_pos = save;
				push_value(var_value(name, len));
				want_operand = 0;
				continue;
			}
			case A_LPAREN:
				push_op(S_LPAREN, 0, NULL, 0);
				continue;
			case A_NOT:
				push_op(S_NOT, 0, NULL, 0);
				continue;
			case A_BNOT:
				push_op(S_BNOT, 0, NULL, 0);
				continue;
			case A_BINOP:
				if (tok_op == OP_SUB || tok_op == OP_ADD) {
					push_op(tok_op == OP_SUB ? S_NEG : S_PLUS, 0, NULL, 0);
					continue;
				}
				break;
			}
			arith_error("syntax error");
		}
		switch (t) {
		case A_BINOP: {
			int prec = op_prec[tok_op];

			/* Left-associative: equal precedence reduces first.
			 * Assignments and parentheses stop the reduction. */
			while (nops > 0 && ops[nops - 1].kind != S_LPAREN && ops[nops - 1].kind != S_ASSIGN &&
			       (ops[nops - 1].kind != S_BINARY || op_prec[ops[nops - 1].op] >= prec))
				reduce();
			push_op(S_BINARY, tok_op, NULL, 0);
			want_operand = 1;
			continue;
		}
		case A_RPAREN:
			while (nops > 0 && ops[nops - 1].kind != S_LPAREN)
				reduce();
			if (nops == 0)
				arith_error("syntax error");
			nops--;
			continue;
		case A_END:
			while (nops > 0) {
				if (ops[nops - 1].kind == S_LPAREN)
					arith_error("syntax error");
				reduce();
			}
			if (nvalues != 1)
				arith_error("syntax error");
			return values[0];
		}
		arith_error("syntax error");
	}
}

int arith(const char *s)
{
	int64_t result;

	arith_text = s;
	arith_pos = s;
	defer_interrupts();
	result = yyparse();
	arith_lex_reset();
	allow_interrupts();
	return (int)(int32_t)(uint32_t)(uint64_t)result;
}

int expcmd(int argc, char **argv)
{
	char *p, *concat;
	int i, result;

	if (argc <= 1) {
		concat = (char *)"";
	} else if (argc == 2) {
		concat = argv[1];
	} else {
		start_stack_str(p);
		for (i = 1; i < argc; i++) {
			const char *a;

			for (a = argv[i]; *a; a++)
				stack_putc(*a, p);
			stack_putc(i + 1 < argc ? ' ' : '\0', p);
		}
		concat = grab_stack_str(p);
	}
	result = arith(concat);
	out1fmt("%ld\n", (long)result);
	return result == 0;
}
