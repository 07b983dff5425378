#include "authz/brulo/rules/right.h"

#include <fnmatch.h>

#include <algorithm>

#include "authz/brulo/rules/brulo_exception.h"
#include "authz/brulo/rules/brulo_text.h"
#include "platform/libmirx/logger.h"

namespace brulo {

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("pj.rights"); }

const char* TF(bool b) { return b ? "True" : "False"; }
const char* tf(bool b) { return b ? "true" : "false"; }

}  // namespace

Right::Right(ApplicationDataPtr data, unsigned int operation, std::string description,
             std::string name)
    : data_(std::move(data)),
      description_(std::move(description)),
      name_(std::move(name)),
      operation_(operation) {}

Right::~Right() = default;

void Right::associateWithRole(RolePtr& role) {
  torvic::Lock lock(lock_);
  roles_.push_back(role);
}

void Right::release() { torvic::Lock lock(lock_); }

void Right::ReleaseAssociations(std::vector<RightPtr>& rights) {
  for (const RightPtr& r : rights)
    if (r) r->release();
}

bool Right::isRestricted() {
  torvic::Lock lock(lock_);
  for (const RolePtr& r : roles_)
    if (!r->isRestricted()) return false;
  TORVIC_LOG(Log(), torvic::Logger::DEBUG,
             "Right (0x%08x) is restricted as a result of all owner roles being restricted",
             operation_);
  return true;
}

bool Right::isInRole(const std::string& role) {
  torvic::Lock lock(lock_);
  for (const RolePtr& r : roles_)
    if (r->name() == role) return true;
  return false;
}

bool Right::isAddedToRshRole() {
  torvic::Lock lock(lock_);
  for (const RolePtr& r : roles_)
    if (r->isSandboxed()) return true;
  return false;
}

bool Right::usableByRoleshell() const {
  if (type() == 4) return true;
  if (type() != 5) return false;
  const Command* c = dynamic_cast<const Command*>(this);
  return c != nullptr && !c->props().shRunAsList().empty();
}

bool Right::usableByRolerun() const {
  if (type() == 1) return true;
  if (type() != 5) return false;
  const Command* c = dynamic_cast<const Command*>(this);
  return c != nullptr && !c->props().doRunAsList().empty();
}

std::string Right::toString(int indent) {
  torvic::Lock lock(lock_);
  std::string pad = Pad(indent);
  std::string out = pad + "Name: " + name_ + "\n";
  out += pad + "Description: " + description_ + "\n";
  out += Fmt("%sOperation Number: %08x (%d)\n", pad.c_str(), operation_,
             static_cast<int>(operation_));
  if (!roles_.empty()) {
    out += pad + "Roles: ";
    for (const RolePtr& r : roles_) out += "[" + r->name() + "] ";
    out += "\n";
  }
  return out;
}

std::string Right::OutPutString(std::string& prefix, std::string& separator) {
  torvic::Lock lock(lock_);
  const std::string& P = prefix;
  const std::string& S = separator;
  std::string out = P + S + "Name" + S + name_ + "\n";
  out += P + S + "Description" + S + description_ + "\n";
  out += Fmt("%sOperation Number%s%08x (%d)\n", (P + S).c_str(), S.c_str(), operation_,
             static_cast<int>(operation_));
  for (const RolePtr& r : roles_) out += P + S + "Roles" + S + r->name() + "\n";
  return out;
}

void Right::Sort(std::vector<RightPtr>& rights) {
  std::stable_sort(rights.begin(), rights.end(), SortPredicate);
}

RightPtr Right::Find(std::vector<RightPtr>& rights, unsigned int operation) {
  for (const RightPtr& r : rights)
    if (r && r->operation_ == operation) return r;
  return RightPtr();
}

RightPtr Right::CreateRightPtr(ApplicationDataPtr data, unsigned int operation,
                               std::string description, std::string name) {
  switch (operation >> 24) {
    case 0: return std::make_shared<System>(data, operation, description, name);
    case 1:
    case 4:
    case 5: return std::make_shared<Command>(data, operation, description, name);
    case 2: return std::make_shared<Pam>(data, operation, description, name);
    case 3: return std::make_shared<Group>(data, operation, description, name);
  }
  BRULO_THROW(BruloException, "Unknown operation type %d (full: %d [0x%08x])",
              static_cast<int>(operation >> 24), static_cast<int>(operation), operation);
}

RightPtr Right::CreateRightPtr(const unsigned char* payload, unsigned long length,
                               unsigned int operation, std::string description,
                               std::string name) {
  ApplicationDataPtr data =
      std::make_shared<ApplicationData>(payload, static_cast<unsigned int>(length));
  return CreateRightPtr(data, operation, std::move(description), std::move(name));
}

// ---- Command ----

Command::Command(ApplicationDataPtr data, unsigned int operation, std::string description,
                 std::string name)
    : Right(std::move(data), operation, std::move(description), std::move(name)) {
  props_.setOperation(operation);
}

Command::~Command() = default;

Command* Command::FromRightPtr(RightPtr& right) {
  if (!right) return nullptr;
  unsigned int t = right->type();
  if (t != 1 && t != 4 && t != 5) return nullptr;
  return dynamic_cast<Command*>(right.get());
}

void Command::Sort(std::vector<Command*>& commands) {
  std::stable_sort(commands.begin(), commands.end(), SortPredicate);
}

