// The child's channels and the child itself: one channel per standard
// stream (a new pseudo-terminal for a terminal stream, a pipe otherwise, one
// shared channel where two streams share a terminal or a file), the child's
// side of them as its descriptors 0 to 2 with the controlling terminal, the
// optional grandchild in its own process group, the modes of the user's
// terminal, and the signal handlers of parent and child.
#ifndef OSTREL_SHELLS_SESSWRAP_PTY_CHILD_H
#define OSTREL_SHELLS_SESSWRAP_PTY_CHILD_H

#include <sys/ioctl.h>
#include <termios.h>

namespace swrap {

// Zero-terminated signal tables.
extern const int sigsToHandle[];
extern const int jobsigsToHandle[];
extern const int sigsToForward[];
extern const int sigsToIgnore[];

// The wrapper's own opener (posix_openpt, grantpt, unlockpt, ptsname_r):
// 0, or -1 on failure; `name` holds 1,024 bytes.
int openpty(int* primary, int* slave, char* name, const struct termios* attrs, const struct winsize* size);
int OpenPrimary();
int OpenSlave();
int SetSlaveAttr(int fd, const struct termios* attrs, const struct winsize* size);
void ClosePrimary();
void MakeTtyRaw(int fd, tcflag_t extraOutputFlags);
void MakeTtySane(int fd);
[[noreturn]] void ChildProcess(int argc, char** argv, const struct winsize* size, char** envp);

// The one-byte go-ahead between a process and the one that runs the shell:
// the waiting side closes `fds[1]`, reads a byte and closes `fds[0]`; the
// other closes `fds[0]`, writes a byte and closes `fds[1]`. Failures are
// logged and the shell is started all the same.
void WaitGoAhead(int fds[2]);
void SendGoAhead(int fds[2]);

void SetSignalHandlers(bool jobControl, bool interactive);
void SetJobControlSignalHandlers(bool jobControl, bool interactive);
void UnsetSignalHandlers(bool jobControl);
void SetSigHandlerForChild();
// 128 + n for a grandchild ended or stopped by signal n, its exit code
// otherwise, -1 when unknown.
int GrandchildExitCode(int status);

}  // namespace swrap

#endif
