#include "platform/libmirx/sys_rights.h"

namespace brulo {

namespace {

// The strength of an audit field value: required, if possible, not requested.
int AuditRank(unsigned int field) {
  if (field & 0x20) return 2;
  return field == 0 ? 1 : 0;
}

}  // namespace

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

unsigned int MergeSysRights(unsigned int merged, unsigned int role) {
  unsigned int a = merged & SYSRIGHTS_AUDIT_LEVEL_MASK, b = role & SYSRIGHTS_AUDIT_LEVEL_MASK;
  unsigned int audit = AuditRank(b) > AuditRank(a) ? b : a;
  return ((merged | role) & ~SYSRIGHTS_AUDIT_LEVEL_MASK) | audit;
}

}  // namespace brulo
