#include "tools/directory/rolelogincheck/login_check.h"

#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/sys_rights.h"

namespace rolelogincheck {

int gDiag = 0;
int gVerbose = 0;

namespace {

const char kLogger[] = "pj.rolelogincheck";
const char kServicePrefix[] = "pjssh-";
const size_t kServicePrefixLength = 6;
const size_t kVerboseBuffer = 2048;

bool HasServicePrefix(const std::string& name) {
  return name.compare(0, kServicePrefixLength, kServicePrefix) == 0;
}

}  // namespace

void Message(int level, FILE* stream, const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  torvic::LoggerPtr logger = torvic::getLogger(kLogger);
  if (logger && logger->isLevelEnabled(static_cast<torvic::Logger::LogLevel>(level)))
    TORVIC_LOG(logger, static_cast<torvic::Logger::LogLevel>(level), "%s", text.c_str());
  if (gDiag && stream != nullptr) {
    fprintf(stream, "%s\n", text.c_str());
    fflush(stream);
  }
}

void Verbose(const char* format, ...) {
  char buffer[kVerboseBuffer];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (gVerbose) printf("%s\n\n", buffer);
}

bool CheckServiceRight(brulo::BruloInterface& rules, std::vector<brulo::RightPtr>& rights,
                       const std::string& service) {
  if (!HasServicePrefix(service)) return false;
  bool sshRights = false;
  for (brulo::RightPtr& right : rights) {
    if (right->type() != 2) continue;
    brulo::Pam* pam = brulo::Pam::FromRightPtr(right);
    if (pam == nullptr) continue;
    Verbose("PAM App Object: \n%s", pam->toString(0).c_str());
    const std::string application = pam->application();
    if (HasServicePrefix(application)) sshRights = true;
    if (fnmatch(application.c_str(), service.c_str(), 0) == 0) return true;
  }
  return rules.getVersion() == 1 && !sshRights;
}

bool CheckVaz(const std::string& user, const std::string& service) {
  brulo::BruloInterfacePtr rules = brulo::BruloInterface::GetPtr(user, false);
  if (!brulo::BruloInterface::Enabled()) {
    Message(torvic::Logger::DIAG, stdout,
            "rolelogincheck ignored and passed, for Pallidor is disabled.");
    return true;
  }
  std::vector<brulo::RightPtr> rights;
  rules->getEffectiveRights(rights);
  bool allowed = CheckServiceRight(*rules, rights, service);
  brulo::Right::ReleaseAssociations(rights);
  return allowed;
}

unsigned int MergedUsableSysRights(std::vector<brulo::RolePtr>& roles) {
  unsigned int merged = 0;
  bool first = true;
  for (brulo::RolePtr& role : roles) {
    if (role->isRestricted()) continue;
    merged = brulo::MergeSysRights(role->getSysRights(),
                                   first ? brulo::SYSRIGHTS_MERGE_START : merged);
    first = false;
  }
  return merged;
}

bool CheckMfa(const std::string& user) {
  brulo::BruloInterfacePtr rules = brulo::BruloInterface::GetPtr(user, false);
  if (!brulo::BruloInterface::Enabled()) {
    Message(torvic::Logger::DIAG, stdout,
            "rolelogincheck ignored and passed, for Pallidor is disabled.");
    return false;
  }
  std::vector<brulo::RolePtr> roles;
  rules->getRoles(roles);
  unsigned int merged = MergedUsableSysRights(roles);
  return brulo::IsMfaRequired(merged);
}

}  // namespace rolelogincheck
