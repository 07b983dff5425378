#include "shells/sesswrap/swrap_globals.h"

#include <ctype.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "ravlo/audit_level.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/config_status.h"
#include "shells/sesswrap/banner_events.h"
#include "shells/sesswrap/dropout.h"
#include "shells/sesswrap/swrap_consts.h"
#include "zolt/guid.h"
#include "zolt/log_output.h"

namespace swrap {

swrapGlobals gGlobals;
bool gIsInteractiveShell = false;
bool gUseGrandChildProcess = false;
bool gAllowGrandChildProcess = true;
bool gSuCreateNewSession = true;
bool gSupportJobControl = false;
int gGrandChildPid = 0;
int gFileNoReferToTTY = 0;
int dev_tty = -1;
struct termios dev_tty_terms;
bool monitor_dev_tty = false;
char* gParentProcessName = nullptr;
extern SWRAP_BUILD_SPECIFIC const bool gIsNssShell = true;

namespace {

// The configuration, or an empty object standing in for a missing one (list
// questions then use their default lists). Null only without memory.
CProperties* Settings(CProperties*& temp) {
  if (gGlobals.props != nullptr) return gGlobals.props;
  if (newProps(&temp, 0, 0) != 0) temp = nullptr;
  return temp;
}

struct TempProps {
  CProperties* p = nullptr;
  ~TempProps() {
    if (p != nullptr) destroyProps(p);
  }
};

// The environment entry "NAME=..." of `envp`, or null.
char** FindEntry(char** envp, const char* name) {
  if (envp == nullptr) return nullptr;
  size_t n = strlen(name);
  for (char** e = envp; *e != nullptr; ++e) {
    SWLOG(TRACE, "Read %s in envp", *e);
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return e;
  }
  return nullptr;
}

// The entries and the array made for the child's environment, kept for the
// life of the process (the array is handed to exec).
struct FreeText {
  void operator()(char* p) const { free(p); }
};
std::vector<std::unique_ptr<char, FreeText>> gEnvEntries;
std::unique_ptr<char*[]> gExpandedEnv;

char* Keep(char* entry) {
  if (entry != nullptr) gEnvEntries.emplace_back(entry);
  return entry;
}

// A new "NAME=value" string.
char* NewEntry(const char* name, const std::string& value) {
  std::string text = std::string(name) + "=" + value;
  return Keep(strdup(text.c_str()));
}

void FillStream(childIoAttr& a, int fd) {
  a.primaryFd = a.slaveFd = -1;
  a.pipeFds[0] = a.pipeFds[1] = -1;
  a.sharesWith = 3;
  a.childTtyName.clear();
  if (isatty(fd)) {
    a.ioType = TTY;
    const char* name = ttyname(fd);
    a.ttyName = name != nullptr ? name : "";
    tcgetattr(fd, &a.termios);
  } else {
    a.ioType = PIPE;
    a.ttyName.clear();
  }
}

}  // namespace

std::string PropString(const char* key, const char* def) {
  if (gGlobals.props == nullptr) return def != nullptr ? def : "";
  int status = 0;
  const char* v = gGlobals.props->getPropertyWithDefault(gGlobals.props, key, def, &status);
  gGlobals.propStatus = status;
  return v != nullptr ? v : "";
}

int PropInt(const char* key, int def) {
  if (gGlobals.props == nullptr) return def;
  int status = 0;
  int v = gGlobals.props->getInt(gGlobals.props, key, def, &status);
  gGlobals.propStatus = status;
  return v;
}

unsigned PropUInt(const char* key, unsigned def) {
  if (gGlobals.props == nullptr) return def;
  int status = 0;
  unsigned v = gGlobals.props->getUInt(gGlobals.props, key, def, &status);
  gGlobals.propStatus = status;
  return v;
}

bool PropBool(const char* key, bool def) {
  if (gGlobals.props == nullptr) return def;
  int status = 0;
  bool v = gGlobals.props->getBool(gGlobals.props, key, def ? 1 : 0, &status) != 0;
  gGlobals.propStatus = status;
  return v;
}

bool InPropertyList(const char* key, const std::string& item, const char* def) {
  TempProps temp;
  CProperties* p = Settings(temp.p);
  if (p == nullptr) return false;
  int status = 0;
  bool in = p->isStringInPropertyList(p, key, item.c_str(), def, &status) != 0;
  gGlobals.propStatus = status;
  return in;
}

std::vector<std::string> PropValueList(const char* key, const char* def) {
  std::vector<std::string> out;
  TempProps temp;
  CProperties* p = Settings(temp.p);
  if (p == nullptr) return out;
  int status = 0;
  ValueList* l = p->getValueList(p, key, def, &status);
  gGlobals.propStatus = status;
  for (ItemList* it = valueListFirst(l); it != nullptr; it = valueListNext(l, it)) {
    const char* text = it->count > 0 ? it->items[0] : nullptr;
    if (text != nullptr) out.push_back(text);
  }
  return out;
}

void LogListStatus(const char* key, int status) {
  if (status == 0) return;
  std::string text = ravlo::ConfigStatusText(status, key);
  SWLOG(INFO, "%s", text.c_str());
}

void OpenPropsAndLogger() {
  CProperties* p = nullptr;
  gGlobals.propStatus = newPropsFromFile(&p, CONF_FILE, 0, 0);
  if (gGlobals.propStatus != 0) {
    if (p != nullptr) destroyProps(p);
    p = nullptr;
  }
  gGlobals.props = p;
  int status = 0;
  // The framework's loggers open syslog once, under the program's name
  // ("-bash" for a login shell); opened first, they leave the identity of
  // every later line to the C log's own opening.
  zolt::openLog(false);
  gGlobals.log = OpenSysLog(LOG_IDENTITY, LOG_AUTH, &status);
  std::string level = PropString(KEY_LOG, "INFO");
  for (char& c : level) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  static const struct {
    const char* name;
    uint32_t level;
  } kLevels[] = {{"TRACE", CLOG_TRACE}, {"DEBUG", CLOG_DEBUG}, {"INFO", CLOG_INFO}, {"WARN", CLOG_WARNING},
                 {"ERROR", CLOG_ERROR}};
  uint32_t chosen = CLOG_INFO;
  for (const auto& l : kLevels) {
    if (level == l.name) chosen = l.level;
  }
  if (gGlobals.log != nullptr) CLogSetLevel(gGlobals.log, chosen);
}

void ClosePropsAndLogger() {
  CLogClose(gGlobals.log);
  gGlobals.log = nullptr;
  if (gGlobals.props != nullptr) destroyProps(gGlobals.props);
  gGlobals.props = nullptr;
}

void initGlobals() {
  swrapGlobals& g = gGlobals;
  if (g.initialized) return;
  g.initialized = true;
  g.stopRequested = g.pipeBroken = g.childExited = false;
  g.childPid = g.childExitStatus = -1;
  g.auditAllStreams = g.promptMatched = g.secretTyped = g.housekeeping = g.userQuit = false;
  g.auditLevel = 0;
  g.sudoAuditLevel = 1;
  g.alwaysPermittedLogin = g.sshNoTtyLogin = g.hasSu = g.suInteractive = g.suCommand = false;
  g.createSession = true;
  ravlo::VNCInitializeAuditLevel();

  g.userId = static_cast<int>(getuid());
  struct passwd* pw = getpwuid(getuid());
  g.userName = pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
  g.realShell = pw != nullptr && pw->pw_shell != nullptr ? pw->pw_shell : "";
  g.childStdinFd = g.childStdoutFd = g.childStderrFd = -1;

  FillStream(g.stdinAttr, 0);
  FillStream(g.stdoutAttr, 1);
  if (g.stdoutAttr.ioType == TTY && g.stdinAttr.ioType == TTY && g.stdoutAttr.ttyName == g.stdinAttr.ttyName) {
    g.stdoutAttr.sharesWith = 0;
  }
  FillStream(g.stderrAttr, 2);
  if (g.stderrAttr.ioType == TTY) {
    if (g.stdinAttr.ioType == TTY && g.stdinAttr.ttyName == g.stderrAttr.ttyName) {
      g.stderrAttr.sharesWith = 0;
    } else if (g.stdoutAttr.ioType == TTY && g.stdoutAttr.ttyName == g.stderrAttr.ttyName) {
      g.stderrAttr.sharesWith = 1;
    }
  } else {
    struct stat out, err;
    if (fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_ino == err.st_ino) g.stderrAttr.sharesWith = 1;
  }

  g.auditStdin = PropBool(KEY_AUDITSTDIN, true);
  g.promptBuffer.addPattern(SWRAP_AUDITSTDIN_EXCEPT_MANDATORY);
  std::string extra = PropString(KEY_AUDITSTDIN_EXCEPT, "");
  if (!extra.empty()) g.promptBuffer.addPattern(extra);
  g.actualUser = getActualUser();
  if (g.userName.empty()) {
    SWLOG(DEBUG, "WARN: no username: uid=%ld pw=0x%p pw_name=%s pw_shell=%s", static_cast<long>(getuid()),
          static_cast<void*>(pw), pw != nullptr && pw->pw_name ? pw->pw_name : "<nil>",
          pw != nullptr && pw->pw_shell ? pw->pw_shell : "<nil>");
  }
}

bool ConsiderSudoUser() { return PropBool(KEY_CHECK_SUDOUSER, false); }

SWRAP_BUILD_SPECIFIC std::string getActualUser() { return ""; }

void ExpandEnvp(char*** envp) {
  const char* names[] = {ENV_AUDIT, ENV_DEPTH, ENV_SESSION_ID};
  const char* added[] = {"VN_AUDIT=0", "VN_SWRAP_DEPTH=1", "VN_SESSION_ID="};
  bool missing[3];
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    missing[i] = getenv(names[i]) == nullptr;
    if (missing[i]) ++count;
  }
  const char* id = getenv(ENV_SESSION_ID);
  if (id != nullptr && zolt::Guid::isValidGuidStringFormat(id)) SWLOG(DEBUG, "VN_SESSION_ID is already as <%s>", id);
  if (count == 0) return;
  size_t old = 0;
  if (*envp != nullptr) {
    while ((*envp)[old] != nullptr) ++old;
  }
  char** fresh = new (std::nothrow) char*[old + static_cast<size_t>(count) + 1];
  if (fresh == nullptr) {
    SWLOG(ERROR, "Memory allocation error while expanding environment.");
    exit(1);
  }
  for (size_t i = 0; i < old; ++i) fresh[i] = (*envp)[i];
  size_t n = old;
  // The added entries are changed in place later (the reason digit), so
  // each is a copy of its own.
  for (int i = 0; i < 3; ++i) {
    if (missing[i]) fresh[n++] = Keep(strdup(added[i]));
  }
  fresh[n] = nullptr;
  gExpandedEnv.reset(fresh);
  *envp = fresh;
}

