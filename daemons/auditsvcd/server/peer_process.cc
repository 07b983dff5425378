#include "daemons/auditsvcd/server/peer_process.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

bool ReadProcessFacts(int pid, ProcessFacts& facts) {
  if (pid <= 0) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  char buf[2048];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char* close = strrchr(buf, ')');
  if (close == nullptr) return false;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice num_threads itrealvalue starttime
  char state = 0;
  int parent = 0, group = 0, session = 0, tty = 0;
  unsigned long long start = 0;
  int got = sscanf(close + 1,
                   " %c %d %d %d %d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                   &parent, &group, &session, &tty, &start);
  if (got != 6) return false;
  facts.state = state;
  facts.parent = parent;
  facts.session = session;
  facts.ttyDevice = static_cast<uint64_t>(static_cast<unsigned>(tty));
  facts.startTime = start;
  return true;
}

uint64_t TerminalDevice(const std::string& tty) {
  if (tty.empty()) return 0;
  std::string path = tty[0] == '/' ? tty : "/dev/" + tty;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_rdev);
}

bool ProcessStillRuns(int pid, uint64_t startTime) {
  ProcessFacts facts;
  return ReadProcessFacts(pid, facts) && facts.startTime == startTime && facts.state != 'Z' &&
         facts.state != 'X';
}

int get_process_parent_id(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  // The fields after the command name, which may itself hold ')'.
  const char* close = strrchr(buf, ')');
  int parent = 0;
  char state = 0;
  if (close == nullptr || sscanf(close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

std::string CheckPeerClaims(long peerPid, int wrapper, int parent, int sessionId, const std::string& tty) {
  ProcessFacts peer;
  if (peerPid <= 0 || !ReadProcessFacts(static_cast<int>(peerPid), peer)) return "the peer process is unknown";
  if (wrapper != 0 && wrapper != peerPid) return "the wrapper pid is not the peer's";
  if (parent != 0 && parent != peer.parent) return "the parent pid is not the peer's parent";
  if (sessionId != -1 && sessionId != peer.session) return "the process session is not the peer's";
  if (!tty.empty()) {
    uint64_t device = TerminalDevice(tty);
    if (device == 0 || device != peer.ttyDevice) return "the terminal is not the peer's controlling terminal";
  }
  return "";
}
