#include "shells/sesswrap/shell_resolve.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ravlo/login_records.h"
#include "ravlo/shell_inventory.h"
#include "shells/sesswrap/emergency_shell.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"
#include "zolt/path.h"
#include "zolt/zolt_string.h"

namespace swrap {

namespace {

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> out;
  zolt::StringSplit(':', text, out);
  return out;
}

// One step along a symbolic link: a relative target against the link's
// directory.
std::string FollowLink(const std::string& path) {
  std::string target = ravlo::ReadLink(path);
  if (target.empty() || target[0] == '/') return target;
  return DirName(path) + "/" + target;
}

std::string OrNone(const std::string& s) { return s.empty() ? "None" : s; }

}  // namespace

bool FileExist(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string DeriveShell(const std::string& name) {
  SWLOG(DEBUG, "Deriving executable for %s", name.c_str());
  bool login = !name.empty() && name[0] == '-';
  std::string wrapper = PropString(KEY_SHELL_NAME, SHELL_NAME_DEFAULT);
  std::string fallback = PropString(KEY_FALLBACK_SHELL, FALLBACK_SHELL_DEFAULT);
  std::string candidate;

  if (name == "-su") {
    struct passwd* pw = getpwuid(geteuid());
    if (pw != nullptr && pw->pw_shell != nullptr && pw->pw_shell[0] != '\0') {
      SWLOG(DEBUG, "su incorrectly set shell name to '-su'.  Using shell %s instead.", pw->pw_shell);
      return DeriveShell(std::string("-") + pw->pw_shell);
    }
  }
  std::string last = ravlo::base(name);
  const char* shellEnv = getenv(ENV_SHELL);
  if ((name == wrapper || last == wrapper) && shellEnv != nullptr && shellEnv[0] != '\0' && wrapper != shellEnv &&
      ravlo::base(shellEnv) != wrapper) {
    return DeriveShell(shellEnv);
  }
  bool decided = false;
  if (last == wrapper) {
    SWLOG(WARNING, "Recursive reference while deriving real executable for %s. Using fallback %s", name.c_str(),
          fallback.c_str());
    candidate = fallback;
    decided = true;
  }
  std::string stripped = login ? name.substr(1) : name;
  if (!decided) {
    SWLOG(DEBUG, "Using base method on %s", stripped.c_str());
    bool bare = stripped.compare(0, 1, "/") != 0 && stripped.compare(0, 2, "./") != 0 &&
                stripped.compare(0, 3, "../") != 0 && stripped.find('/') == std::string::npos;
    if (bare) {
      std::string found = DeriveShellFromBase(name);
      SWLOG(DEBUG, "Non-absolute base found, attempting resolution returned: %s", OrNone(found).c_str());
      // A result that names the input again would loop.
      if (!found.empty() && found != name) return DeriveShell(found);
      candidate = login ? "" : fallback;
    } else {
      SWLOG(DEBUG, "Absolute or relative base found, checking for recursive link");
      if (ravlo::IsReallySwrap(stripped, true)) {
        candidate = DeriveShellFromExt(stripped);
        SWLOG(DEBUG, "Derived from link: %s", OrNone(candidate).c_str());
      } else if (login && ravlo::base(DirName(stripped)) == PRIVATE_COPY_DIR_NAME) {
        candidate = DirName(DirName(stripped)) + "/" + ravlo::base(stripped);
        SWLOG(DEBUG, "Getting the real shell %s from sesswrap shell %s", candidate.c_str(), stripped.c_str());
      } else {
        SWLOG(DEBUG, "Not a link, using as is");
        candidate = stripped;
      }
    }
  }
  if (!candidate.empty()) {
    if (ravlo::IsReallySwrap(candidate, true)) {
      SWLOG(ERROR, "Derived real executable %s for %s is a recursive reference, using fallback %s", candidate.c_str(),
            name.c_str(), fallback.c_str());
      return fallback;
    }
    return candidate;
  }
  if (login && !ravlo::IsAlwaysAllowedUser(gGlobals.userName)) {
    SWLOG(ERROR, "Unable to derive an executable from %s and this is a login session of user %s", name.c_str(),
          gGlobals.userName.c_str());
    fprintf(stderr,
            "Varmont was unable to determine an appropriate executable based on the name %s. You cannot get a shell "
            "for login.\n",
            name.c_str());
    PressAnyKey();
    return "";
  }
  SWLOG(ERROR,
        "Unable to derive an executable from %s for user %s;and this is not a login session, or you are always allowed "
        "to continue. Allowing access with default shell %s",
        name.c_str(), gGlobals.userName.c_str(), fallback.c_str());
  fprintf(stderr,
          "Varmont was unable to determine an appropriate executable based on the name %s. Varmont allows you to use "
          "fallback shell: %s.\n",
          name.c_str(), fallback.c_str());
  return fallback;
}

std::string DeriveShellFromExt(const std::string& start) {
  std::string ext = PropString(KEY_REAL_EXTENSION, REAL_EXTENSION_DEFAULT);
  SWLOG(DEBUG, "Deriving from link: %s", start.c_str());
  std::string path = start;
  std::string result;
  if (FileExist(path + ext)) {
    result = path + ext;
  } else {
    SWLOG(DEBUG, "Following link %s testing for %s", path.c_str(), (path + ext).c_str());
    for (int steps = 0; ravlo::IsLink(path) && !FileExist(path + ext); ++steps) {
      if (steps == MAX_LINK_STEPS) {
        SWLOG(INFO, "Too much symlink when resolving %s", start.c_str());
        path.clear();
        break;
      }
      path = FollowLink(path);
      SWLOG(DEBUG, "Next is %s testing for %s", path.c_str(), (path + ext).c_str());
    }
    SWLOG(DEBUG, "Followed to %s testing for %s", path.c_str(), (path + ext).c_str());
    if (!path.empty() && FileExist(path + ext)) result = path + ext;
  }
  SWLOG(DEBUG, "Derived link to: %s", OrNone(result).c_str());
  return result;
}

std::string DeriveShellFromEnv(const std::string& name) {
  bool login = !name.empty() && name[0] == '-';
  std::string bare = login ? name.substr(1) : name;
  const char* path = getenv("PATH");
  if (path == nullptr || path[0] == '\0') {
    SWLOG(DEBUG, "Deriving link from environment variable failed, PATH is null.");
    return "";
  }
  SWLOG(TRACE, "Current PATH environment variable(%s)", path);
  for (const std::string& raw : SplitColons(path)) {
    std::string element = Trim(raw);
    if (element.empty()) continue;
    std::string candidate = element + "/" + bare;
    if (!FileExist(candidate)) {
      SWLOG(TRACE, "Cannot find %s. Continue to next path.", candidate.c_str());
      continue;
    }
    if (login) candidate = "-" + candidate;
    SWLOG(DEBUG, "Derived link from PATH environment variable successfully. full path:%s", candidate.c_str());
    return candidate;
  }
  SWLOG(DEBUG, "Unable to derive link %s using PATH environment variable", name.c_str());
  return "";
}

std::string DeriveShellFromBase(const std::string& name) {
  bool login = !name.empty() && name[0] == '-';
  std::string bare = login ? name.substr(1) : name;
  std::string found = DeriveShellFromEnv(name);
  if (!found.empty()) return found;
  ravlo::ShellList shells = ravlo::getAvailableShells(false, true, true, true);
  ravlo::vectorizeTrackedFile(shells);
  std::sort(shells.begin(), shells.end());
  shells.erase(std::unique(shells.begin(), shells.end()), shells.end());
  for (const std::string& s : shells) {
    if (ravlo::base(s) != bare) continue;
    if (ravlo::IsReallySwrap(s, true) || ravlo::IsLink(s)) return login ? "-" + s : s;
  }
  return "";
}

bool getExecFullPath(const std::string& command, std::string& path) {
  if (!command.empty() && command[0] == '/') {
    path = command;
    return true;
  }
  if (command.find('/') == std::string::npos) {
    const char* env = getenv("PATH");
    if (env != nullptr) {
      for (const std::string& element : SplitColons(env)) {
        std::string candidate = element + "/" + command;
        if (access(candidate.c_str(), X_OK) == 0) {
          path = candidate;
          return true;
        }
      }
    }
    SWLOG(DEBUG, "Cannot determine the full path of command %s", command.c_str());
    return false;
  }
  char cwd[1024];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    SWLOG(DEBUG, "Cannot determine current working directory when resolving the full path of %s", command.c_str());
    return false;
  }
  path = std::string(cwd) + "/" + command;
  return true;
}

