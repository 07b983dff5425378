#include "shells/cmdwrap/command_build.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mirx/full_io.h"
#include "ravlo/audit_trail_proxy_libloader.h"
#include "ravlo/host_facts.h"
#include "shells/sesswrap/dropout.h"
#include "shells/sesswrap/sesswrap_main.h"
#include "shells/sesswrap/shell_resolve.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"

namespace swrap {

extern const bool gIsNssShell = false;

namespace {

constexpr uid_t kUnsetLoginUid = 4294967295u;

std::string UserOf(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

// The name of the login uid; "" when it is unset or unknown.
std::string LoginUidName() {
  FILE* f = fopen(LOGINUID_FILE, "re");
  if (f == nullptr) return "";
  char text[32] = {};
  bool read = fgets(text, sizeof text, f) != nullptr;
  fclose(f);
  char* end = nullptr;
  errno = 0;
  unsigned long long uid = read ? strtoull(text, &end, 10) : kUnsetLoginUid;
  if (errno != 0 || end == text || uid >= kUnsetLoginUid) return "";
  return UserOf(static_cast<uid_t>(uid));
}

// One line of what logname prints; "" unless it ends with status 0.
std::string LognameOutput() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    SWLOG(TRACE, "Execution of logname error %d", errno);
    return "";
  }
  pid_t pid = fork();
  if (pid < 0) {
    SWLOG(TRACE, "Execution of logname error %d", errno);
    close(out[0]);
    close(out[1]);
    return "";
  }
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (dup2(out[1], 1) < 0 || (null >= 0 && dup2(null, 2) < 0)) _exit(127);
    char* const args[] = {const_cast<char*>("logname"), nullptr};
    char* const noEnv[] = {nullptr};
    execve(LOGNAME_PROGRAM, args, noEnv);
    _exit(127);
  }
  close(out[1]);
  // Only the first 511 bytes count.
  char buf[512];
  ssize_t n = ReadFull(out[0], buf, sizeof buf);
  std::string line(buf, n > 0 ? static_cast<size_t>(n) : 0);
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    SWLOG(TRACE, "logname error %d", status);
    return "";
  }
  line = line.substr(0, std::min<size_t>(line.find('\n'), 511));
  return ravlo::trimWhiteSpace(line);
}

}  // namespace

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LoginName() {
  std::string name = LoginUidName();
  return name.empty() ? LognameOutput() : name;
}

bool HasSu(int argc, char** argv) {
  SWLOG(DEBUG, "Checking if command contains su ...");
  std::string last = argc > 0 && argv[0] != nullptr ? LastComponent(argv[0]) : "";
  bool found = false;
  if (last == "sudo" || last == "rolerun") {
    for (int i = 1; i < argc && argv[i] != nullptr && !found; ++i) found = LastComponent(argv[i]) == "su";
  } else {
    found = last == "su";
  }
  SWLOG(DEBUG, found ? "command contains su command." : "command doesn't contain su command.");
  return found;
}

std::string getActualUser() {
  if (!PropBool(KEY_SHOW_ACTUAL_USER, false)) return "";
  std::string name = LoginName();
  if (!name.empty()) {
    SWLOG(DEBUG, "getActualUser found name: %s based on logname.", name.c_str());
    return name;
  }
  int fd = isatty(0) ? 0 : isatty(1) ? 1 : -1;
  const char* tty = fd >= 0 ? ttyname(fd) : nullptr;
  struct stat st;
  if (tty != nullptr && stat(tty, &st) == 0) {
    SWLOG(DEBUG, "getActualUser found uid: %ld based on tty (%s) ownership.", static_cast<long>(st.st_uid), tty);
    name = UserOf(st.st_uid);
    if (!name.empty()) {
      SWLOG(DEBUG, "getActualUser returns <%s> as username", name.c_str());
      return name;
    }
  }
  // Anyone may set these variables; only root's own are believed.
  if (getuid() == 0) {
    if (const char* sudo = getenv(ENV_SUDO_USER)) {
      SWLOG(DEBUG, "getActualUser returns <%s> based on SUDO_USER", sudo);
      return sudo;
    }
    if (const char* rolerun = getenv(ENV_ROLERUN_USER)) {
      SWLOG(DEBUG, "getActualUser returns <%s> based on ROLERUN_USER", rolerun);
      return rolerun;
    }
  }
  SWLOG(DEBUG, "getActualUser returns <%s> based on actual user name.", gGlobals.userName.c_str());
  return gGlobals.userName;
}

int AuditedCommandAuditTrail(int argc, char** argv) {
  std::string text;
  if (PropBool(KEY_COMMAND_WITH_ARGS, false)) {
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) text += std::string(argv[i]) + " ";
  } else if (argc > 0 && argv[0] != nullptr) {
    text = argv[0];
  }
  const std::string& user = gGlobals.actualUser;
  ravlo::SendAuditTrailEvent2(EVENT_CATEGORY_COMMAND, EVENT_COMMAND, user.empty() ? nullptr : user.c_str(), nullptr,
                              ravlo::AT_PARAM_UTF8STRING, text.c_str(), ravlo::AT_PARAM_END);
  return argc;
}

std::string RealProgram(int argc, char** argv) {
  swrapGlobals& g = gGlobals;
  AuditedCommandAuditTrail(argc, argv);
  std::string path = DeriveShell(g.programName);
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    const char* p = path.c_str();
    SWLOG(ERROR,
          "Derived executable %s from %s, however %s is not executable by this user, as this is a root user, access "
          "is being denied.",
          p, g.programName.c_str(), p);
    fprintf(stderr,
            "Varmont determined that the executable is %s. However, this file is not executable by you. Execute "
            "permission denied.\n",
            p);
    exit(1);
  }
  return path;
}

}  // namespace swrap
