// Audit-trail events and system-log records of the gate.
#include "command_log.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "lib/client_common/directory/dir_audit_trail.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "zolt/osutil.h"

namespace {

const char kProduct[] = "Quorvane Kelvaron";
const char kCategory[] = "roleshell";
const int kUtf8 = 8;

torvic::LoggerPtr Log() { return torvic::getLogger("pj.roleshell"); }

// The command as events carry it: the whole text only when the setting
// asks for the arguments.
std::string EventCommand(const std::string& path, const std::string& command) {
  bool withArgs = false;
  try {
    withArgs = torvic::Props().getBool(torvic::PN::AUDITTRAIL_PJ_COMMAND_WITH_ARGS, false);
  } catch (const std::exception&) {
  }
  return withArgs ? command : path;
}

// "DOMAIN\HOST", or empty when either name cannot be had.
std::string DomainHost() {
  try {
    return torvic::loadSetting(torvic::SETTING_DOMAIN_NAME, false) + "\\" + zolt::PreW2KHostName();
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Failed to get domain/host name:%s", e.what());
  }
  return std::string();
}

}  // namespace

int ATRoleshellGranted(const std::string& user, const std::string& path,
                       const std::string& command, const std::string& runAs,
                       const std::string& role, const std::string& env, const std::string& mfa) {
  const std::string shown = EventCommand(path, command), where = DomainHost();
  return SetAuditTrailEvent(kProduct, kCategory, 2, nullptr, nullptr, user.c_str(), nullptr,
                            nullptr, static_cast<uint64_t>(getpid()), kUtf8, shown.c_str(), kUtf8,
                            runAs.c_str(), kUtf8, role.c_str(), kUtf8, env.c_str(), kUtf8,
                            mfa.c_str(), kUtf8, where.c_str(), 0);
}

int ATRoleshellDenied(const std::string& user, const std::string& path,
                      const std::string& command, const std::string& reason,
                      const std::string& mfa) {
  const std::string shown = EventCommand(path, command), where = DomainHost();
  return SetAuditTrailEvent(kProduct, kCategory, 3, nullptr, nullptr, user.c_str(), nullptr,
                            nullptr, static_cast<uint64_t>(getpid()), kUtf8, shown.c_str(), kUtf8,
                            reason.c_str(), kUtf8, mfa.c_str(), kUtf8, where.c_str(), 0);
}

int ATRoleshellRoleChanged(const std::string& user, const std::string& previous,
                           const std::string& role) {
  return SetAuditTrailEvent(kProduct, kCategory, 1000, nullptr, nullptr, user.c_str(), nullptr,
                            nullptr, static_cast<uint64_t>(getpid()), kUtf8, previous.c_str(),
                            kUtf8, role.c_str(), 0);
}

int ATRoleshellRoleChangeFailed(const std::string& user, const std::string& current,
                                const std::string& requested, const std::string& reason) {
  return SetAuditTrailEvent(kProduct, kCategory, 1001, nullptr, nullptr, user.c_str(), nullptr,
                            nullptr, static_cast<uint64_t>(getpid()), kUtf8, current.c_str(),
                            kUtf8, requested.c_str(), kUtf8, reason.c_str(), 0);
}

const char* get_user_name(char* buffer, size_t size) {
  errno = 0;
  struct passwd* pw = getpwuid(getuid());
  if (pw != nullptr && pw->pw_name != nullptr && pw->pw_name[0] != '\0' && size > 0) {
    memset(buffer, 0, size);
    strncpy(buffer, pw->pw_name, size - 1);
    return buffer;
  }
  const int e = errno;
  TORVIC_LOG(Log(), torvic::Logger::ERROR,
             "Failed to get user_name for logging, using 'unknown'. Error: %s", strerror(e));
  return "unknown";
}

char* format_command_record(const char* prefix, const char* command, const char* user) {
  char tty[64] = "unknown";
  const char* name = ttyname(0);
  if (name == nullptr) name = ttyname(1);
  if (name != nullptr) {
    strncpy(tty, name, sizeof tty - 1);
    tty[sizeof tty - 1] = '\0';
  }
  char cwd[512];
  if (getcwd(cwd, 511) == nullptr) strcpy(cwd, "unknown");
  const char* parts[] = {"TTY=", tty, "PWD=", cwd, "USER=", user, "COMMAND=", command};
  size_t size = 1;
  if (prefix != nullptr) size += strlen(prefix) + 3;
  for (size_t i = 0; i < 8; i += 2) size += strlen(parts[i]) + strlen(parts[i + 1]) + 3;
  size -= 3;
  char* text = static_cast<char*>(malloc(size));
  if (text == nullptr) return nullptr;
  char* p = text;
  auto put = [&p](const char* s) {
    const size_t n = strlen(s);
    memcpy(p, s, n);
    p += n;
  };
  if (prefix != nullptr) {
    put(prefix);
    put(" ; ");
  }
  for (size_t i = 0; i < 8; i += 2) {
    put(parts[i]);
    put(parts[i + 1]);
    if (i + 2 < 8) put(" ; ");
  }
  *p = '\0';
  return text;
}

void syslog_command_record(int level, const char* name, const char* text) {
  const size_t nameLen = strlen(name);
  // A name of 958 bytes or more leaves no room: one byte a record at least.
  const size_t limit = nameLen < 957 ? 958 - nameLen : 1;
  const char* format = "%8s : %s";
  const char* rest = text;
  while (*rest != '\0') {
    const size_t len = strlen(rest);
    if (len <= limit) {
      syslog(LOG_AUTH | level, format, name, rest);
      break;
    }
    const char* blank = static_cast<const char*>(memrchr(rest, ' ', limit));
    const size_t cut = blank != nullptr && blank != rest ? static_cast<size_t>(blank - rest) : limit;
    const std::string piece(rest, cut);
    syslog(LOG_AUTH | level, format, name, piece.c_str());
    rest += cut;
    while (*rest == ' ') ++rest;
    format = "%8s : (command continued) %s";
  }
}

namespace {

void WriteCommandRecord(int level, const char* prefix, const char* command, const char* user) {
  char buffer[128];
  const char* login = get_user_name(buffer, sizeof buffer);
  char* text = format_command_record(prefix, command, user != nullptr ? user : login);
  if (text == nullptr) return;
  syslog_command_record(level, login, text);
  free(text);
}

}  // namespace

void log_denial(const char* command) { WriteCommandRecord(LOG_ERR, "command not allowed", command, nullptr); }

void log_allowed(const char* command, const char* runAs) {
  WriteCommandRecord(LOG_NOTICE, nullptr, command, runAs);
}