int GetExecDepth() {
  const char* v = getenv(ENV_DEPTH);
  if (v == nullptr) return 0;
  // Digits only; anything else ("abc", "-5") counts as no depth at all.
  long depth = 0;
  for (const char* c = v; *c != '\0'; ++c) {
    if (!isdigit(static_cast<unsigned char>(*c))) return 0;
    depth = depth * 10 + (*c - '0');
    if (depth > 1000000) depth = 1000000;  // deeper than any limit
  }
  return static_cast<int>(depth);
}

void BumpExecDepth() {
  if (getenv(ENV_DEPTH) == nullptr) return;
  std::string value = std::to_string(GetExecDepth() + 1);
  setenv(ENV_DEPTH, value.c_str(), 1);
}

void IndicateAuditEnvVar(char** envp, int reason) {
  SWLOG(TRACE, "Change VN_AUDIT to indicate the session is audited");
  char** e = FindEntry(envp, ENV_AUDIT);
  if (e == nullptr) return;
  size_t n = strlen(ENV_AUDIT) + 1;
  if ((*e)[n] == '\0') {
    *e = NewEntry(ENV_AUDIT, std::to_string(reason % 10));
  } else {
    (*e)[n] = static_cast<char>('0' + reason % 10);
  }
  SWLOG(DEBUG, "Setting environment variable: %s", *e);
}