bool getActualAuditedCommand(const std::string& command, char* buffer, size_t size) {
  std::string path;
  if (!getExecFullPath(command, path)) {
    SWLOG(INFO, "Cannot get the full path of audited command %s", command.c_str());
    return false;
  }
  SWLOG(TRACE, "Resolving %s", path.c_str());
  for (int steps = 0; ravlo::IsLink(path); ++steps) {
    if (steps == MAX_LINK_STEPS) {
      SWLOG(INFO, "Too much symlink when resolving %s", command.c_str());
      return false;
    }
    if (FileExist(path + REAL_EXTENSION_DEFAULT) && ravlo::IsReallySwrap(path, true)) {
      if (buffer != nullptr && size > 0) {
        memset(buffer, 0, size);
        strncpy(buffer, path.c_str(), size - 1);
      }
      SWLOG(TRACE, "Actual audited command of %s is %s", command.c_str(), path.c_str());
      return true;
    }
    path = FollowLink(path);
    SWLOG(TRACE, "Resolving %s", path.c_str());
  }
  return false;
}

int ExecUserShell(const std::string& program, int count, char** args, char** envp) {
  SWLOG(DEBUG, "ExecUserShell(%s, %d, ..., ...)", program.c_str(), count);
  std::vector<std::string> strings;
  strings.push_back(program);
  if (gIsNssShell) {
    SWLOG(DEBUG, "Setting argv[0] for child as the base of the real executable");
    bool login = !gGlobals.programName.empty() && gGlobals.programName[0] == '-';
    strings.push_back((login ? "-" : "") + ravlo::base(gGlobals.realShell));
  } else {
    SWLOG(DEBUG, "Setting argv[0] for child as our argv[0]");
    strings.push_back(gGlobals.programName);
  }
  std::vector<char*> vector;
  for (std::string& s : strings) vector.push_back(&s[0]);
  for (int i = 0; i < count; ++i) vector.push_back(args[i]);
  vector.push_back(nullptr);
  SWLOG(DEBUG, "av[0] = %s", vector[0]);
  SWLOG(DEBUG, "av[1] = %s", vector[1]);
  return SwrapExecve(vector.data(), envp);
}

int SwrapExecve(char** vector, char** envp) {
  SWLOG(DEBUG, "execing: %s", vector[0]);
  execve(vector[0], vector + 1, envp);
  int e = errno;
  SWLOG(DEBUG, "execve failed: %d: errno: %d (%s)", -1, e, strerror(e));
  return e;
}

}  // namespace swrap
