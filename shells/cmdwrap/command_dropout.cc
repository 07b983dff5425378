#include "shells/cmdwrap/command_dropout.h"

#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "shells/sesswrap/dropout.h"
#include "shells/sesswrap/shell_resolve.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"

namespace swrap {

namespace {

// A drop-out of these rules: never with the SHELL fix.
[[noreturn]] void DropOut(int argc, char** argv, char** envp) {
  TryFixAuditAndSessIDEnvVar(envp);
  exit(FixEnvDropout(argc, argv, envp, false));
}

void CheckBlacklist(int argc, char** argv, char** envp) {
  SWLOG(TRACE, "Checking blacklist");
  char path[1024];
  if (argc < 1 || argv[0] == nullptr || !getActualAuditedCommand(argv[0], path, sizeof path)) {
    SWLOG(INFO,
          "Unable to get the execution path of sesswrap %d. swrap.cmd.audit.blacklist is not effective. This command "
          "will still be audited.",
          static_cast<int>(getpid()));
    return;
  }
  std::string line = BlacklistLine(path, argc, argv);
  SWLOG(DEBUG, "Actual command running is %s", line.c_str());
  for (const std::string& item : PropValueList(KEY_CMD_BLACKLIST, "")) {
    switch (MatchBlacklistItem(item, line, strlen(path))) {
      case BlacklistVerdict::INVALID:
        SWLOG(INFO, "Invalid regular expression %s in swrap.cmd.audit.blacklist. Ignored.", item.c_str());
        break;
      case BlacklistVerdict::NO_MATCH:
        SWLOG(TRACE, "Blacklist item \"%s\" not match command \"%s\" (argument #: %d)", item.c_str(), argv[0], argc);
        break;
      case BlacklistVerdict::NOT_EXACT:
        SWLOG(TRACE, "Blacklist item \"%s\" not exact match command \"%s\" (argument #: %d)", item.c_str(), argv[0],
              argc);
        break;
      case BlacklistVerdict::MATCH:
        SWLOG(DEBUG, "Command \"%s\" (argument #: %d) matches blacklist \"%s\". Dropping out.", argv[0], argc,
              item.c_str());
        DropOut(argc, argv, envp);
    }
  }
}

}  // namespace

std::string escapeSpace(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') out += '\\';
    out += c;
  }
  return out;
}

std::string BlacklistLine(const std::string& commandPath, int argc, char** argv) {
  std::string line = commandPath;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) line += " " + escapeSpace(argv[i]);
  return line;
}

BlacklistVerdict MatchBlacklistItem(const std::string& item, const std::string& line, size_t pathLength) {
  regex_t re;
  if (regcomp(&re, item.c_str(), REG_EXTENDED | REG_NEWLINE) != 0) return BlacklistVerdict::INVALID;
  regmatch_t m = {-1, -1};
  bool found = regexec(&re, line.c_str(), 1, &m, 0) == 0;
  regfree(&re);
  if (!found || m.rm_so < 0 || static_cast<size_t>(m.rm_eo) != line.size()) return BlacklistVerdict::NO_MATCH;
  size_t start = static_cast<size_t>(m.rm_so);
  if (start == 0) return BlacklistVerdict::MATCH;
  if (!item.empty() && item[0] == '/') return BlacklistVerdict::NOT_EXACT;
  // A match that starts in the arguments, or inside a path component, would
  // let a user's own words switch auditing off.
  return start < pathLength && line[start - 1] == '/' ? BlacklistVerdict::MATCH : BlacklistVerdict::NOT_EXACT;
}

int DropoutChecks(int argc, char** argv, char** envp) {
  swrapGlobals& g = gGlobals;
  g.auditAllStreams = false;
  SWLOG(DEBUG, "DropoutChecks: The parent process name is %s.", gParentProcessName ? gParentProcessName : "");
  if (g.userName.empty()) {
    SWLOG(DEBUG, "Unable to get nss info for the current user, dropping out");
    DropOut(argc, argv, envp);
  }
  SharedDropoutChecks(argc, argv, envp, false);
  CheckBlacklist(argc, argv, envp);
  return argc;
}

}  // namespace swrap
