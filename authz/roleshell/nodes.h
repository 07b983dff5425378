/* The command tree the parser builds and the evaluator walks, and the byte
 * format of word text (control bytes 0x81-0x88). */
#ifndef ROLESHELL_NODES_H
#define ROLESHELL_NODES_H

#ifdef __cplusplus
extern "C" {
#endif

#define NODE_SEQ 0
#define NODE_SIMPLE 1
#define NODE_PIPELINE 2
#define NODE_REDIRECTED 3
#define NODE_BACKGROUND 4
#define NODE_SUBSHELL 5
#define NODE_ANDIF 6
#define NODE_ORIF 7
#define NODE_IF 8
#define NODE_WHILE 9
#define NODE_UNTIL 10
#define NODE_FOR 11
#define NODE_CASE 12
#define NODE_CASEITEM 13
#define NODE_FUNCDEF 14
#define NODE_WORD 15
#define NODE_REDIR_OUT 16
#define NODE_REDIR_IN 17
#define NODE_REDIR_INOUT 18
#define NODE_REDIR_APPEND 19
#define NODE_REDIR_CLOBBER 20
#define NODE_REDIR_DUPOUT 21
#define NODE_REDIR_DUPIN 22
#define NODE_REDIR_HERE 23
#define NODE_REDIR_HEREEXP 24
#define NODE_NEGATE 25
#define NODE_KINDS 26

/* Control bytes inside word text. */
#define CTLLIT '\201'
#define CTLPARAM '\202'
#define CTLPARAMEND '\203'
#define CTLCMDSUB '\204'
#define CTLINQUOTE 0x01
#define CTLCMDSUBQ '\205'
#define CTLARI '\206'
#define CTLARIEND '\207'
#define CTLQMARK '\210'

/* Subtype byte after CTLPARAM. */
#define VSUB_TYPE_MASK 0x0f
#define VSUB_COLON 0x10
#define VSUB_QUOTED 0x80
#define VSUB_PLAIN 1
#define VSUB_DEFAULT 2
#define VSUB_ALTERNATE 3
#define VSUB_ERROR 4
#define VSUB_ASSIGN 5
#define VSUB_TRIM_SHORT_PREFIX 6
#define VSUB_TRIM_LONG_PREFIX 7
#define VSUB_TRIM_SHORT_SUFFIX 8
#define VSUB_TRIM_LONG_SUFFIX 9
#define VSUB_LENGTH 10
#define VSUB_BAD 11

union node;

struct node_binary {
	int type;
	union node *left;
	union node *right;
};

struct node_command {
	int type;
	int background;
	union node *args;
	union node *redirect;
};

struct node_list_cell {
	struct node_list_cell *next;
	union node *node;
};

struct node_pipeline {
	int type;
	int background;
	struct node_list_cell *commands;
};

struct node_redirected {
	int type;
	union node *body;
	union node *redirect;
};

struct node_if {
	int type;
	union node *test;
	union node *then_part;
	union node *else_part;
};

struct node_for {
	int type;
	union node *args;
	union node *body;
	char *var;
};

struct node_case {
	int type;
	union node *subject;
	union node *items;
};

struct node_caseitem {
	int type;
	union node *next;
	union node *patterns;
	union node *body;
};

struct node_word {
	int type;
	union node *next;
	char *text;
	struct node_list_cell *backquotes;
};

struct node_file {
	int type;
	union node *next;
	int fd;
	union node *target;
	char *expanded_name;
};

struct node_dup {
	int type;
	union node *next;
	int fd;
	int dup_fd;
	union node *dup_word;
};

struct node_here {
	int type;
	union node *next;
	int fd;
	union node *doc;
};

struct node_not {
	int type;
	union node *command;
};

union node {
	int type;
	struct node_binary nbinary;
	struct node_command ncmd;
	struct node_pipeline npipe;
	struct node_redirected nredir;
	struct node_if nif;
	struct node_for nfor;
	struct node_case ncase;
	struct node_caseitem nclist;
	struct node_word narg;
	struct node_file nfile;
	struct node_dup ndup;
	struct node_here nhere;
	struct node_not nnot;
};

/* A deep copy of a function body in one heap block; null for null. */
union node *copyfunc(union node *n);
void freefunc(union node *n);

#ifdef __cplusplus
}
#endif

#endif
