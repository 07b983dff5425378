#include "exec_child.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "full_io.h"

pid_t ExecChild(const char* path, char* const argv[], int* execErrno) {
  *execErrno = 0;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
  pid_t pid = fork();
  if (pid == 0) {
    execv(path, argv);
    int err = errno;
    if (report[1] >= 0) {
      ssize_t n = write(report[1], &err, sizeof err);
      (void)n;
    }
    _exit(1);
  }
  int forkErr = errno;
  if (report[1] >= 0) close(report[1]);
  if (pid > 0 && report[0] >= 0) {
    int err = 0;
    if (ReadFull(report[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err)) *execErrno = err;
  }
  if (report[0] >= 0) close(report[0]);
  errno = forkErr;
  return pid;
}
