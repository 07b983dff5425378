#include "authz/brulo/rules/command_properties.h"

#include "authz/brulo/rules/account_names.h"
#include "zolt/zolt_string.h"

namespace brulo {

namespace {

// The pieces of `text` between `sep`s, empty ones included; none for "".
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

std::string EnvGroup(const char* name, const std::vector<std::string>& list) {
  std::string inner;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].empty()) continue;
    if (i != 0) inner += ",";
    inner += list[i];
  }
  return std::string(name) + "(" + inner + ")";
}

}  // namespace

std::string RunAsNames::user(const std::string& entry) { return getUserName(entry); }
std::string RunAsNames::group(const std::string& entry) { return getGrpName(entry); }

void CommandProperties::fill(const std::string& command, int form,
                             const std::string& rolerunRunAs, const std::string& roleshellRunAs,
                             int priority, int umask, int flags, const std::string& keepEnv,
                             const std::string& delEnv, const std::string& addEnv,
                             const std::string& path, const std::string& seRole,
                             const std::string& seType, const std::string& digest,
                             RunAsNames* names) {
  RunAsNames plain;
  if (names == nullptr) names = &plain;
  const unsigned int f = static_cast<unsigned int>(flags);
  command_ = command;
  form_ = static_cast<uint8_t>(form);
  doRunAs_ = rolerunRunAs;
  shRunAs_ = roleshellRunAs;
  std::vector<std::string> parts = Split(rolerunRunAs, ':');
  if (parts.size() == 2) {
    runAsUsersText_ = parts[0];
    runAsGroupsText_ = parts[1];
  } else {
    runAsUsersText_ = rolerunRunAs;
    runAsGroupsText_.clear();
  }
  if (runAsUsersText_.empty() && (f & CMD_FLAG_RUNAS_ROOT)) runAsUsersText_ = "root";
  runAsUsers_ = Split(runAsUsersText_, ',');
  runAsGroups_ = Split(runAsGroupsText_, ',');
  shRunAsUsers_ = Split(roleshellRunAs, ',');
  resolvedRunAsUsers_.clear();
  for (const std::string& u : runAsUsers_) resolvedRunAsUsers_.push_back(names->user(u));
  resolvedRunAsGroups_.clear();
  for (const std::string& g : runAsGroups_) resolvedRunAsGroups_.push_back(names->group(g));
  resolvedShRunAsUsers_.clear();
  for (const std::string& u : shRunAsUsers_) resolvedShRunAsUsers_.push_back(names->user(u));
  noExec_ = f & CMD_FLAG_NO_EXEC;
  selfAuth_ = f & CMD_FLAG_SELF_AUTH;
  targetAuth_ = f & CMD_FLAG_TARGET_AUTH;
  preserveGroups_ = f & CMD_FLAG_PRESERVE_GROUPS;
  resetEnv_ = f & CMD_FLAG_RESET_ENV;
  cloudAuth_ = f & CMD_FLAG_CLOUD_AUTH;
  noTraverse_ = f & CMD_FLAG_NO_TRAVERSE;
  priority_ = static_cast<uint16_t>(priority);
  umask_ = static_cast<uint32_t>(umask);
  keep_ = Split(keepEnv, ',');
  delete_ = Split(delEnv, ',');
  add_ = Split(addEnv, ',');
  addPresent_ = !add_.empty();
  searchPath_ = path;
  seRole_ = seRole;
  seType_ = seType;
  digest_ = digest;
}

std::string CommandProperties::getAuthMethod(bool lowerCase) const {
  std::string m;
  if (selfAuth_)
    m = "Self";
  else if (targetAuth_)
    m = "As";
  if (cloudAuth_) {
    if (!m.empty()) m += "&";
    m += "Cloud";
  }
  return lowerCase ? zolt::lower(m) : m;
}

std::string CommandProperties::getCmdEnvStr() const {
  std::string out;
  auto add = [&out](const char* name, const std::vector<std::string>& list) {
    if (list.empty()) return;
    if (!out.empty()) out += ":";
    out += EnvGroup(name, list);
  };
  add("add", add_);
  add("keep", keep_);
  add("del", delete_);
  return out.empty() ? "(none)" : out;
}

}  // namespace brulo
