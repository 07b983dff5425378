/* The test and [ builtin. */
#ifndef ROLESHELL_TESTCMD_H
#define ROLESHELL_TESTCMD_H

#ifdef __cplusplus
extern "C" {
#endif

int testcmd(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
