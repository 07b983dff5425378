/* The authorization half of the shell as the C side calls it: the
 * decision of the command gate, the current role and its switch, the
 * role watch before each prompt, and the start-up of the rules.  Defined
 * in C++ (gate.cc, roles.cc); none of them lets an exception out, and
 * the shell calls them with interrupts deferred, so that no interrupt
 * unwinds through their frames. */
#ifndef ROLESHELL_GATE_H
#define ROLESHELL_GATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* What the gate decided for one command.  The texts are heap copies the
 * caller frees with gate_answer_free. */
struct gate_answer {
	int allowed;
	int noexec;   /* the matched rule asks for the no-exec preload */
	int roleedit; /* the privileged editor's vector, else rolerun's */
	char *program;
	char *runas;
	char *opid;
	char *role;
};

/* Checks `cmdpath` with the words argv[1..argc-1] against the user's
 * rules (switching the role where the rules select one), sends the event
 * and writes the system-log record. */
void gate_decide(const char *cmdpath, char *const *argv, int argc, struct gate_answer *answer);
void gate_answer_free(struct gate_answer *answer);
/* What check_command asks: gate_decide, replaceable in tests. */
extern void (*gate_decider)(const char *cmdpath, char *const *argv, int argc, struct gate_answer *answer);

/* The role switch: `role` null for none; 0 when the role was set, 1 when
 * nothing changed. */
int gate_change_role(const char *role);
void gate_list_roles(void);
void gate_role_usage(void);

/* The role watch, the start-up of the rules and the trace logger; the
 * shell calls them through checkRoles, bruloinit and tracelog, which
 * defer interrupts around them. */
void gate_check_roles(void);
void gate_bruloinit(void);
void gate_tracelog(const char *text);

const char *current_role(void);

#ifdef __cplusplus
}
#endif

#endif
