#include "shells/sesswrap/emergency_shell.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "mirx/full_io.h"
#include "ravlo/login_records.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/vn_auditlevel.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"
#include "zolt/zolt_string.h"

namespace swrap {

namespace {

const char kPromptWording[] = "Varmont will now provide an emergency prompt.  Please use this prompt to either replace";
const char kContactWording[] = "Please contact your administrator to either replace";

std::string Backup(int i) {
  std::string name = ravlo::base(FALLBACK_SHELL_DEFAULT);
  return std::string(EMERGENCY_BACKUP_DIRS[i]) + name;
}

const char kTail[] =
    " %s with a known good shell binary (for instance: from media, backups or network), or to manually disable "
    "auditing.  Note that as auditing for %s is currently broken, it is recommended that you avoid execution of any "
    "scripts which are interpreted by %s.\n\n Varmont tries to maintain a backup copy of the default system shell, "
    "while this shell is not currently available, you may be able to mount the appropriate filesystem to retrieve "
    "and use that copy in recovery operations.  Copies are kept in the following locations: %s and %s";
const char kTailExecute[] =
    " %s with a known good shell binary (for instance: from media, backups or network), modify the execute "
    "permissions on %s, or to manually disable auditing.  Note that as auditing for %s is currently broken, it is "
    "recommended that you avoid execution of any scripts which are interpreted by %s.\n\n Varmont tries to maintain "
    "a backup copy of the default system shell, while this shell is not currently available, you may be able to "
    "mount the appropriate filesystem to retrieve and use that copy in recovery operations.  Copies are kept in the "
    "following locations: %s and %s";

bool Executable(const std::string& path) {
  if (access(path.c_str(), X_OK) == 0) return true;
  int e = errno;
  SWLOG(ERROR, "access error on %s: %s(%d)", path.c_str(), strerror(e), e);
  return false;
}

// Tells, logs, and then prompts or exits.
[[noreturn]] void Refuse(const std::string& full, bool allowed) {
  std::string message = full.substr(0, 2047);
  fprintf(stderr, "%s\n", message.c_str());
  fflush(stderr);
  SWLOG(ERROR, "%s", message.c_str());
  if (allowed) EmergencyShell();
  exit(1);
}

// Reads one byte from descriptor 0; -1 for nothing.
int ReadByte() {
  unsigned char c;
  return ReadFull(0, &c, 1) == 1 ? c : -1;
}

void Say(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

}  // namespace

bool IsEmergencyShellAllowed() {
  return geteuid() == 0 || ravlo::IsAlwaysAllowedUser(gGlobals.userName) || gGlobals.alwaysPermittedLogin;
}

bool IsBlockedFree() {
  return ravlo::IsAlwaysAllowedUser(gGlobals.userName) ||
         (gGlobals.auditLevel != AUDIT_REQUIRED && gGlobals.sudoAuditLevel != AUDIT_REQUIRED) ||
         gGlobals.alwaysPermittedLogin;
}

std::string ProvideEmergencyShell(const std::string& shell) {
  bool allowed = IsEmergencyShellAllowed();
  const char* wording = allowed ? kPromptWording : kContactWording;
  const char* run = gGlobals.programName.c_str();
  std::string b0 = Backup(0), b1 = Backup(1);
  const char* s = shell.c_str();
  if (shell.empty()) {
    Refuse(zolt::VS("Varmont was run as %s and was unable to determined the real executable to run. %s", run, wording) +
               zolt::VS(kTail, run, run, run, b0.c_str(), b1.c_str()),
           allowed);
  }
  int depth = GetExecDepth();
  int limit = PropInt(KEY_MAX_DEPTH, 256);
  if (depth > limit) {
    Refuse(zolt::VS("Varmont was run as %s and determined that the real executable to run is %s, however execution of "
                  "%s has caused a nested execution of the Varmont shell %d levels deep. %s",
                  run, s, s, depth, wording) +
               zolt::VS(kTail, s, run, run, b0.c_str(), b1.c_str()),
           allowed);
  }
  auto notExecutable = [&](const std::string& failed) {
    Refuse(zolt::VS("Varmont was run as %s and determined that the real executable to run is %s, however %s does not "
                  "seem to exist, or the current user does not have appropriate execute permissions to start it. %s",
                  run, s, failed.c_str(), wording) +
               zolt::VS(kTailExecute, s, s, run, run, b0.c_str(), b1.c_str()),
           allowed);
  };
  if (!Executable(shell)) notExecutable(shell);
  if (ravlo::IsReallySwrap(shell, true)) {
    Refuse(zolt::VS("Varmont was run as %s and determined that the real executable to run is %s, however %s is either a "
                  "link to sesswrap, or a copy of sesswrap.  As a result, execution of %s would cause an infinite "
                  "loop. %s",
                  run, s, s, s, wording) +
               zolt::VS(kTail, s, run, run, b0.c_str(), b1.c_str()),
           allowed);
  }
  // The command wrapper's real program need not be absolute and has no copy.
  if (!gIsNssShell) return shell;
  size_t slash = shell.rfind('/');
  if (slash == std::string::npos) {
    SWLOG(ERROR, "Varmont find the real executable path %s is not absolute.", s);
    exit(1);
  }
  std::string copy = shell.substr(0, slash) + "/" + PRIVATE_COPY_DIR_NAME + shell.substr(slash);
  if (!Executable(copy)) notExecutable(copy);
  return shell;
}

std::vector<std::string> SplitPromptLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      // A backslash at the end escapes nothing and is dropped.
      if (i + 1 < line.size()) word.push_back(line[++i]);
      continue;
    }
    word.push_back(c);
  }
  if (inWord) words.push_back(word);
  return words;
}

