/* The parser: tokens, keywords and aliases, the recursive-descent grammar,
 * here-documents and prompts.  The word reader is in lexer.c. */
#ifndef ROLESHELL_PARSER_H
#define ROLESHELL_PARSER_H

#ifdef __cplusplus
extern "C" {
#endif

union node;

/* Tokens, in the order of their printed names. */
#define TEOF 0
#define TNEWLINE 1
#define TSEMI 2
#define TAMP 3
#define TANDAND 4
#define TOROR 5
#define TPIPE 6
#define TLPAREN 7
#define TRPAREN 8
#define TDSEMI 9
#define TBACKQUOTE 10
#define TREDIR 11
#define TWORD 12
#define TIF 13
#define TTHEN 14
#define TELSE 15
#define TELIF 16
#define TFI 17
#define TWHILE 18
#define TUNTIL 19
#define TFOR 20
#define TDO 21
#define TDONE 22
#define TLBRACE 23
#define TRBRACE 24
#define TCASE 25
#define TESAC 26
#define TNOT 27
#define NTOKENS 28

extern const char *const tokname[NTOKENS];
extern const char tokendlist[NTOKENS];
extern const char *const parsekwd[];

/* The end-of-input result of parsecmd; never dereferenced. */
extern int parse_eof_marker;
#define PARSE_EOF ((union node *)&parse_eof_marker)

union node *parsecmd(int interact);
void fixredir(union node *n, const char *text, int err);
int goodname(const char *name);
const char *getprompt(void);

/* Parser state shared with the word reader. */
struct node_list_cell;
struct heredoc_entry {
	struct heredoc_entry *next;
	union node *here;
	char *end_marker;
	int strip_tabs;
};

extern int lasttoken;
extern char *wordtext;
extern int quoteflag;
extern struct node_list_cell *backquotelist;
extern union node *redirnode;
extern struct heredoc_entry *heredoc;
extern int tokpushback;
extern int checkkwd;
extern int doprompt;
extern int needprompt;
extern int insidebq;
extern int startlinno;
extern int noalias;

union node *parse_list(int newline_ends);
int read_token(void);
__attribute__((noreturn)) void syntax_expect(int token);
__attribute__((noreturn)) void syntax_error(const char *msg);
void set_prompt(int which);
/* The word reader: TWORD or TREDIR. */
int read_word(int c, const char *syntax, const char *end_marker, int strip_tabs);
/* Drops the copies of marker lines given back to the input while reading
 * here-documents. */
void free_marker_lines(void);
void push_marker_line(const char *line);

#ifdef __cplusplus
}
#endif

#endif
