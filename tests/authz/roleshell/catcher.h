// Runs a piece of shell code under a shell catcher, as the command loop does.
#ifndef OSTREL_TESTS_AUTHZ_ROLESHELL_CATCHER_H
#define OSTREL_TESTS_AUTHZ_ROLESHELL_CATCHER_H

#ifdef __cplusplus
extern "C" {
#endif

// -1 when fn returned, else the exception kind it raised.  Deferral left
// raised by the error is cleared as a resuming catcher does.
int run_caught(void (*fn)(void *), void *arg);

#ifdef __cplusplus
}
#endif

#endif
