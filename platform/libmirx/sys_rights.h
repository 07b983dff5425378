// What the system-rights bits of a user mean, and how the rights of several
// roles combine.
//
// System rights: 0x1 password login, 0x2 non-password login, 0x4 ignore a
// disabled account, 0x8 normal shell, 0x30 the audit level (bits 4 and 5),
// 0x40 always permit login, 0x200 multi-factor authentication required.
#ifndef OSTREL_PLATFORM_LIBMIRX_SYS_RIGHTS_H
#define OSTREL_PLATFORM_LIBMIRX_SYS_RIGHTS_H

namespace brulo {

constexpr unsigned int SYSRIGHT_PASSWORD_LOGIN = 0x1;
constexpr unsigned int SYSRIGHT_NON_PASSWORD_LOGIN = 0x2;
constexpr unsigned int SYSRIGHT_NORMAL_SHELL = 0x8;
constexpr unsigned int SYSRIGHT_ALWAYS_PERMIT_LOGIN = 0x40;
constexpr unsigned int SYSRIGHT_MFA_REQUIRED = 0x200;
// The rights of the "UNIX Login" role.
constexpr unsigned int SYSRIGHTS_UNIX_LOGIN =
    SYSRIGHT_PASSWORD_LOGIN | SYSRIGHT_NON_PASSWORD_LOGIN | SYSRIGHT_NORMAL_SHELL;

constexpr unsigned int SYSRIGHTS_AUDIT_LEVEL_MASK = 0x30;
constexpr unsigned int SYSRIGHTS_AUDIT_LEVEL_SHIFT = 4;
// Where a merge starts: no bit, and the audit field at its weakest value
// (0x10, audit not requested), so that any role's level replaces it.
constexpr unsigned int SYSRIGHTS_MERGE_START = 0x10;

// Audit levels, as the whole system numbers them.
enum AuditLevel : unsigned int {
  AUDIT_IF_POSSIBLE = 0,
  NO_AUDIT = 1,
  AUDIT_REQUIRED = 2,
  USE_SYSRIGHTS = 3,
};

bool IsMfaRequired(unsigned int sysrights);
bool IsAlwaysPermitLogin(unsigned int sysrights);
// (sysrights & 0x30) >> 4.
unsigned int GetAuditLevelFromSysRights(unsigned int sysrights);
// "audit_if_possible", "no_audit", "audit_required", "use_sysrights";
// "unknown" for another value.
const char* AuditLevelToString(unsigned int level);

// The rights of two roles together: the bits or-ed, and in the audit field
// the stricter level: required (0x20, or 0x30) over "if possible" (0) over
// not requested (0x10).
unsigned int MergeSysRights(unsigned int merged, unsigned int role);

}  // namespace brulo

#endif
