/* Traps, signal dispositions and the way out of the shell. */
#ifndef ROLESHELL_TRAP_H
#define ROLESHELL_TRAP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Slots 0 (EXIT) to 48. */
#define TRAP_SLOTS 49

#define SM_DEFAULT 1
#define SM_CATCH 2
#define SM_IGNORE 3
#define SM_HARDIGNORE 4
#define SM_RESET 5

extern char sigmode[TRAP_SLOTS];
extern volatile int pendingsigs;

int trapcmd(int argc, char **argv);
void setsignal(int signo);
void ignoresig(int signo);
void onsig(int signo);
void dotrap(void);
void clear_traps(void);
void setinteractive(int on);
__attribute__((noreturn)) void exitshell(int status);
/* The name of a signal without "SIG", or null when it has none. */
const char *signal_name(int signo);
/* A hang-up is recorded by the handler and ends the shell at the next safe
 * point: a read or wait that returned EINTR, or the trap runner. */
int pending_hangup(void);
void check_hangup(void);
/* Saving the history on the way out (the editing layer fills it). */
int qrv_save_history(void);

#ifdef __cplusplus
}
#endif

#endif
