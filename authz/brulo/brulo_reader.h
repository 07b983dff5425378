// The reader of the authorization rules (the zone's roles and the rights
// they grant) for the daemon's answers, from the store BruloLoader holds
// (or the local rules cache). What the system-rights bits mean is
// platform/libmirx/sys_rights.h.
#ifndef OSTREL_AUTHZ_BRULO_BRULO_READER_H
#define OSTREL_AUTHZ_BRULO_BRULO_READER_H

#include <functional>
#include <string>

#include "platform/libmirx/sys_rights.h"
#include "ulmo/ad_object.h"

namespace brulo {

class BruloReader {
 public:
  // The zone has a store in use (classic: its enabled flag is set).
  static bool Enabled();
  // What the reader holds, as text (the store's DN, version and counts).
  static std::string GetBruloInfo();
  // A PAM right of a role of the user in force admits `service`.
  static bool PamAppOk(const torvic::ADObject& user, const std::string& service, bool flag);
  // The merged system rights of the user's roles in force while rules are
  // enabled (`fromRules` true), else what the user object carries
  // (TORVIC_SYSRIGHTS, 0 without).
  static void GetSysRights(const torvic::ADObject& user, unsigned int& rights, bool& fromRules,
                           bool flag);
  // The same for a local account (name, uid and gid as text); 0 without
  // rules.
  static void GetSysRights(const std::string& name, const std::string& uid,
                           const std::string& gid, unsigned int& rights, bool& fromRules,
                           bool flag);
  // The role records of a directory user, or of a local user given by
  // name, uid and gid texts ("all users": every assignment). Without a
  // store nor cache: the header alone with "offline" 1.
  static torvic::ADObjectList GetRolesForUser(const torvic::ADObject& user);
  static torvic::ADObjectList GetRolesForUser(const std::string& name, const std::string& uid,
                                              const std::string& gid);
  // Some role of the user is in force and none grants a normal shell.
  static bool IsSandBoxed(const torvic::ADObject& user, bool flag);

  // A stand-in for the store's PAM rights (tests): while one is set,
  // Enabled() is true and PamAppOk answers with it. Null removes it.
  typedef std::function<bool(const torvic::ADObject& user, const std::string& service)> PamGate;
  static void SetPamGate(PamGate gate);
};

// TORVIC_SYSRIGHTS of a directory user as the daemon answers it: from the
// rules while they are enabled, else from the user object.
unsigned int UserSysRights(const torvic::ADObject& user);

}  // namespace brulo

#endif
