/* Start-up, profiles, the read-and-evaluate loop, and the dot and exit
 * builtins. */
#ifndef ROLESHELL_MAINLOOP_H
#define ROLESHELL_MAINLOOP_H

#ifdef __cplusplus
extern "C" {
#endif

#define ROLESHELL_PATH "/usr/bin/roleshell"

/* The program's whole life: never returns. */
__attribute__((noreturn)) int roleshell_main(int argc, char **argv);
void cmdloop(int top);
void read_profile(const char *name);
/* A profile in the user's home directory: read only when it is a regular
 * file (not a link) owned by the user or root and writable by no one else. */
void read_home_profile(const char *name);
void readcmdfile(const char *name);
int dotcmd(int argc, char **argv);
int exitcmd(int argc, char **argv);
void chkmail(int silent);
void init(void);
void reset(void);
void initshellproc(void);

/* Entries of the authorization rules, filled by the rules layer. */
void bruloinit(void);
const char *current_role(void);
void checkRoles(void);
void histedit(void);

#ifdef __cplusplus
}
#endif

#endif
