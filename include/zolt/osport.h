// Process, lock-file and platform helpers. Plain functions outside any
// namespace so that the procedural code can call them too.
//
// The pseudo-random numbers of the framework are in mirx/random.h
// (QhnRandom/QhnSrandom); the C library's random functions are left alone.
// The container check is in mirx/container_check.h.
#ifndef OSTREL_ZOLT_OSPORT_H
#define OSTREL_ZOLT_OSPORT_H

#include <stddef.h>
#include <time.h>

// Spawning. Arguments in this order throughout: mode, count of descriptors,
// array of descriptors, program path, argument vector, then the further
// arguments of each form.
//
// Mode 0 starts the program and waits for it; mode 2 does not fork (the
// calling process itself executes the program, and ends when that fails); any
// other mode starts the program and returns at once.
//
// With a descriptor count above 0, descriptor i of the program becomes the
// caller's descriptor fds[i] (a negative entry leaves i closed) and every
// other descriptor is closed. With a count of 0 the descriptors are inherited.
//
// Result: -1 when the path is not executable or fork fails; for modes other
// than 0 and 2 the child's pid; for mode 0 the raw wait status, or -1 with
// errno ETIMEDOUT when the time limit ran out. A child whose exec fails ends
// with exit code 256 minus errno.
int spawnfv(int mode, int nfds, const int* fds, const char* path, char* const argv[]);
// timeLimit in seconds (-1 = none); killOnTimeout sends SIGTERM after a time
// out; envFlag 0 inherits the environment, otherwise the given (or, when
// null, an empty) environment is used.
int spawnfv_time(int mode, int nfds, const int* fds, const char* path, char* const argv[],
                 int timeLimit, int killOnTimeout, int envFlag);
int spawnfv_time_with_callback(int mode, int nfds, const int* fds, const char* path,
                               char* const argv[], int timeLimit, int killOnTimeout,
                               int envFlag, void (*callback)());
int spawnfv_time_with_callback_real(int mode, int nfds, const int* fds, const char* path,
                                    char* const argv[], int timeLimit, int killOnTimeout,
                                    int envFlag, void (*callback)(), char* const envp[]);
// Reaps, without blocking, the children started without waiting (or
// abandoned after a time-out) that have ended or stopped.
void spawnfv_reap();
// Number of children remembered for reaping.
size_t spawnfv_pending();

// Lock files. The descriptor form takes an exclusive lock on the whole file
// without waiting: 0 when taken, the holder's pid when another process holds
// it, -1 on any other failure.
int QhnLock(int fd);
int QhnUnlock(int fd);
// Opens a lock file that cannot be a link (anything but a regular file at the
// path is removed first; new files get mode 0700, or `mode` when not 0) and
// stores the lock result in *result (-1 when no file could be opened). The
// descriptor (or -1) is returned and stays open whatever the result.
int QhnLock(const char* path, int* result, unsigned int mode);
int QhnLock(const char* path, int* result);
// As QhnLock, but opens the path with O_RDWR|O_CREAT following links.
int ZoltLock(const char* path, int* result, unsigned int mode);

// The program's name, used in log lines (the C library's own variable).
extern "C" char* __progname;
// Sets __progname from the kernel's record of this process when it is empty,
// and to "unknown" when that fails.
void detect_progname();

// Whether a service manager started this process: on this platform the
// Solaris restarter chain is searched (it finds nothing on Linux).
bool WasStartedBySolarisSmf();
// The pid of the first process from `pid` upwards whose executable name is
// "svc.startd", or 0.
int FindSmf(int pid);

// File-system id shims: the effective ids; the setters change nothing.
int QhnGetFsUid();
int QhnGetFsGid();
int QhnSetFsUid(int uid);
int QhnSetFsGid(int gid);

// strerror_r's result (the XSI form: 0 or an error number).
int wrap_strerror_r(int error, char* buffer, size_t size);
// ctime_r into `buffer` (at least 26 bytes); null on failure.
char* QhnCTime_r(const time_t* t, char* buffer, int size);

#endif
