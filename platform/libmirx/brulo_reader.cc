#include "platform/libmirx/brulo_reader.h"

namespace brulo {

bool IsMfaRequired(unsigned int sysrights) { return (sysrights & SYSRIGHT_MFA_REQUIRED) != 0; }

bool IsAlwaysPermitLogin(unsigned int sysrights) {
  return (sysrights & SYSRIGHT_ALWAYS_PERMIT_LOGIN) != 0;
}

unsigned int GetAuditLevelFromSysRights(unsigned int sysrights) {
  if ((sysrights & SYSRIGHT_AUDIT_REQUIRED) != 0) return 2;
  if ((sysrights & SYSRIGHT_AUDIT_IF_POSSIBLE) != 0) return 0;
  return 1;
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
