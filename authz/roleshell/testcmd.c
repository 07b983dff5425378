/* The test and [ builtin: a recursive-descent reading of the argument
 * words over the operator table below. */
#include "testcmd.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"

enum { T_UNARY, T_BINARY, T_NEGATION, T_LOGICAL, T_PAREN };

enum {
	TK_END = 0, TK_R = 1, TK_W, TK_X, TK_E, TK_F, TK_D, TK_C, TK_B, TK_P, TK_S_SOCK, TK_H, TK_S,
	TK_T, TK_U, TK_G, TK_K, TK_NT, TK_OT, TK_EF, TK_O, TK_GRP, TK_Z, TK_N, TK_STREQ, TK_STRNE,
	TK_STRLT, TK_STRGT, TK_EQ, TK_NE, TK_GE, TK_GT, TK_LE, TK_LT, TK_NOT, TK_AND, TK_OR,
	TK_LPAREN, TK_RPAREN, TK_OPERAND,
};

struct t_op {
	const char *text;
	short token;
	short cls;
};

static const struct t_op ops[] = {
	{"-r", TK_R, T_UNARY}, {"-w", TK_W, T_UNARY}, {"-x", TK_X, T_UNARY},
	{"-e", TK_E, T_UNARY}, {"-f", TK_F, T_UNARY}, {"-d", TK_D, T_UNARY},
	{"-c", TK_C, T_UNARY}, {"-b", TK_B, T_UNARY}, {"-p", TK_P, T_UNARY},
	{"-u", TK_U, T_UNARY}, {"-g", TK_G, T_UNARY}, {"-k", TK_K, T_UNARY},
	{"-s", TK_S, T_UNARY}, {"-t", TK_T, T_UNARY}, {"-z", TK_Z, T_UNARY},
	{"-n", TK_N, T_UNARY}, {"-h", TK_H, T_UNARY}, {"-O", TK_O, T_UNARY},
	{"-G", TK_GRP, T_UNARY}, {"-L", TK_H, T_UNARY}, {"-S", TK_S_SOCK, T_UNARY},
	{"=", TK_STREQ, T_BINARY}, {"!=", TK_STRNE, T_BINARY}, {"<", TK_STRLT, T_BINARY},
	{">", TK_STRGT, T_BINARY}, {"-eq", TK_EQ, T_BINARY}, {"-ne", TK_NE, T_BINARY},
	{"-ge", TK_GE, T_BINARY}, {"-gt", TK_GT, T_BINARY}, {"-le", TK_LE, T_BINARY},
	{"-lt", TK_LT, T_BINARY}, {"-nt", TK_NT, T_BINARY}, {"-ot", TK_OT, T_BINARY},
	{"-ef", TK_EF, T_BINARY}, {"!", TK_NOT, T_NEGATION}, {"-a", TK_AND, T_LOGICAL},
	{"-o", TK_OR, T_LOGICAL}, {"(", TK_LPAREN, T_PAREN}, {")", TK_RPAREN, T_PAREN},
	{NULL, 0, 0},
};

static char **t_wp;
static int nargc;
static const struct t_op *t_wp_op;

static int test_or_expr(int n);
static int test_primary(int n);

__attribute__((noreturn)) static void test_syntax_error(const char *op, const char *msg)
{
	if (op && *op)
		error("%s: %s", op, msg);
	error("%s", msg);
}

static char *advance(void)
{
	if (nargc >= 1) {
		nargc--;
		return *++t_wp;
	}
	return NULL;
}

static void step_back(void)
{
	t_wp--;
	nargc++;
}

static const struct t_op *find_op(const char *s)
{
	const struct t_op *op;

	for (op = ops; op->text; op++) {
		if (strcmp(s, op->text) == 0)
			return op;
	}
	return NULL;
}

static int test_is_operand(void)
{
	const struct t_op *op;

	if (nargc == 1)
		return 1;
	if (nargc == 2)
		return 0;
	op = t_wp[1] ? find_op(t_wp[1]) : NULL;
	if (op == NULL)
		return 0;
	return op->cls == T_BINARY && (t_wp[2] == NULL || strcmp(t_wp[2], ")") != 0);
}

static int test_lex(const char *s)
{
	const struct t_op *op;

	if (s == NULL) {
		t_wp_op = NULL;
		return TK_END;
	}
	if ((op = find_op(s)) != NULL) {
		if ((op->cls == T_UNARY && test_is_operand()) || (op->token == TK_LPAREN && nargc == 1)) {
			t_wp_op = NULL;
			return TK_OPERAND;
		}
		t_wp_op = op;
		return op->token;
	}
	t_wp_op = NULL;
	return TK_OPERAND;
}

static int test_and_expr(int n);

static int test_or_expr(int n)
{
	int res = test_and_expr(n);

	if (test_lex(advance()) == TK_OR)
		return test_or_expr(test_lex(advance())) || res;
	step_back();
	return res;
}

static int test_not_expr(int n);

static int test_and_expr(int n)
{
	int res = test_not_expr(n);

	if (test_lex(advance()) == TK_AND)
		return test_and_expr(test_lex(advance())) && res;
	step_back();
	return res;
}

