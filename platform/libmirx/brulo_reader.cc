#include "platform/libmirx/brulo_reader.h"

#include "ulmo/ad_names.h"

namespace brulo {

bool IsMfaRequired(unsigned int sysrights) { return (sysrights & SYSRIGHT_MFA_REQUIRED) != 0; }

bool IsAlwaysPermitLogin(unsigned int sysrights) {
  return (sysrights & SYSRIGHT_ALWAYS_PERMIT_LOGIN) != 0;
}

unsigned int GetAuditLevelFromSysRights(unsigned int sysrights) {
  return (sysrights & SYSRIGHTS_AUDIT_LEVEL_MASK) >> SYSRIGHTS_AUDIT_LEVEL_SHIFT;
}

const char* AuditLevelToString(unsigned int level) {
  switch (level) {
    case AUDIT_IF_POSSIBLE: return "audit_if_possible";
    case NO_AUDIT: return "no_audit";
    case AUDIT_REQUIRED: return "audit_required";
    case USE_SYSRIGHTS: return "use_sysrights";
    default: return "unknown";
  }
}

namespace {

BruloReader::PamGate& Gate() {
  static BruloReader::PamGate gate;
  return gate;
}

}  // namespace

bool BruloReader::Enabled() { return static_cast<bool>(Gate()); }

std::string BruloReader::GetBruloInfo() {
  return std::string("========Authorization rules========\n") +
         (Enabled() ? "rules in use\n" : "no rules store\n");
}

bool BruloReader::PamAppOk(const torvic::ADObject& user, const std::string& service, bool) {
  return Gate() ? Gate()(user, service) : false;
}

void BruloReader::GetSysRights(const torvic::ADObject& user, unsigned int& rights,
                               bool& fromRules, bool) {
  rights = user.getUInt(TORVIC_SYSRIGHTS, 0);
  fromRules = false;
}

void BruloReader::GetSysRights(const std::string&, const std::string&, const std::string&,
                               unsigned int& rights, bool& fromRules, bool) {
  rights = 0;
  fromRules = false;
}

void BruloReader::SetPamGate(PamGate gate) { Gate() = std::move(gate); }

torvic::ADObjectList BruloReader::GetRolesForUser(const torvic::ADObject&) {
  return torvic::ADObjectList();
}

torvic::ADObjectList BruloReader::GetRolesForUser(const std::string&, const std::string&,
                                                  const std::string&) {
  return torvic::ADObjectList();
}

bool BruloReader::IsSandBoxed(const torvic::ADObject&, bool) { return false; }

}  // namespace brulo
