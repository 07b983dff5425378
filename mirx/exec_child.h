// Starting a helper program from a daemon whose threads may already run. The
// child makes only system calls until its exec: a lock that another thread
// held at the fork (the allocator's, the logger's) stays held in the child
// for good, so the child must not log, allocate or format. A failed exec's
// errno comes back to the parent, which reports it, through a pipe that a
// successful exec closes.
#ifndef OSTREL_MIRX_EXEC_CHILD_H
#define OSTREL_MIRX_EXEC_CHILD_H

#include <sys/types.h>

// Forks and runs `path` with `argv` (null-terminated, built before the
// call). Returns the child's pid, or -1 with errno set when the fork failed.
// *execErrno is 0 once the program runs, or the exec's errno; the child has
// then exited with status 1.
pid_t ExecChild(const char* path, char* const argv[], int* execErrno);

#endif