void updateSessionIDInEnv(char** envp, const std::string& id) {
  SWLOG(DEBUG, "update VN_SESSION_ID to %s", id.c_str());
  char** e = FindEntry(envp, ENV_SESSION_ID);
  if (e != nullptr) *e = NewEntry(ENV_SESSION_ID, id);
}

void FixShellEnvVar(char** envp) {
  char** e = FindEntry(envp, ENV_SHELL);
  if (e == nullptr) return;
  *e = NewEntry(ENV_SHELL, gGlobals.realShell);
  SWLOG(DEBUG, "Setting environment variable: %s", *e);
}

void TryFixAuditAndSessIDEnvVar(char** envp) {
  std::string tty = gGlobals.stdoutAttr.ioType == TTY ? gGlobals.stdoutAttr.ttyName : "";
  std::string id;
  if (!ravlo::QueryIsSessionAudited(static_cast<int>(getppid()), static_cast<int>(getsid(0)), tty, id)) return;
  updateSessionIDInEnv(envp, id);
  IndicateAuditEnvVar(envp, 1);
  if (gIsNssShell) setenv(ENV_SESSION_ID, id.c_str(), 1);
}

int FixEnvDropout(int argc, char** argv, char** envp, bool setShell) {
  if (setShell) FixShellEnvVar(envp);
  if (gIsNssShell) SesswrapAuditTrail();
  return dropout(argc, argv, envp);
}

}  // namespace swrap
