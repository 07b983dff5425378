/* Builtins over the shell's own process state: echo, umask, ulimit. */
#ifndef ROLESHELL_MISCBLTIN_H
#define ROLESHELL_MISCBLTIN_H

#ifdef __cplusplus
extern "C" {
#endif

int echocmd(int argc, char **argv);
int umaskcmd(int argc, char **argv);
int ulimitcmd(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
