/* cd, pwd and read, and the shell's logical current directory. */
#ifndef ROLESHELL_CD_H
#define ROLESHELL_CD_H

#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

int cdcmd(int argc, char **argv);
int pwdcmd(int argc, char **argv);
int readcmd(int argc, char **argv);
/* The logical current directory, or null when it cannot be determined. */
char *getpwd(void);
int docd(const char *dest, int print, int phys);
void sh_cfmakeraw(struct termios *t);

#ifdef __cplusplus
}
#endif

#endif
