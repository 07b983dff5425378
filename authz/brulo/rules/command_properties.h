// The settings of a command right, which the command checks copy out to
// their caller once a command matched. A plain value; the loader fills
// every field from the right's record.
#ifndef OSTREL_AUTHZ_BRULO_RULES_COMMAND_PROPERTIES_H
#define OSTREL_AUTHZ_BRULO_RULES_COMMAND_PROPERTIES_H

#include <cstdint>
#include <string>
#include <vector>

namespace brulo {

// Bits of a command record's "flags".
constexpr unsigned int CMD_FLAG_NO_EXEC = 1u << 0;
constexpr unsigned int CMD_FLAG_SELF_AUTH = 1u << 1;
constexpr unsigned int CMD_FLAG_TARGET_AUTH = 1u << 2;
constexpr unsigned int CMD_FLAG_PRESERVE_GROUPS = 1u << 3;
constexpr unsigned int CMD_FLAG_RESET_ENV = 1u << 4;
constexpr unsigned int CMD_FLAG_CLOUD_AUTH = 1u << 5;
constexpr unsigned int CMD_FLAG_NO_TRAVERSE = 1u << 6;
constexpr unsigned int CMD_FLAG_RUNAS_ROOT = 1u << 31;  // empty run-as list means root

// Resolves run-as entries to account names: getUserName / getGrpName;
// the rules loader caches them per load.
class RunAsNames {
 public:
  virtual ~RunAsNames() = default;
  virtual std::string user(const std::string& entry);
  virtual std::string group(const std::string& entry);
};

class CommandProperties {
 public:
  static constexpr uint16_t kDefaultPriority = 500;

  CommandProperties() = default;

  // Sets the fields from a command record's values, splitting the lists
  // (only non-empty texts) and resolving the run-as names through `names`
  // (null: RunAsNames).
  void fill(const std::string& command, int form, const std::string& rolerunRunAs,
            const std::string& roleshellRunAs, int priority, int umask, int flags,
            const std::string& keepEnv, const std::string& delEnv, const std::string& addEnv,
            const std::string& path, const std::string& seRole, const std::string& seType,
            const std::string& digest, RunAsNames* names = nullptr);

  std::string command() const { return command_; }
  uint8_t commandForm() const { return form_; }
  std::string shRunAsList() const { return shRunAs_; }
  std::string doRunAsList() const { return doRunAs_; }
  void shRunAs(std::vector<std::string>& out) const { out = shRunAsUsers_; }
  bool noExec() const { return noExec_; }
  bool selfAuth() const { return selfAuth_; }
  bool targetAuth() const { return targetAuth_; }
  bool authCloud() const { return cloudAuth_; }
  bool authRequired() const { return selfAuth_ || targetAuth_ || cloudAuth_; }
  bool noTraverse() const { return noTraverse_; }
  bool preserveGroups() const { return preserveGroups_; }
  uint32_t umask() const { return umask_; }
  bool checkEnv() const { return resetEnv_; }
  uint16_t priority() const { return priority_; }
  bool negated() const { return !command_.empty() && command_[0] == '!'; }
  uint32_t operation() const { return operation_; }
  std::string searchPath() const { return searchPath_; }
  std::string getSERole() const { return seRole_; }
  std::string getSEType() const { return seType_; }
  std::string getCmdDigest() const { return digest_; }
  // "Self", else "As"; "&Cloud" (or "Cloud") added; lower-cased on request.
  std::string getAuthMethod(bool lowerCase) const;
  // "add(..):keep(..):del(..)" of the non-empty lists, or "(none)".
  std::string getCmdEnvStr() const;

  const std::string& runAsUsersText() const { return runAsUsersText_; }
  const std::string& runAsGroupsText() const { return runAsGroupsText_; }
  const std::vector<std::string>& runAsUsers() const { return runAsUsers_; }
  const std::vector<std::string>& resolvedRunAsUsers() const { return resolvedRunAsUsers_; }
  const std::vector<std::string>& runAsGroups() const { return runAsGroups_; }
  const std::vector<std::string>& resolvedRunAsGroups() const { return resolvedRunAsGroups_; }
  const std::vector<std::string>& shRunAsUsers() const { return shRunAsUsers_; }
  const std::vector<std::string>& resolvedShRunAsUsers() const { return resolvedShRunAsUsers_; }
  const std::vector<std::string>& keepList() const { return keep_; }
  const std::vector<std::string>& deleteList() const { return delete_; }
  const std::vector<std::string>& addList() const { return add_; }
  bool addListPresent() const { return addPresent_; }
  // Copies of the rolerun run-as users and of the three environment lists,
  // and whether the rule adds to the environment.
  void doRunAs(std::vector<std::string>& out) const { out = runAsUsers_; }
  void keepEnv(std::vector<std::string>& out) const { out = keep_; }
  void deleteEnv(std::vector<std::string>& out) const { out = delete_; }
  void addEnv(std::vector<std::string>& out) const { out = add_; }
  bool addToEnv() const { return addPresent_; }

  void setOperation(uint32_t operation) { operation_ = operation; }

 private:
  std::string command_;
  uint8_t form_ = 0;
  std::string shRunAs_;
  std::string doRunAs_;
  std::string runAsUsersText_;
  std::string runAsGroupsText_;
  std::vector<std::string> runAsUsers_;
  std::vector<std::string> resolvedRunAsUsers_;
  std::vector<std::string> runAsGroups_;
  std::vector<std::string> resolvedRunAsGroups_;
  std::vector<std::string> shRunAsUsers_;
  std::vector<std::string> resolvedShRunAsUsers_;
  bool noExec_ = false;
  bool selfAuth_ = true;
  bool cloudAuth_ = false;
  bool noTraverse_ = false;
  bool targetAuth_ = false;
  uint16_t priority_ = kDefaultPriority;
  bool preserveGroups_ = false;
  uint32_t umask_ = 0;
  bool resetEnv_ = false;
  bool addPresent_ = false;
  std::vector<std::string> keep_;
  std::vector<std::string> delete_;
  std::vector<std::string> add_;
  uint32_t operation_ = 0;
  std::string searchPath_;
  std::string seRole_;
  std::string seType_;
  std::string digest_;
};

}  // namespace brulo

#endif
