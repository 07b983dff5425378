#include "authz/brulo/rules/role.h"

#include <ctime>

#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/brulo_text.h"
#include "authz/brulo/rules/right.h"
#include "platform/libmirx/logger.h"

namespace brulo {

namespace {

torvic::LoggerPtr RoleLog() { return torvic::getLogger("pj.role"); }
torvic::LoggerPtr AssignLog() { return torvic::getLogger("pj.assign"); }

const TimeBox& BoxOf(const ApplicationDataPtr& data) {
  static const TimeBox none;
  return data ? data->getTimeBox() : none;
}

}  // namespace

Role::Role(std::string name, std::string description, ApplicationDataPtr data)
    : data_(std::move(data)), description_(std::move(description)), name_(std::move(name)) {}

void Role::getRights(std::vector<RightPtr>& out) {
  torvic::Lock lock(lock_);
  out = rights_;
}

void Role::addRight(RightPtr& right, bool sort) {
  torvic::Lock lock(lock_);
  rights_.push_back(right);
  if (sort) sortRights();
}

void Role::addRights(std::vector<RightPtr>& rights, bool sort) {
  torvic::Lock lock(lock_);
  for (RightPtr& r : rights) addRight(r, false);
  if (sort) sortRights();
}

void Role::sortRights() { Right::Sort(rights_); }

void Role::AssociateRight(RightPtr& right, RolePtr& role, bool sort) {
  role->addRight(right, sort);
  right->associateWithRole(role);
}

void Role::AssociateRights(std::vector<RightPtr>& rights, RolePtr& role, bool sort) {
  for (RightPtr& r : rights) AssociateRight(r, role, false);
  if (sort) {
    torvic::Lock lock(role->lock_);
    role->sortRights();
  }
}

bool Role::isRestricted() {
  torvic::Lock lock(lock_);
  if (!assignments_.empty()) {
    bool all = true;
    for (const RoleAssignmentPtr& a : assignments_) all = all && a->isRestricted();
    if (all) {
      TORVIC_LOG(RoleLog(), torvic::Logger::DEBUG,
                 "Role (%s) is restricted as a result of the assignment being restricted",
                 name_.c_str());
      return true;
    }
  }
  if (BoxOf(data_).allowsNow(true)) return false;
  TORVIC_LOG(RoleLog(), torvic::Logger::DEBUG, "Role (%s) is restricted as a result of timeboxing",
             name_.c_str());
  return true;
}

bool Role::isEffective() const {
  const TimeBox& box = BoxOf(data_);
  uint64_t now = static_cast<uint64_t>(BruloNow());
  if (box.effectiveStart() != 0 && now < box.effectiveStart()) return false;
  if (box.effectiveEnd() != 0 && now > box.effectiveEnd()) return false;
  return true;
}

uint64_t Role::nextTimeBox() const {
  uint64_t fromAssignments = 0;
  for (const RoleAssignmentPtr& a : assignments_) {
    uint64_t t = a->nextTimeBox();
    if (t != 0 && (fromAssignments == 0 || t < fromAssignments)) fromAssignments = t;
  }
  const TimeBox& box = BoxOf(data_);
  time_t now = BruloNow();
  bool allowedNow = box.allowedAt(static_cast<long>(now), false);
  struct tm tm;
  localtime_r(&now, &tm);
  tm.tm_sec = 0;
  tm.tm_min = 1;
  tm.tm_hour += 1;
  tm.tm_isdst = -1;
  time_t probe = mktime(&tm);
  uint64_t own = 0;
  for (int i = 0; i < 168 && probe != static_cast<time_t>(-1); ++i, probe += 3600) {
    if (box.allowedAt(static_cast<long>(probe), false) != allowedNow) {
      own = static_cast<uint64_t>(probe);
      break;
    }
  }
  if (own == 0) return fromAssignments;
  if (fromAssignments == 0) return own;
  return own < fromAssignments ? own : fromAssignments;
}

std::string Role::restrictionDesc(int indent) const {
  std::string pad = Pad(indent), out;
  for (const RoleAssignmentPtr& a : assignments_) {
    const TimeBox& box = BoxOf(a->getApplicationData());
    out += pad + "Effective start: " + TimeText(box.effectiveStart(), "Immediate") + "\n";
    out += pad + "Expiration: " + TimeText(box.effectiveEnd(), "Never") + "\n";
    out += pad + "Applies on: " + BoxOf(data_).descDaysHours() + "\n";
  }
  return out;
}

std::string Role::toString(int indent, bool withRights) {
  torvic::Lock lock(lock_);
  std::string pad = Pad(indent);
  std::string out = pad + "Name: " + name_ + "\n";
  out += pad + "Description: " + description_ + "\n";
  out += pad + "Restricted Shell: " + (rsh_.empty() ? std::string("None") : rsh_) + "\n";
  out += pad + Fmt("Rights Count: %d\n", static_cast<int>(rights_.size()));
  out += pad + "ApplicationData: \n" + (data_ ? data_->toString(indent + 5) : std::string()) +
         "\n";
  if (withRights && !rights_.empty()) {
    out += pad + "Rights: \n";
    for (const RightPtr& r : rights_) out += r->toString(indent + 5);
  }
  return out;
}

RolePtr Role::Find(std::vector<RolePtr>& roles, const std::string& name) {
  for (const RolePtr& r : roles)
    if (r && r->name_ == name) return r;
  return RolePtr();
}

void Role::ReleaseAssociations(std::vector<RolePtr>& roles) {
  for (const RolePtr& r : roles) {
    if (!r) continue;
    r->rights_.clear();
    r->assignments_.clear();
  }
}

RoleAssignment::RoleAssignment(std::string name, std::string description,
                               ApplicationDataPtr data, RolePtr& role)
    : data_(std::move(data)),
      description_(std::move(description)),
      name_(std::move(name)),
      role_(role) {}

bool RoleAssignment::isRestricted() const {
  if (BoxOf(data_).allowsNow(false)) return false;
  TORVIC_LOG(AssignLog(), torvic::Logger::DEBUG,
             "Role Assignment (%s) is restricted as a result of timeboxing", name_.c_str());
  return true;
}

uint64_t RoleAssignment::nextTimeBox() const {
  const TimeBox& box = BoxOf(data_);
  uint64_t now = static_cast<uint64_t>(BruloNow());
  if (box.effectiveStart() != 0 && box.effectiveStart() > now) return box.effectiveStart();
  if (box.effectiveEnd() != 0 && box.effectiveEnd() > now) return box.effectiveEnd();
  return 0;
}

std::string RoleAssignment::toString(int indent, bool withRole) const {
  std::string pad = Pad(indent);
  std::string out = pad + "Name: " + name_ + "\n";
  out += pad + "Description: " + description_ + "\n";
  out += pad + "Role Name: " + (role_ ? role_->name() : std::string("No Role")) + "\n";
  out += pad + "ApplicationData: \n" + (data_ ? data_->toString(indent + 5) : std::string()) +
         "\n";
  if (withRole && role_) out += pad + "Role: \n" + role_->toString(indent + 5, true) + "\n";
  return out;
}

void RoleAssignment::AssociateRole(RolePtr& role, RoleAssignmentPtr& assignment) {
  role->setAssignment(assignment);
  assignment->setRole(role);
}

void RoleAssignment::ReleaseAssociations(std::vector<RoleAssignmentPtr>& assignments) {
  for (const RoleAssignmentPtr& a : assignments)
    if (a) a->role_.reset();
}

}  // namespace brulo
