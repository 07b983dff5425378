#include "ravlo/nss_hook.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/ravlo/ravlo_throw.h"
#include "ravlo/conf_edit.h"
#include "ravlo/host_paths.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/shell_list.h"
#include "zolt/cmd_exec.h"
#include "zolt/mutex.h"
#include "zolt/osport.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace ravlo {

namespace {

const char kHookLogger[] = "cli.auditmode";
const char kMarkerText[] = "This file marks auditmode purposely disabled NSS\n";

// Standard streams on /dev/null for a script; closed again by the caller.
struct NullStreams {
  int in = -1, out = -1, err = -1;
  NullStreams() {
    in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    err = out >= 0 ? fcntl(out, F_DUPFD_CLOEXEC, 0) : -1;
  }
  ~NullStreams() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }
};

std::string ArgZero(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (std::string& a : args) v.push_back(&a[0]);
  v.push_back(nullptr);
  return v;
}

bool ScriptExists(const std::string& script) {
  errno = 0;
  struct stat st;
  return stat(script.c_str(), &st) == 0;
}

void CheckSwitchFile() {
  struct stat st;
  if (stat(NSSWITCH_CONF, &st) != 0) {
    int e = errno;
    ZOLT_THROW(SystemException, 0, "Configuration file %s error: %s", NSSWITCH_CONF, strerror(e));
  }
}

std::vector<std::string> HookArgs() { return {"--lib_name", NSS_SOURCE}; }

void RunEditScript(const char* function, std::vector<std::string> args) {
  zolt::LoggerPtr lg = zolt::getLogger(kHookLogger);
  RunAutoEditScript(SVCCFG_CONFIG_SCRIPT, args);
  int status = RunAutoEditScript(NSS_CONFIG_SCRIPT, args);
  if (status != 0) {
    logAutoEditScriptExecFailure(lg, function, NSS_CONFIG_SCRIPT, args, args.size());
    ZOLT_THROW(SystemException, 0, "execution of %s script failed: code=%d (%s)",
               NSS_CONFIG_SCRIPT, status, getAutoEditScriptStatusString(status));
  }
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s: %s successful", function, NSS_CONFIG_SCRIPT);
}

}  // namespace

bool RunConfigScript(const std::string& script, const std::string& argument, bool wait,
                     int& status) {
  return RunConfigScript(script, std::vector<std::string>{argument}, wait, status, nullptr);
}

bool RunConfigScript(const std::string& script, const std::vector<std::string>& arguments,
                     bool wait, int& status, void (*childSetup)()) {
  if (!ScriptExists(script)) return false;
  std::vector<std::string> args;
  args.push_back(ArgZero(script));
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = Argv(args);
  NullStreams null;
  int fds[3] = {null.in, null.out, null.err};
  status = spawnfv_time_with_callback(wait ? 0 : 1, 3, fds, script.c_str(), argv.data(), -1, 0, 0,
                                      childSetup);
  return true;
}

int RunCapturingOutput(const std::string& path, std::vector<std::string> args, bool withErrors,
                       const std::function<void(const char*, size_t)>& sink) {
  zolt::CmdExecRequest request;
  request.path = path;
  request.argv = std::move(args);
  request.inheritEnvironment = true;
  request.errorsToOutput = withErrors;
  zolt::CmdExecResult result;
  int status = zolt::CmdExec(request, &result);
  if (status == -1) return -1;
  if (!result.output.empty()) sink(result.output.data(), result.output.size());
  return status;
}

bool RunConfigScript(const std::string& script, const std::string& arguments, int& status,
                     const std::string& loggerName) {
  if (!ScriptExists(script)) return false;
  zolt::LoggerPtr lg = zolt::getLogger(loggerName);
  std::string command = script + " " + arguments;
  std::vector<std::string> args{ArgZero(script)};
  std::istringstream words(arguments);
  for (std::string w; words >> w;) args.push_back(w);
  bool started = false;
  std::string line;
  status = RunCapturingOutput(script, args, true, [&](const char* data, size_t n) {
    if (!started) {
      started = true;
      ZOLT_LOG(lg, zolt::Logger::DEBUG, "Run command [%s]", command.c_str());
    }
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s: %s", command.c_str(), line.c_str());
        line.clear();
      } else {
        line += data[i];
      }
    }
  });
  if (status == -1) {
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Failed to run command [%s]", command.c_str());
    return true;
  }
  if (!started) ZOLT_LOG(lg, zolt::Logger::DEBUG, "Run command [%s]", command.c_str());
  if (!line.empty()) ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s: %s", command.c_str(), line.c_str());
  return true;
}

