/* Command lookup and execution: the search path walk, the command hash
 * table with shell functions, the builtin table, and exec. */
#ifndef ROLESHELL_EXEC_H
#define ROLESHELL_EXEC_H

#ifdef __cplusplus
extern "C" {
#endif

union node;

#define CMD_UNKNOWN -1
#define CMD_NORMAL 0
#define CMD_BUILTIN 1
#define CMD_FUNCTION 2

union cmd_param {
	int index;          /* path index or builtin function index */
	union node *func;   /* function body, owned by the table entry */
};

struct cmd_lookup {
	int kind;
	union cmd_param u;
	int special;
};

/* Builtin function indexes the evaluator tests. */
#define BLTIN_BUILTIN 0
#define BLTIN_CD 5
#define BLTIN_COMMAND 6
#define BLTIN_DOT 7
#define BLTIN_EVAL 9

struct builtin_name {
	const char *name;
	int index;
	int special;
};
typedef int (*builtin_func)(int argc, char **argv);
extern const struct builtin_name builtincmd[];
extern builtin_func const builtinfunc[];

/* The option text after '%' of the path entry padvance used last, or null. */
extern const char *pathopt;
extern int builtin_path_index;
extern const char default_search_path[];

/* The next candidate "entry/name" of the search path *path (on the stack
 * allocator), or null after the last entry. */
char *padvance(const char **path, const char *name);
void find_command(const char *name, struct cmd_lookup *entry, int printerr, const char *path);
int find_builtin(const char *name, int *special);
__attribute__((noreturn)) void shellexec(char **argv, char **envp, const char *path, int idx);
/* A change of directory: relative entries of the command hash go stale. */
void hashcd(void);
void changepath(const char *newval);
void clearcmdentry(int firstchange);
void deletefuncs(void);
void defun(const char *name, union node *func);
int unsetfunc(const char *name);
int typecmd_impl(int argc, char **argv, int mode);
int hashcmd(int argc, char **argv);
int typecmd(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