void EmergencyShell() {
  Say("\n\nType 'exit' to exit\n");
  std::string line;
  for (;;) {
    Say("<Varmont Emergency Prompt># ");
    line.clear();
    int c;
    bool any = false;
    while ((c = ReadByte()) >= 0 && c != '\n') {
      any = true;
      line.push_back(static_cast<char>(c));
    }
    if (c < 0 && !any) exit(0);
    size_t b = line.find_first_not_of(" \t");
    size_t e = line.find_last_not_of(" \t");
    line = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    if (line == "exit") exit(0);
    pid_t pid = fork();
    if (pid < 0) continue;
    if (pid == 0) {
      std::vector<std::string> words = SplitPromptLine(line);
      if (!words.empty()) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        int err = errno;
        printf("unable to execute: %s Error: %d (%s)\n", line.c_str(), err, strerror(err));
        fflush(stdout);
      }
      _exit(1);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool IsInteractive() { return isatty(0) && isatty(1); }

int GetInstructionFromUser() {
  if (!IsInteractive()) {
    sleep(1);
    return 1;
  }
  int result = 0;
  int c = ReadByte();
  tcflush(0, TCIFLUSH);
  if (c == 'r') {
    Say("This session is trying to resume.\r\n");
    result = 1;
  } else if (c == 'q') {
    Say("Confirm to terminate this session? [y/n]\r\n");
    int answer = ReadByte();
    tcflush(0, TCIFLUSH);
    if (answer == 'y') {
      SWLOG(DEBUG, "User confirmed to terminate the session.");
      Say("This session is terminating.\r\n");
      result = 2;
    }
  }
  sleep(1);
  tcflush(0, TCIFLUSH);
  return result;
}

void PressAnyKey() {
  Say("Press Enter to continue...\n");
  ReadByte();
}

void DumpUserInfo() {
  const char* term = getenv("TERM");
  char text[1024];
  snprintf(text, sizeof text, "Real user: %s TTY: %s uid: %ld Executable: %s TERM: %s", gGlobals.userName.c_str(),
           gGlobals.stdinAttr.ttyName.c_str(), static_cast<long>(gGlobals.userId), gGlobals.realShell.c_str(),
           term != nullptr ? term : "");
  SWLOG(DEBUG, "client info: %s", text);
}

std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace swrap