static int test_not_expr(int n)
{
	if (n == TK_NOT)
		return !test_not_expr(test_lex(advance()));
	return test_primary(n);
}

static int64_t test_long(const char *s)
{
	char *end;
	long long r;

	errno = 0;
	r = strtoll(s, &end, 10);
	if (end == s)
		error("%s: bad number", s);
	if (errno != 0)
		error(errno == EINVAL ? "%s: bad number" : "%s: out of range", s);
	while (*end == ' ' || (*end >= '\t' && *end <= '\r'))
		end++;
	if (*end != '\0')
		error("%s: bad number", s);
	return (int64_t)r;
}

static int test_int(const char *s)
{
	/* long and long long are one width here: the same checks as test_long. */
	return (int)test_long(s);
}

static int test_int_compare(const char *a, const char *b)
{
	int64_t l = test_long(a), r = test_long(b);

	return l > r ? 1 : l < r ? -1 : 0;
}

static int test_newer(const char *a, const char *b)
{
	struct stat sa, sb;

	return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_mtime > sb.st_mtime;
}

static int test_same_file(const char *a, const char *b)
{
	struct stat sa, sb;

	return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static int test_file(const char *path, int token)
{
	struct stat st;
	int r = token == TK_H ? lstat(path, &st) : stat(path, &st);

	if (r != 0)
		return 0;
	switch (token) {
	case TK_R: return access(path, R_OK) == 0;
	case TK_W: return access(path, W_OK) == 0;
	case TK_E: return access(path, F_OK) == 0;
	case TK_X:
		return access(path, X_OK) == 0 &&
		       (S_ISDIR(st.st_mode) || geteuid() != 0 || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0);
	case TK_F: return S_ISREG(st.st_mode);
	case TK_D: return S_ISDIR(st.st_mode);
	case TK_C: return S_ISCHR(st.st_mode);
	case TK_B: return S_ISBLK(st.st_mode);
	case TK_P: return S_ISFIFO(st.st_mode);
	case TK_S_SOCK: return S_ISSOCK(st.st_mode);
	case TK_H: return S_ISLNK(st.st_mode);
	case TK_S: return st.st_size > 0;
	case TK_U: return (st.st_mode & S_ISUID) != 0;
	case TK_G: return (st.st_mode & S_ISGID) != 0;
	case TK_K: return (st.st_mode & S_ISVTX) != 0;
	case TK_O: return st.st_uid == geteuid();
	case TK_GRP: return st.st_gid == getegid();
	}
	return 0;
}

static int test_binary(void)
{
	const char *left = *t_wp, *right;
	const struct t_op *op;

	(void)test_lex(advance());
	op = t_wp_op;
	if ((right = advance()) == NULL)
		test_syntax_error(op->text, "argument expected");
	switch (op->token) {
	case TK_STREQ: return strcmp(left, right) == 0;
	case TK_STRNE: return strcmp(left, right) != 0;
	case TK_STRLT: return strcmp(left, right) < 0;
	case TK_STRGT: return strcmp(left, right) > 0;
	case TK_EQ: return test_int_compare(left, right) == 0;
	case TK_NE: return test_int_compare(left, right) != 0;
	case TK_GE: return test_int_compare(left, right) >= 0;
	case TK_GT: return test_int_compare(left, right) > 0;
	case TK_LE: return test_int_compare(left, right) <= 0;
	case TK_LT: return test_int_compare(left, right) < 0;
	case TK_NT: return test_newer(left, right);
	case TK_OT: return test_newer(right, left);
	case TK_EF: return test_same_file(left, right);
	}
	return 0;
}

static int test_primary(int n)
{
	const struct t_op *op;
	int res;

	if (n == TK_END)
		return 0;
	if (n == TK_LPAREN) {
		if (test_lex(advance()) == TK_RPAREN)
			return 0;
		res = test_or_expr(test_lex(*t_wp));
		if (test_lex(advance()) != TK_RPAREN)
			test_syntax_error(NULL, "closing paren expected");
		return res;
	}
	if (t_wp_op && t_wp_op->cls == T_UNARY) {
		op = t_wp_op;
		if (--nargc == 0)
			test_syntax_error(op->text, "argument expected");
		t_wp++;
		switch (n) {
		case TK_Z: return **t_wp == '\0';
		case TK_N: return **t_wp != '\0';
		case TK_T: return isatty(test_int(*t_wp));
		default: return test_file(*t_wp, n);
		}
	}
	op = NULL;
	if (nargc >= 2 && t_wp[1] != NULL) {
		op = find_op(t_wp[1]);
	}
	if (op && op->cls == T_BINARY)
		return test_binary();
	return **t_wp != '\0';
}

int testcmd(int argc, char **argv)
{
	const char *name = strrchr(argv[0], '/');
	int res;

	name = name ? name + 1 : argv[0];
	if (strcmp(name, "[") == 0) {
		if (argc < 2 || strcmp(argv[argc - 1], "]") != 0)
			error("missing ]");
		argv[--argc] = NULL;
	}
	if (argc < 2)
		return 1;
	nargc = argc - 1;
	t_wp = &argv[1];
	res = test_or_expr(test_lex(*t_wp));
	if (--nargc > 0)
		test_syntax_error(*t_wp, "unexpected operator");
	return !res;
}