std::string Command::toString(int indent, int version) {
  torvic::Lock lock(lock_);
  const CommandProperties& p = props_;
  std::string pad = Pad(indent);
  std::string out = Right::toString(indent);
  auto line = [&](const char* label, const std::string& value) {
    out += pad + label + value + "\n";
  };
  line("Command: ", p.command());
  line("Form: ", p.commandForm() != 0 ? "Regex" : "Sudo");
  line("No Exec: ", TF(p.noExec()));
  line("Disable Path Traverse: ", TF(p.noTraverse()));
  line("Auth Required: ", TF(p.authRequired()));
  std::string method = p.getAuthMethod(false);
  if (!method.empty()) {
    line("   as: ", method);
    if (version > 1)
      line("Quorvane MFA Service authentication: ", p.authCloud() ? "Required" : "Not Required");
  }
  out += Fmt("%sPriority: 0x%04x (%d)\n", pad.c_str(), p.priority(), p.priority());
  line("Preserve Groups: ", TF(p.preserveGroups()));
  out += Fmt("%sMask: 0%o (%d)\n", pad.c_str(), p.umask(), static_cast<int>(p.umask()));
  line("Search Path: ", p.searchPath().empty() ? "None" : p.searchPath());
  line("Reset Env vars: ", TF(p.checkEnv()));
  auto list = [&](const char* label, const std::vector<std::string>& entries) {
    out += pad + label + "\n";
    for (const std::string& e : entries) out += pad + "   " + e + "\n";
  };
  list("Keep Env vars:", p.keepList());
  list("Delete Env vars:", p.deleteList());
  list("Add Env vars:", p.addList());
  line("SELinux role: ", p.getSERole());
  line("SELinux type: ", p.getSEType());
  line("Digest: ", p.getCmdDigest());
  return out;
}

std::string Command::OutPutString(std::string& prefix, std::string& separator, int version) {
  torvic::Lock lock(lock_);
  const CommandProperties& p = props_;
  const std::string& P = prefix;
  const std::string& S = separator;
  std::string out = Right::OutPutString(prefix, separator);
  auto line = [&](const char* label, const std::string& value) {
    out += P + S + label + S + value + "\n";
  };
  line("Command", p.command());
  line("Form", p.commandForm() != 0 ? "regex" : "sudo");
  line("No Exec", tf(p.noExec()));
  line("Disable Path Traverse", tf(p.noTraverse()));
  line("Auth Required", tf(p.authRequired()));
  std::string method = p.getAuthMethod(true);
  if (!method.empty()) {
    line("Auth Required as", method);
    if (version > 1)
      line("Quorvane MFA Service Authentication", p.authCloud() ? "required" : "not required");
  }
  out += Fmt("%sPriority%s0x%04x (%d)\n", (P + S).c_str(), S.c_str(), p.priority(),
             p.priority());
  line("Preserve Groups", tf(p.preserveGroups()));
  out += Fmt("%sMask%s0%o (%d)\n", (P + S).c_str(), S.c_str(), p.umask(),
             static_cast<int>(p.umask()));
  line("Search Path", p.searchPath().empty() ? "none" : p.searchPath());
  line("Reset Env vars", tf(p.checkEnv()));
  auto list = [&](const char* label, const std::vector<std::string>& entries) {
    if (entries.empty()) line(label, "");
    for (const std::string& e : entries) line(label, e);
  };
  list("Keep Env vars", p.keepList());
  list("Delete Env vars", p.deleteList());
  list("Add Env vars", p.addList());
  line("SELinux role", p.getSERole());
  line("SELinux type", p.getSEType());
  line("Digest", p.getCmdDigest());
  return out;
}

// ---- Pam, Group, System ----

Pam::Pam(ApplicationDataPtr data, unsigned int operation, std::string description,
         std::string name)
    : Right(std::move(data), operation, std::move(description), std::move(name)) {
  parse();
}

Pam::Pam(ApplicationDataPtr data, unsigned int operation, std::string description,
         std::string name, std::string application)
    : Right(std::move(data), operation, std::move(description), std::move(name)),
      application_(std::move(application)) {}

Pam::~Pam() = default;

void Pam::parse() {
  torvic::Lock lock(lock_);
  if (!data_) BRULO_THROW(BruloException, "No application data for PAM right 0x%08x", operation_);
  application_ = data_->ReadPayloadString();
}

std::string Pam::toString(int indent) {
  torvic::Lock lock(lock_);
  return Right::toString(indent) + Pad(indent) + "Application: " + application_ + "\n";
}

std::string Pam::OutPutString(std::string& prefix, std::string& separator) {
  torvic::Lock lock(lock_);
  return Right::OutPutString(prefix, separator) + prefix + separator + "Application" + separator +
         application_ + "\n";
}

bool Pam::match(const std::string& service) const {
  if (application_ == "*" || application_ == service) return true;
  return fnmatch(application_.c_str(), service.c_str(), 0) == 0;
}

Pam* Pam::FromRightPtr(RightPtr& right) {
  if (!right || right->type() != 2) return nullptr;
  return dynamic_cast<Pam*>(right.get());
}

Group::Group(ApplicationDataPtr data, unsigned int operation, std::string description,
             std::string name)
    : Right(std::move(data), operation, std::move(description), std::move(name)) {
  parse();
}

Group::~Group() = default;

void Group::parse() {
  torvic::Lock lock(lock_);
  if (!data_)
    BRULO_THROW(BruloException, "No application data for group right 0x%08x", operation_);
  group_ = data_->ReadPayloadString();
}

std::string Group::toString(int indent) {
  torvic::Lock lock(lock_);
  return Right::toString(indent) + Pad(indent) + "Group: " + group_ + "\n";
}

Group* Group::FromRightPtr(RightPtr& right) {
  if (!right || right->type() != 3) return nullptr;
  return dynamic_cast<Group*>(right.get());
}

System::System(ApplicationDataPtr data, unsigned int operation, std::string description,
               std::string name)
    : Right(std::move(data), operation, std::move(description), std::move(name)) {}

System::~System() = default;

}  // namespace brulo
