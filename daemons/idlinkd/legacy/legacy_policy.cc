// The legacy authorization and policy requests: a user's roles (44, 45),
// sandboxing (46), whether rules are enabled (47), group membership (10)
// and an immediate group policy update (17).
#include <krb5/krb5.h>

#include <string>
#include <vector>

#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "daemons/idlinkd/legacy/ipc_client1.h"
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
#include "ulmo/daemon_paths.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT1); }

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

bool IPCClient1::isSelfClient(const ADObject& user) const {
  return isAuthenticated() && !user.isNull() &&
         user.getString(TORVIC_UID, "") == std::to_string(peer_.uid);
}

void IPCClient1::doBruloGetRoles(const IPCRequest& request, IPCReply& reply) {
  try {
    std::string name = const_cast<IPCRequest&>(request).getString();
    ADObject user = FindUser(name);
    if (user.isNull() || user.isNegative()) {
      setResults(reply, kNoSuchUser);
      return;
    }
    if (!isSuperUser() && !isSelfClient(user)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "doBruloGetRoles denied: client unknown or lacks privilege");
      setNoPrivilege(reply);
      return;
    }
    ADObjectList roles = brulo::BruloReader::GetRolesForUser(user);
    setOpSuccess(reply);
    reply += roles;
  } catch (const std::exception&) {
    setOpFailure(reply, QHN_ERR_NONE, 0, "error during brulo request");
  }
}

void IPCClient1::doBruloGetRolesLocal(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  try {
    std::string name = in.getString();
    std::string uid, gid;
    bool allowed = isSuperUser();
    if (name != kAllUsers) {
      uid = in.getString();
      gid = in.getString();
      // The text itself, as the client sent it: "0100" is not uid 100.
      allowed = allowed || (isAuthenticated() && uidtoa(peer_.uid) == uid);
    }
    if (!allowed) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "doBruloGetRolesLocal denied: client unknown or lacks privilege");
      setNoPrivilege(reply);
      return;
    }
    ADObjectList roles = brulo::BruloReader::GetRolesForUser(name, uid, gid);
    setOpSuccess(reply);
    reply += roles;
  } catch (const std::exception&) {
    setOpFailure(reply, QHN_ERR_NONE, 0, "error during brulo request");
  }
}

void IPCClient1::doBruloSandbox(const IPCRequest& request, IPCReply& reply) {
  ADObject user = FindUser(const_cast<IPCRequest&>(request).getString());
  if (user.isNull() || user.isNegative()) {
    setOpFailure(reply, QHN_ERR_NONE, 0, "could not find user");
    return;
  }
  bool sandboxed = brulo::BruloReader::IsSandBoxed(user, false);
  setOpSuccess(reply);
  reply += sandboxed ? 1 : 0;
}

void IPCClient1::doBruloCheckEnabled(const IPCRequest&, IPCReply& reply) {
  bool enabled = brulo::BruloReader::Enabled();
  setOpSuccess(reply);
  reply += enabled ? 1 : 0;
}

void IPCClient1::doValidateUserGroup(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  std::string user = in.getString();
  std::vector<std::string> groups = in.getStringVector();
  in.getInt();  // kept by clients, unused
  GroupNameType form = IntToGroupNameType(in.getInt());
  bool member = ADUser::validateUserGroup(user, groups, form, COPS_DEFAULTS);
  setResults(reply, member ? VALIDATION_SUCCESS : kNotAMember);
}

void IPCClient1::doUpdatePolicy(const IPCRequest& request, IPCReply& reply) {
  if (Props().getBool(PN::GP_ALL_DISABLED, false)) {
    setOpSuccess(reply, "Group Policy disabled on this machine.");
    return;
  }
  IPCRequest& in = const_cast<IPCRequest&>(request);
  PolicyType kind = IntToPolicyType(in.getInt());
  // The machine's policy is root's to update, a user's also the user's own.
  if (kind == POLICY_MACHINE && !isSuperUser()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doUpdatePolicy denied: client unknown or lacks privilege");
    setNoPrivilege(reply);
    return;
  }
  try {
    if (kind == POLICY_USER) {
      if (Props().getBool(PN::GP_USER_DISABLED, true)) {
        setOpSuccess(reply, "User Policy disabled on this machine.");
        return;
      }
      std::string name = in.getString();
      if (!isSuperUser() && !(isAuthenticated() && isSelfClient(FindUser(name)))) {
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "doUpdatePolicy denied: client unknown or lacks privilege");
        setNoPrivilege(reply);
        return;
      }
      TORVIC_LOG(Log(), Logger::DEBUG, "updating group policy for %s", name.c_str());
      GroupPolicyProcessor::GetGPP()->updateUserPolicyByUnixName(name, GP::FORCE);
    } else {
      if (Props().getBool(PN::GP_MACHINE_DISABLED, false)) {
        setOpSuccess(reply, "Machine Policy disabled on this machine.");
        return;
      }
      agent().expireTicket();
      agent().refreshBindings();
      TORVIC_LOG(Log(), Logger::DEBUG, "updating machine group policy");
      GroupPolicyProcessor::GetGPP()->updateMachinePolicy(GP::FORCE);
    }
    setOpSuccess(reply, "Success");
  } catch (const AlreadyException& e) {
    setOpSuccess(reply, e.what());
  } catch (const UserNotFoundException&) {
    setOpSuccess(reply, "Current User not found in Active Directory");
  } catch (const GPException& e) {
    setExtendedError(reply, kPolicyErrors, e.rc(), e.what());
  } catch (const SMBException& e) {
    setExtendedError(reply, kSmbErrors, 12, e.what());
  } catch (const KerberosException& e) {
    switch (e.rc()) {
      case KRB5KRB_AP_ERR_SKEW:
        setExtendedError(reply, kKerberosErrors, 8,
                         "The clock skew is too great between this machine and the Domain "
                         "Controller");
        break;
      case KRB5_CC_NOTFOUND:
        setExtendedError(reply, kKerberosErrors, 6,
                         "Kerberos credentials not found for current user.");
        break;
      case KRB5KRB_AP_ERR_TKT_EXPIRED:
        setExtendedError(reply, kKerberosErrors, 7, "User Kerberos credentials have expired.");
        break;
      default:
        setExtendedError(reply, kKerberosErrors, 12,
                         std::string("Unknown Kerberos error: ") + e.what());
    }
  } catch (const TORVICException& e) {
    setExtendedError(reply, kPolicyErrors, 12, e.what());
  }
}

}  // namespace torvic
