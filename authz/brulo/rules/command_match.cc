#include "authz/brulo/rules/command_match.h"

#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "authz/brulo/rules/account_names.h"
#include "authz/brulo/rules/pj_digest.h"
#include "authz/brulo/rules/regular_expression.h"
#include "authz/brulo/rules/right.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"

namespace brulo {

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("pj.rights"); }

#define TRACE(...) TORVIC_LOG(Log(), torvic::Logger::DEBUG, __VA_ARGS__)

const char* kDefaultUserPath = "/bin:/usr/bin:/usr/local/bin";
const char* kDefaultSystemPath = "/sbin:/usr/sbin:/usr/local/sbin";

bool Starts(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

std::string UpToBlank(const std::string& s) { return s.substr(0, s.find(' ')); }

// The text after the first blank; "" without one.
std::string AfterBlank(const std::string& s) {
  size_t at = s.find(' ');
  return at == std::string::npos ? std::string() : s.substr(at + 1);
}

bool Fnmatch(const std::string& pattern, const std::string& text) {
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

bool AutoAnchors(uint8_t form) {
  return form != 0 && torvic::Props().getBool("pj.auto.anchors", true);
}

std::string SearchDirs(const std::string& searchPath) {
  torvic::Properties& props = torvic::Props();
  std::string dirs;
  if (searchPath == "USERPATH") {
    dirs = props.getProperty("pj.user.path", kDefaultUserPath);
  } else if (searchPath == "SYSTEMPATH") {
    dirs = props.getProperty("pj.system.path", kDefaultSystemPath);
  } else if (searchPath == "SYSTEMSEARCHPATH") {
    auto values = props.getValueList("rolerun.search_path", kDefaultSystemPath);
    for (const std::string& v : *values) dirs += (dirs.empty() ? "" : ":") + v;
    if (values->empty()) dirs = kDefaultSystemPath;
  } else {
    dirs = searchPath;
  }
  if (dirs.empty()) dirs = props.getProperty("pj.user.path", kDefaultUserPath);
  return dirs;
}

std::mutex& CheckMutex() {
  static std::mutex m;
  return m;
}

DaemonGroupCheck& Check() {
  static DaemonGroupCheck c;
  return c;
}

bool DigestOk(const CommandProperties& p, const std::string& programPath, bool* digestChecked) {
  if (p.getCmdDigest().empty()) return true;
  PjDigest d;
  if (!d.match(p.getCmdDigest().c_str(), programPath.c_str())) return false;
  if (digestChecked != nullptr) *digestChecked = true;
  return true;
}

}  // namespace

void SetDaemonGroupCheck(DaemonGroupCheck check) {
  std::lock_guard<std::mutex> lock(CheckMutex());
  Check() = std::move(check);
}

bool isSameFile(const std::string& a, const std::string& b) {
  if (a.substr(a.rfind('/') + 1) != b.substr(b.rfind('/') + 1)) return false;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool daemonUserInGroup(const std::string& user, const std::string& entry, bool& known) {
  known = false;
  DaemonGroupCheck check;
  {
    std::lock_guard<std::mutex> lock(CheckMutex());
    check = Check();
  }
  if (check) return check(user, entry, known);

  torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
  std::shared_ptr<torvic::User> u;
  std::shared_ptr<torvic::Group> g;
  int id;
  try {
    u = IS_UID(user.c_str(), &id) ? session.getUser(static_cast<uid_t>(id), torvic::UNIX_ONLY)
                                  : session.getUser(user, torvic::UNIX_ONLY);
  } catch (const torvic::NotFoundException&) {
  }
  const std::string group = entry.substr(1);
  const int options = torvic::UNIX_ONLY | torvic::GROUP_MEMBERSHIP;
  try {
    g = IS_GID(group.c_str(), &id) ? session.getGroup(static_cast<gid_t>(id), options)
                                   : session.getGroup(group, options);
  } catch (const torvic::NotFoundException&) {
  }
  known = u != nullptr || g != nullptr;
  if (!u || !g) return false;
  if (u->primaryGID() == g->id()) return true;
  return session.validateUserGroup(u->unixName(), {g->unixName()}, true, torvic::UNIX_NAME) == 0;
}

bool userInGroupEntry(const std::string& user, const std::string& entry) {
  if (entry.size() < 2 || entry[0] != '%') return false;
  bool known = false;
  if (daemonUserInGroup(user, entry, known)) return true;
  if (known) return false;
  struct group gr;
  std::vector<char> grBuf;
  if (LookupGroup(entry.c_str() + 1, &gr, grBuf) != 0) return false;
  struct passwd pw;
  std::vector<char> pwBuf;
  if (LookupUser(user.c_str(), &pw, pwBuf) != 0) return false;
  if (pw.pw_gid == gr.gr_gid) return true;
  for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m)
    if (strcmp(*m, pw.pw_name) == 0) return true;
  return false;
}

bool runAsListsAllow(const StringList& users, const StringList& groups, const std::string& user,
                     const std::string& group, bool self) {
  bool userOk = self || user.empty();
  if (!userOk) {
    for (const std::string& e : users) {
      if (e == user || e == "*" || e == "ANY" || userInGroupEntry(user, e)) {
        userOk = true;
        break;
      }
    }
  }
  if (!userOk) return false;
  if (group.empty()) return true;
  for (const std::string& e : groups)
    if (e == group || e == "*" || e == "ANY") return true;
  return false;
}

bool runAsAllowed(const StringList& users, const StringList& resolvedUsers,
                  const StringList& groups, const StringList& resolvedGroups,
                  const std::string& requested, bool self) {
  std::string user = requested, group;
  size_t colon = requested.find(':');
  if (colon != std::string::npos && requested.find(':', colon + 1) == std::string::npos) {
    user = requested.substr(0, colon);
    group = requested.substr(colon + 1);
  }
  if (runAsListsAllow(users, groups, user, group, self)) return true;
  return runAsListsAllow(resolvedUsers, resolvedGroups, user.empty() ? user : getUserName(user),
                         group.empty() ? group : getGrpName(group), self);
}

bool Command::match(int kind, const std::string& command, const std::string& program,
                    const std::string& runAs, bool self, bool* digestChecked) {
  const CommandProperties& p = props_;
  const std::string pattern = p.command();
  TRACE("match(command = %s, binary = %s, as = %s, checkSelf = %s) against pattern = %s",
        command.c_str(), program.c_str(), runAs.c_str(), self ? "true" : "false",
        pattern.c_str());
  static const StringList none;
  const bool rolerun = kind == 1;
  if (!runAs.empty() && runAs != ":") {
    TRACE("  testing whether user:grp %s is allowed", runAs.c_str());
    bool ok = rolerun ? runAsAllowed(p.runAsUsers(), p.resolvedRunAsUsers(), p.runAsGroups(),
                                     p.resolvedRunAsGroups(), runAs, self)
                      : runAsAllowed(p.shRunAsUsers(), p.resolvedShRunAsUsers(), none, none,
                                     runAs, self);
    if (!ok) {
      TRACE("  requested user %s not allowed for this command object", runAs.c_str());
      return false;
    }
  }
  const bool regex = p.commandForm() != 0;
  if (Starts(pattern, "/") || Starts(pattern, "!/") ||
      (regex && (Starts(pattern, "^/") || Starts(pattern, "!^/")))) {
    TRACE("Pattern is absolute, trying to match as is");
    return actualMatch(pattern, command, program, digestChecked);
  }
  if (Starts(pattern, "*/") || Starts(command, "roleedit ")) {
    TRACE("Pattern or command is special, trying to match as is");
    return actualMatch(pattern, command, program, nullptr);
  }
  const bool anchors = AutoAnchors(p.commandForm());
  const std::string dirs = SearchDirs(p.searchPath());
  TRACE("Pattern is relative, attempting %s with path: %s", pattern.c_str(), dirs.c_str());
  const bool bang = Starts(pattern, "!");
  std::string rest = bang ? pattern.substr(1) : pattern;
  if (anchors && rest.find('|') != std::string::npos) rest = "(" + rest + ")";
  size_t from = 0;
  for (;;) {
    size_t at = dirs.find(':', from);
    std::string dir = dirs.substr(from, at == std::string::npos ? std::string::npos : at - from);
    std::string candidate = (bang ? "!" : "") + dir;
    if (candidate.empty() || candidate.back() != '/') candidate += "/";
    candidate += rest;
    if (actualMatch(candidate, command, program, digestChecked)) return true;
    if (at == std::string::npos) return false;
    from = at + 1;
  }
}

bool Command::actualMatch(const std::string& pattern, const std::string& command,
                          const std::string& program, bool* digestChecked) {
  (void)program;
  const CommandProperties& p = props_;
  TRACE("  checking pattern(%s) against command(%s)", pattern.c_str(), command.c_str());
  const bool anchors = AutoAnchors(p.commandForm());
  const bool regex = p.commandForm() != 0;
  const std::string P = p.negated() && !pattern.empty() ? pattern.substr(1) : pattern;
  const std::string programPath = UpToBlank(command);

  // 4.1 "*/program" and "*/*".
  if (P.size() > 2 && Starts(P, "*/")) {
    if (P == "*/*") {
      TRACE("   command pattern */* all commands are allowed.");
      return true;
    }
    size_t slash = programPath.rfind('/');
    if (slash == std::string::npos) {
      TRACE("   command %s is missing basename.", command.c_str());
      return false;
    }
    if (UpToBlank(P).rfind('/') == 1) {
      TRACE("   special command pattern '*/<command> found");
      const std::string patternBase = P.substr(2);
      const std::string commandBase = command.substr(slash + 1);
      if (regex) {
        TRACE("   using regular expression for base match %s against %s", patternBase.c_str(),
              commandBase.c_str());
        try {
          RegularExpression re(anchors ? "^(" + patternBase + ")$" : patternBase);
          bool m = re.test(commandBase);
          TRACE("   expression match: %s ", m ? "True" : "False");
          return m;
        } catch (const TORVICException& e) {
          TRACE("   unable to test regex: %s", e.what());
          return false;
        }
      }
      TRACE("Using glob for base match %s against %s", patternBase.c_str(), commandBase.c_str());
      bool m;
      if (P.find(' ') != std::string::npos || command.find(' ') == std::string::npos) {
        m = Fnmatch(patternBase, commandBase);
      } else {
        const std::string base = programPath.substr(slash + 1);
        TRACE("command pattern \"%s\" does not require arguments, compare with the command "
              "binary \"%s\"",
              P.c_str(), base.c_str());
        m = Fnmatch(patternBase, base);
      }
      if (m)
        TRACE("   command %s from any path is allowed.", command.c_str());
      else
        TRACE("   command %s is not allowed. ", command.c_str());
      return m;
    }
  }

  // 4.2 The exact text.
  if (Starts(command, "/") && command == P) {
    if (!DigestOk(p, programPath, digestChecked)) {
      TRACE("   pattern is an exact match yet digest mismatched, failed");
      return false;
    }
    TRACE("   pattern is an exact match, success");
    return true;
  }

  // 4.3 Regular-expression form: the whole command line.
  if (regex) {
    TRACE("Using regular expression matching form");
    try {
      RegularExpression re(anchors ? "^(" + P + ")$" : P);
      bool m = re.test(command);
      TRACE("Expression match: %s", m ? "True" : "False");
      return m;
    } catch (const TORVICException& e) {
      TRACE("Unable to test regex: %s", e.what());
      return false;
    }
  }

  // 4.4 Glob form: the program part.
  const std::string args = AfterBlank(command);
  const std::string patternPath = UpToBlank(P);
  const std::string patternArgs = AfterBlank(P);
  if (patternPath.find_first_of("\\?*[{!") != std::string::npos) {
    TRACE("  command has glob: %s", patternPath.c_str());
    glob_t g;
    memset(&g, 0, sizeof g);
    int rc = glob(patternPath.c_str(), GLOB_MARK | GLOB_NOSORT, nullptr, &g);
    if (rc != 0 || g.gl_pathc == 0) {
      TRACE("  glob(%s) returned %d - command does not match any files on disk",
            patternPath.c_str(), rc);
      globfree(&g);
      return false;
    }
    bool found = false;
    for (size_t i = 0; i < g.gl_pathc && !found; ++i)
      found = strcmp(g.gl_pathv[i], programPath.c_str()) == 0 ||
              isSameFile(g.gl_pathv[i], programPath);
    globfree(&g);
    if (!found) {
      TRACE("  glob(%s) matched files on disk, but none contain the same basename as %s",
            patternPath.c_str(), programPath.c_str());
      return false;
    }
  } else if (!patternPath.empty() && patternPath.back() == '/') {
    if (!Starts(programPath, patternPath.c_str())) return false;
    if (programPath.rfind('/') != patternPath.size() - 1) {
      TRACE("  directory spec (%s) does not match command (%s)", patternPath.c_str(),
            programPath.c_str());
      return false;
    }
  } else {
    if (patternPath != programPath && !isSameFile(patternPath, programPath)) {
      TRACE("  pattern base (%s) and command (%s) do not match", patternPath.c_str(),
            programPath.c_str());
      return false;
    }
    if (!DigestOk(p, programPath, digestChecked)) {
      TRACE("   base matched yet digest mismatched, failed");
      return false;
    }
  }

  // 4.5 Arguments.
  TRACE("  bases match, verifying arguments");
  if (patternArgs.empty()) {
    TRACE("  pattern does not contain or require arguments, returning success");
    return true;
  }
  if (patternArgs == "\"\"") {
    if (args.empty()) {
      TRACE("   pattern allows for command with no user arguments, matched");
      return true;
    }
    TRACE("   pattern does not allow for user arguments, failing match");
    return false;
  }
  TRACE("  pattern contains required arguments(%s), matching with fnmatch against user args(%s)",
        patternArgs.c_str(), args.c_str());
  if (!Fnmatch(patternArgs, args)) {
    TRACE("unable to match pattern and arguments");
    return false;
  }
  if (p.noTraverse() && args.find("/..") != std::string::npos) {
    TRACE("  arguments contain '/..' that's disabled by command settings, failing match");
    return false;
  }
  TRACE("  fnmatch() succeeded, returning success");
  return true;
}

}  // namespace brulo