int RunAutoEditScript(const std::string& script, const std::vector<std::string>& arguments) {
  zolt::LoggerPtr lg = zolt::getLogger(kHookLogger);
  std::string display = script;
  for (const std::string& a : arguments) display += " " + a;
  int status = 0;
  bool ran = RunConfigScript(script, arguments, true, status, nullptr);
  if (!ran && errno != 0) {
    int e = errno;
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "ERROR: execution of script %s failed: %d: %s",
             display.c_str(), 0, strerror(e));
    errno = e;
    return -1;
  }
  if (status == -1) return -1;
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "execution of script %s returns %d(%d)", display.c_str(),
           (status & 0xff) == 0 ? 1 : 0, (status >> 8) & 0xff);
  if (status == 0) return 0;
  if ((status & 0xff) == 0) return (status >> 8) & 0xff;
  return -1;
}

const char* getAutoEditScriptStatusString(int status) {
  switch (status) {
    case 0: return "Success";
    case 1: return "Error";
    case 2: return "File is empty";
    default: return "Unknown";
  }
}

void logAutoEditScriptExecFailure(const zolt::LoggerPtr& lg, const char* function,
                                  const std::string& script,
                                  const std::vector<std::string>& arguments, size_t count) {
  zolt::CharAccumulator<1024> text;
  char head[1024];
  snprintf(head, sizeof head, "%s: script %s execution failed: ", function, script.c_str());
  text.append(head);
  for (size_t i = 0; i < count && i < arguments.size(); ++i) {
    text.append(arguments[i]);
    text.append(' ');
  }
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s", text.text());
}

void HookByNSS() {
  CheckSwitchFile();
  if (IsNSSHooked()) ZOLT_THROW(AlreadyException, 0, "Varmont has already been enabled");
  RunEditScript("HookByNSS", HookArgs());
}

void UnhookNSS() {
  CheckSwitchFile();
  if (!IsNSSHooked()) ZOLT_THROW(NotFoundException, 0, "Varmont is not yet enabled");
  std::vector<std::string> args = HookArgs();
  args.push_back("--do_revert");
  RunEditScript("UnhookNSS", args);
}

bool IsNSSHooked() {
  CheckSwitchFile();
  std::vector<std::string> args = HookArgs();
  args.push_back("--is_nss_active");
  int status = RunAutoEditScript(NSS_CONFIG_SCRIPT, args);
  ZOLT_LOGN(kHookLogger, zolt::Logger::DEBUG, "%s: %s returned status %d(%s))", "IsNSSHooked",
            NSS_CONFIG_SCRIPT, status, status == 0 ? "hooked" : "unhooked");
  return status == 0;
}

bool IsNSSNormal(bool joined) {
  CheckSwitchFile();
  std::vector<std::string> args = HookArgs();
  args.push_back("--is_nss_normal");
  if (!joined) args.push_back("--not_joined");
  int status = RunAutoEditScript(NSS_CONFIG_SCRIPT, args);
  ZOLT_LOGN(kHookLogger, zolt::Logger::DEBUG, "%s: %s returned status %d(%s))", "IsNSSNormal",
            NSS_CONFIG_SCRIPT, status, status == 0 ? "normal" : "abnormal");
  return status == 0;
}

bool IsHooked() { return IsQHNInstalled() && IsNSSHooked(); }

void EnableSessionAudit() {
  if (IsQHNInstalled()) HookByNSS();
}

void DisableSessionAudit() {
  if (IsQHNInstalled()) UnhookNSS();
}

void GetUnhookMarker(std::string& path) { path = UNHOOK_MARKER; }

