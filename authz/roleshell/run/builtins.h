/* Builtins whose owners are other layers (history and editing, the role
 * rules); the shell links weak stand-ins that report them unavailable. */
#ifndef ROLESHELL_BUILTINS_H
#define ROLESHELL_BUILTINS_H

#ifdef __cplusplus
extern "C" {
#endif

int bindcmd(int argc, char **argv);
int fccmd(int argc, char **argv);
int historycmd(int argc, char **argv);
int qrvhiscmd(int argc, char **argv);
int rcmd(int argc, char **argv);
int brulocmd(int argc, char **argv);
int rolecmd(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
