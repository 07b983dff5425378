// The legacy authorization and policy requests: a user's roles (44, 45),
// sandboxing (46), whether rules are enabled (47), group membership (10)
// and an immediate group policy update (17).
#include <krb5/krb5.h>

#include <string>
#include <vector>

#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "platform/libmirx/brulo_reader.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/ad_user.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"

namespace torvic {

namespace {

const char kAllUsers[] = "all users";
constexpr ValidationResult kNoSuchUser = static_cast<ValidationResult>(1);
constexpr ValidationResult kNotAMember = static_cast<ValidationResult>(45);
constexpr qhnErrSystem kKerberosErrors = static_cast<qhnErrSystem>(1);
constexpr qhnErrSystem kSmbErrors = static_cast<qhnErrSystem>(3);
constexpr qhnErrSystem kPolicyErrors = static_cast<qhnErrSystem>(8);

ADObject FindUser(const std::string& name) {
  return UserObjectHelper::GetObjectHelper()->findUserByName(name, COPS_DEFAULTS, false, true);
}

}  // namespace

void LegacyBruloGetRoles(LegacyRequest& r) {
  try {
    std::string name = r.in.getString();
    ADObject user = FindUser(name);
    if (user.isNull() || user.isNegative()) {
      SetResults(r, kNoSuchUser);
      return;
    }
    if (!r.isSuperUser() && !r.isSelfClient(user)) {
      TORVIC_LOG(LegacyLog(), Logger::DEBUG,
                 "doBruloGetRoles denied: client unknown or lacks privilege");
      SetNoPrivilege(r);
      return;
    }
    ADObjectList roles = brulo::BruloReader::GetRolesForUser(user);
    SetOpSuccess(r);
    r.out += roles;
  } catch (const std::exception&) {
    SetOpFailure(r, QHN_ERR_NONE, 0, "error during brulo request");
  }
}

void LegacyBruloGetRolesLocal(LegacyRequest& r) {
  try {
    std::string name = r.in.getString();
    std::string uid, gid;
    bool allowed = r.isSuperUser();
    if (name != kAllUsers) {
      uid = r.in.getString();
      gid = r.in.getString();
      // The text itself, as the client sent it: "0100" is not uid 100.
      allowed = allowed || (r.isAuthenticated() && uidtoa(r.peer.uid) == uid);
    }
    if (!allowed) {
      TORVIC_LOG(LegacyLog(), Logger::DEBUG,
                 "doBruloGetRolesLocal denied: client unknown or lacks privilege");
      SetNoPrivilege(r);
      return;
    }
    ADObjectList roles = brulo::BruloReader::GetRolesForUser(name, uid, gid);
    SetOpSuccess(r);
    r.out += roles;
  } catch (const std::exception&) {
    SetOpFailure(r, QHN_ERR_NONE, 0, "error during brulo request");
  }
}

void LegacyBruloSandbox(LegacyRequest& r) {
  ADObject user = FindUser(r.in.getString());
  if (user.isNull() || user.isNegative()) {
    SetOpFailure(r, QHN_ERR_NONE, 0, "could not find user");
    return;
  }
  bool sandboxed = brulo::BruloReader::IsSandBoxed(user, false);
  SetOpSuccess(r);
  r.out += sandboxed ? 1 : 0;
}

void LegacyBruloCheckEnabled(LegacyRequest& r) {
  bool enabled = brulo::BruloReader::Enabled();
  SetOpSuccess(r);
  r.out += enabled ? 1 : 0;
}

void LegacyValidateUserGroup(LegacyRequest& r) {
  std::string user = r.in.getString();
  std::vector<std::string> groups = r.in.getStringVector();
  r.in.getInt();  // kept by clients, unused
  GroupNameType form = IntToGroupNameType(r.in.getInt());
  bool member = ADUser::validateUserGroup(user, groups, form, COPS_DEFAULTS);
  SetResults(r, member ? VALIDATION_SUCCESS : kNotAMember);
}

void LegacyUpdatePolicy(LegacyRequest& r) {
  if (Props().getBool(PN::GP_ALL_DISABLED, false)) {
    SetOpSuccess(r, "Group Policy disabled on this machine.");
    return;
  }
  PolicyType kind = IntToPolicyType(r.in.getInt());
  // The machine's policy is root's to update, a user's also the user's own.
  if (kind == POLICY_MACHINE && !r.isSuperUser()) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG,
               "doUpdatePolicy denied: client unknown or lacks privilege");
    SetNoPrivilege(r);
    return;
  }
  try {
    if (kind == POLICY_USER) {
      if (Props().getBool(PN::GP_USER_DISABLED, true)) {
        SetOpSuccess(r, "User Policy disabled on this machine.");
        return;
      }
      std::string name = r.in.getString();
      if (!r.isSuperUser() && !(r.isAuthenticated() && r.isSelfClient(FindUser(name)))) {
        TORVIC_LOG(LegacyLog(), Logger::DEBUG,
                   "doUpdatePolicy denied: client unknown or lacks privilege");
        SetNoPrivilege(r);
        return;
      }
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "updating group policy for %s", name.c_str());
      GroupPolicyProcessor::GetGPP()->updateUserPolicyByUnixName(name, GP::FORCE);
    } else {
      if (Props().getBool(PN::GP_MACHINE_DISABLED, false)) {
        SetOpSuccess(r, "Machine Policy disabled on this machine.");
        return;
      }
      r.agent().expireTicket();
      r.agent().refreshBindings();
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "updating machine group policy");
      GroupPolicyProcessor::GetGPP()->updateMachinePolicy(GP::FORCE);
    }
    SetOpSuccess(r, "Success");
  } catch (const AlreadyException& e) {
    SetOpSuccess(r, e.what());
  } catch (const UserNotFoundException&) {
    SetOpSuccess(r, "Current User not found in Active Directory");
  } catch (const GPException& e) {
    SetExtendedError(r, kPolicyErrors, e.rc(), e.what());
  } catch (const SMBException& e) {
    SetExtendedError(r, kSmbErrors, 12, e.what());
  } catch (const KerberosException& e) {
    switch (e.rc()) {
      case KRB5KRB_AP_ERR_SKEW:
        SetExtendedError(r, kKerberosErrors, 8,
                         "The clock skew is too great between this machine and the Domain "
                         "Controller");
        break;
      case KRB5_CC_NOTFOUND:
        SetExtendedError(r, kKerberosErrors, 6,
                         "Kerberos credentials not found for current user.");
        break;
      case KRB5KRB_AP_ERR_TKT_EXPIRED:
        SetExtendedError(r, kKerberosErrors, 7, "User Kerberos credentials have expired.");
        break;
      default:
        SetExtendedError(r, kKerberosErrors, 12,
                         std::string("Unknown Kerberos error: ") + e.what());
    }
  } catch (const TORVICException& e) {
    SetExtendedError(r, kPolicyErrors, 12, e.what());
  }
}

}  // namespace torvic