void MarkHook(const zolt::LoggerPtr& lg) {
  if (unlink(UNHOOK_MARKER) != 0) {
    int e = errno;
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Unable to remove NSS marker %s (errno=%d %s)",
             UNHOOK_MARKER, e, strerror(e));
  }
}

void MarkUnhook(const zolt::LoggerPtr& lg) {
  int fd = open(UNHOOK_MARKER, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t n = write(fd, kMarkerText, sizeof kMarkerText - 1);
    (void)n;
    close(fd);
  }
  if (chmod(UNHOOK_MARKER, 0600) != 0) {
    int e = errno;
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Unable to set NSS marker %s permission (errno=%d %s)",
             UNHOOK_MARKER, e, strerror(e));
  }
}

bool IsPurposelyUnhooked() { return FileExists(UNHOOK_MARKER); }

void ProcessNscdRequest(const zolt::LoggerPtr& lg, int request) {
  const char* script = IsQHNInstalled() ? NSCD_SCRIPT_QHN : NSCD_SCRIPT_PLAIN;
  const char* word;
  switch (request) {
    case NSCD_RESTART: word = "restart"; break;
    case NSCD_FLUSH: word = "flush"; break;
    case NSCD_RESTART_AND_FLUSH: word = "restartandflush"; break;
    default:
      ZOLT_LOG(lg, zolt::Logger::DEBUG, "Invalid nscd request '%d'", request);
      return;
  }
  int status = -1;
  if (RunConfigScript(script, word, false, status))
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "NSCD script (%s %s) is run. (%d)", script, word, status);
  else
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Can't find nscd script '%s'", script);
}

void IncreaseOpenFilesLimit(const zolt::LoggerPtr& lg) {
  int setting = zolt::Props().getInt(FDLIMIT_KEY, 2048);
  uint64_t target = static_cast<uint64_t>(static_cast<int64_t>(setting));
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    int e = errno;
    ZOLT_LOG(lg, zolt::Logger::WARN, "Cannot get open files limit for current process: %d, %s", e,
             strerror(e));
    return;
  }
  uint64_t soft = rl.rlim_cur, hard = rl.rlim_max;
  if (soft >= target) {
    ZOLT_LOG(lg, zolt::Logger::INFO, "Current open files limit is %d, no need to change",
             static_cast<int>(soft));
    return;
  }
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "Max allowed open files for auditsvcd process is %d",
           static_cast<int>(hard));
  if (hard < target) target = hard;
  rl.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    int e = errno;
    ZOLT_LOG(lg, zolt::Logger::WARN, "Cannot set new open files limit: %d %s", e, strerror(e));
  } else {
    ZOLT_LOG(lg, zolt::Logger::INFO, "Changed open files limit from %d to %d",
             static_cast<int>(soft), static_cast<int>(target));
  }
}

bool IsVNConfigured(bool force) {
  static zolt::Mutex access;
  static time_t passwdMTime = 0;
  static int passwdLast = 0;
  zolt::Lock lock(access);
  struct stat st;
  if (stat(NSSWITCH_CONF, &st) != 0) return false;
  if (st.st_mtim.tv_sec != passwdMTime || force) {
    int found = 0;
    if (IsQHNInstalled()) {
      std::ifstream in(NSSWITCH_CONF);
      std::string line;
      while (!found && std::getline(in, line)) {
        if (IsCommentLine(line)) continue;
        if (ProcessNSSLine(line, "passwd:", NSS_SOURCE)) found = 1;
      }
    }
    passwdLast = found;
    passwdMTime = st.st_mtim.tv_sec;
  }
  return passwdLast != 0;
}

void usr2usRForSolarisKsh(std::string& path) {
  std::string b = base(path);
  if (zolt::dirname(path) == "/usr/bin" && (b == "ksh" || b == "pfksh")) path = "/usR/bin/" + b;
}

void usR2usrForSolarisKsh(std::string& path) {
  std::string b = base(path);
  if (zolt::dirname(path) == "/usR/bin" && (b == "ksh" || b == "pfksh")) path = "/usr/bin/" + b;
}

}  // namespace ravlo
