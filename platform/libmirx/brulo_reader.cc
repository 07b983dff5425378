#include "platform/libmirx/brulo_reader.h"

namespace brulo {

bool IsMfaRequired(unsigned int sysrights) { return (sysrights & SYSRIGHT_MFA_REQUIRED) != 0; }

bool IsAlwaysPermitLogin(unsigned int sysrights) {
  return (sysrights & SYSRIGHT_ALWAYS_PERMIT_LOGIN) != 0;
}

bool BruloReader::Enabled() { return false; }

bool BruloReader::PamAppOk(const torvic::ADObject&, const std::string&, bool) { return false; }

}  // namespace brulo
