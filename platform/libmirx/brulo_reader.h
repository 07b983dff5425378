// The reader of the authorization rules (the zone's roles and the rights
// they grant), and what the system-rights bits of a user mean.
//
// System rights: 0x1 password login, 0x2 non-password login, 0x8 normal
// shell, 0x30 the audit level (bits 4 and 5), 0x40 always permit login,
// 0x200 multi-factor authentication required. No rules store is in use yet: Enabled() is false, so the PAM
// gate lets every user through and the rights come from the user object.
#ifndef OSTREL_PLATFORM_LIBMIRX_BRULO_READER_H
#define OSTREL_PLATFORM_LIBMIRX_BRULO_READER_H

#include <functional>
#include <string>

#include "ulmo/ad_object.h"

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

class BruloReader {
 public:
  // A rules store is in use.
  static bool Enabled();
  // What the reader holds, as text.
  static std::string GetBruloInfo();
  // The user's roles grant the PAM service. Without a rules store no role
  // grants anything: false.
  static bool PamAppOk(const torvic::ADObject& user, const std::string& service, bool flag);
  // The system rights of a directory user: without a rules store, those the
  // user object carries (TORVIC_SYSRIGHTS, 0 without). `fromRules` is set to
  // whether a rules store gave them; the last flag is accepted for the
  // callers and not used.
  static void GetSysRights(const torvic::ADObject& user, unsigned int& rights, bool& fromRules,
                           bool flag);
  // The same for a local account (name, uid and gid as text): without a
  // rules store no role grants it anything, 0.
  static void GetSysRights(const std::string& name, const std::string& uid,
                           const std::string& gid, unsigned int& rights, bool& fromRules,
                           bool flag);
  // The roles of a directory user, or of a user given by name, uid and gid
  // texts ("all users" with two empty texts: the roles everybody holds).
  // Without a rules store nobody holds a role: an empty list.
  static torvic::ADObjectList GetRolesForUser(const torvic::ADObject& user);
  static torvic::ADObjectList GetRolesForUser(const std::string& name, const std::string& uid,
                                              const std::string& gid);
  // The user's roles confine him to the restricted shell; false without a
  // rules store.
  static bool IsSandBoxed(const torvic::ADObject& user, bool flag);

  // A stand-in for the rules store's PAM rights (tests): while one is set,
  // Enabled() is true and PamAppOk answers with it. Set it before threads
  // use the reader; null removes it.
  typedef std::function<bool(const torvic::ADObject& user, const std::string& service)> PamGate;
  static void SetPamGate(PamGate gate);
};

}  // namespace brulo

#endif
