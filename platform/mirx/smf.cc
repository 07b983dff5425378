#include "ulmo/smf.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/mirx/logger.h"
#include "ulmo/daemon_module.h"

namespace torvic {

namespace {

// Fields of one process record: the command name between the first "(" and
// the last ")", then the state and the parent pid.
bool ReadRecord(int pid, int* ppid, std::string* name) {
  char path[256];
  if (snprintf(path, sizeof path, "/proc/%d/stat", pid) <= 0) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* open_paren = strchr(buf, '(');
  char* close_paren = strrchr(buf, ')');
  if (open_paren == nullptr || close_paren == nullptr || close_paren < open_paren) return false;
  name->assign(open_paren + 1, close_paren);
  char state;
  return sscanf(close_paren + 1, " %c %d", &state, ppid) == 2;
}

}  // namespace

int FindSmf(int pid) {
  LoggerPtr lg = getLogger(LOGGER_NAME);
  // Bounded walk: a loop of parents cannot keep it going.
  for (int depth = 0; depth < 4096; ++depth) {
    int ppid = 0;
    std::string name;
    if (!ReadRecord(pid, &ppid, &name)) return 0;
    TORVIC_LOG(lg, Logger::DEBUG, "FindSmf: pid=%d, ppid=%d, fname=%s", pid, ppid, name.c_str());
    if (name == SVCSTARTD) return pid;
    if (ppid == pid || ppid <= 1) return 0;
    pid = ppid;
  }
  return 0;
}

bool WasStartedBySolarisSmf() { return FindSmf(getpid()) > 0; }

}  // namespace torvic
