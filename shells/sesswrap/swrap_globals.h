// The wrapper's process-wide state: the configuration and the C log, the one
// `swrapGlobals` instance with the user and the three standard streams, the
// globals of the entry, and the environment markers through which a wrapper
// tells the programs below it whether the session is audited ("VN_AUDIT",
// one reason digit), how deep wrappers nest ("VN_SWRAP_DEPTH") and which
// audit session they belong to ("VN_SESSION_ID").
//
// Settings are read through the accessors below; each stores its status in
// `propStatus`. Without a loaded configuration every setting takes its
// default, and list questions are answered from the default list.
#ifndef OSTREL_SHELLS_SESSWRAP_SWRAP_GLOBALS_H
#define OSTREL_SHELLS_SESSWRAP_SWRAP_GLOBALS_H

#include <termios.h>

#include <string>

#include "lib/client_common/client_properties.h"
#include "lib/client_common/clog.h"
#include "shells/sesswrap/prompt_buffer.h"

namespace swrap {

enum IOTYPE { TTY = 0, PIPE = 1 };

// How one standard stream of the wrapper is connected, and the channel the
// child gets for it.
struct childIoAttr {
  IOTYPE ioType = PIPE;
  int sharesWith = 3;  // 0 stdin's channel, 1 stdout's, 3 its own
  int primaryFd = -1;
  int slaveFd = -1;
  std::string ttyName;
  std::string childTtyName;
  struct termios termios = {};
  int pipeFds[2] = {-1, -1};
};

class SwrapBackend;

struct swrapGlobals {
  bool stopRequested = false;
  bool pipeBroken = false;
  bool childExited = false;
  SwrapBackend* backend = nullptr;
  int signalPipe[2] = {-1, -1};
  int childPid = -1;
  int childExitStatus = -1;
  childIoAttr stdinAttr, stdoutAttr, stderrAttr;
  int childStdinFd = -1, childStdoutFd = -1, childStderrFd = -1;
  CProperties* props = nullptr;
  int propStatus = 0;
  CLog* log = nullptr;
  std::string programName;
  std::string userName;
  std::string sudoUserName;
  std::string realShell;
  int userId = 0;
  std::string actualUser;
  bool auditAllStreams = false;
  bool auditStdin = true;
  bool promptMatched = false;
  bool secretTyped = false;
  DataBuffer promptBuffer;
  bool housekeeping = false;
  std::string pvxSessionId;
  bool userQuit = false;
  int auditLevel = 0;
  int sudoAuditLevel = 1;
  bool alwaysPermittedLogin = false;
  int stdinFlushDelay = 0, stdoutFlushDelay = 0;
  bool sshNoTtyLogin = false;
  bool hasSu = false, suInteractive = false, suCommand = false;
  bool createSession = true;
  bool initialized = false;
};

extern swrapGlobals gGlobals;
extern bool gIsInteractiveShell;
extern bool gUseGrandChildProcess;
extern bool gAllowGrandChildProcess;
extern bool gSuCreateNewSession;
extern bool gSupportJobControl;
extern int gGrandChildPid;
extern int gFileNoReferToTTY;
extern int dev_tty;
extern struct termios dev_tty_terms;
extern bool monitor_dev_tty;
extern char* gParentProcessName;
extern const bool gIsNssShell;

// Marks what differs between the two builds of these sources: the command
// wrapper links this library, defines `gIsNssShell` (false) and each marked
// function again, and the linker takes its definitions over these.
#define SWRAP_BUILD_SPECIFIC __attribute__((weak))

// Log levels of the C log.
enum { TRACE = 0, DEBUG = 1, INFO = 2, WARNING = 3, ERROR = 4 };

#define SWLOG(LEVEL, ...)                                                              \
  do {                                                                                 \
    if (CLogIsLevelEnabled(::swrap::gGlobals.log, ::swrap::LEVEL)) {                   \
      CLogWrite(::swrap::gGlobals.log, ::swrap::LEVEL, __VA_ARGS__);                   \
    }                                                                                  \
  } while (0)

// Settings.
std::string PropString(const char* key, const char* def);
int PropInt(const char* key, int def);
unsigned PropUInt(const char* key, unsigned def);
bool PropBool(const char* key, bool def);
// Membership of `item` in the list setting `key` (`def` when unset).
bool InPropertyList(const char* key, const std::string& item, const char* def);
// The items of a value list setting.
std::vector<std::string> PropValueList(const char* key, const char* def);
// INFO line for a non-zero list status (`key` as argument).
void LogListStatus(const char* key, int status);

void OpenPropsAndLogger();
void ClosePropsAndLogger();
void initGlobals();
bool ConsiderSudoUser();
std::string getActualUser();

// Environment markers. The array is the child's environment; the process
// environment is changed only where named.
void ExpandEnvp(char*** envp);
int GetExecDepth();
void BumpExecDepth();
void IndicateAuditEnvVar(char** envp, int reason);
void updateSessionIDInEnv(char** envp, const std::string& id);
void FixShellEnvVar(char** envp);
void TryFixAuditAndSessIDEnvVar(char** envp);
int FixEnvDropout(int argc, char** argv, char** envp, bool setShell);

}  // namespace swrap

#endif
