#include "daemons/idlinkd/requests/pam_krb5_requests.h"

#include <stdio.h>
#include <strings.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>

#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/ad_user.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_PAM); }

const char kNotAuthorized[] = "Client is not authorized for this operation";
const char kStoreProblem[] = "Problem storing credentials into credentials cache";
const char kDefaultRefuseList[] = "su,(systemd)";

std::string Shown(const std::string& name) { return Printable(name); }

[[noreturn]] void Fail(int code, const std::string& text) {
  throw BaseException(code, text.c_str(), __FILE__, __LINE__, "BaseException");
}

ADAgent& AgentOf(ADAgent* agent) {
  if (agent == nullptr) Fail(BE_NOT_JOINED, "No directory agent");
  return *agent;
}

// The same principal: AD compares names without case.
bool SamePrincipal(const std::string& a, const std::string& b) {
  return !a.empty() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::vector<RequestRow> PamKrb5RequestRows() {
  return {
      {706, doPAMCreateKrb5Creds},
      {719, doPAMRenewKrb5Creds},
      {720, doPAMStoreKrb5CredsInDefaultCCache},
      {723, doPAMUpdatePACGroups},
      {727, doPAMIsProgInBlacklistOfCreateKrb5Creds},
  };
}

void doPAMCreateKrb5Creds(RequestContext& c) {
  std::string user = c.request.readString();
  bool useDefaultName = c.request.readBool();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG, "Creating krb5 credentials cache for user '%s'",
             shown.c_str());
  if (!Props().getBool(PN::PAM_AUTH_CREATE_KRB5_CACHE, true)) {
    c.reply.writeBool(true);
    TORVIC_LOG(Log(), Logger::DEBUG,
               "ignore the request for creating krb5 credential cache based on "
               "pam.auth.create.krb5.cache setting");
    return;
  }
  try {
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    int uid = -1, gid = -1;
    context.getUidGid(&uid, &gid);
    if (!c.client.is(static_cast<uid_t>(uid)) && !c.client.isRoot()) {
      if (Props().getBool(PN::PAM_NONROOT_SETCRED_ALLOW, false)) {
        c.reply.writeBool(true);
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "Non-root Client is authorized based on "
                   "idlinkd.pam.nonroot.setcred.allow:true in ostrel.conf");
      } else {
        c.reply.writeBool(false);
        c.reply.writeString(kNotAuthorized);
      }
      return;
    }
    ADAgent& agent = AgentOf(c.agent);
    KerberosContextAutoPtr krb(CloneKerberosContext(agent.getKerberosContext()));
    KerberosCredentials creds(krb);
    if (!agent.getCredentialStore().get(static_cast<uid_t>(uid), krb, &creds)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "No kerberos credentials are available for user '%s'",
                 shown.c_str());
      c.reply.writeBool(true);
      return;
    }
    std::string ccname;
    if (useDefaultName) {
      ccname = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(krb, uid);
    }
    std::string principal = ADUser::getKerberosName(user, context.getUserPtr());
    agent.updateUserCCache(principal, &creds, static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                           ccname);
    c.reply.writeBool(true);
    c.reply.writeString(ccname);
  } catch (const KerberosException& e) {
    Krb5CredentialsCache::KRB5_CCACHE_TYPE type = Krb5CredentialsCache::GetUserCCType();
    if (e.rc() == KRB5_CC_IO && type == Krb5CredentialsCache::KRB5_CCACHE_FILE) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "Cannot create FILE based credentials cache for user '%s', please make sure "
                 "there is enough disk space in %s and user has write permission to the "
                 "directory. ",
                 shown.c_str(), Krb5CredentialsCache::FileCCacheDirectory().c_str());
      c.reply.writeBool(true);
    } else if (e.rc() == KRB5_CC_NOSUPP && type == Krb5CredentialsCache::KRB5_CCACHE_KCM) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "Cannot create in memory KCM credentials cache for user '%s', please make sure "
                 "kcm server is up and running.",
                 shown.c_str());
      c.reply.writeBool(true);
    } else {
      TORVIC_LOG(Log(), Logger::INFO,
                 "Problem storing credentials into credentials cache file for user '%s': %s",
                 shown.c_str(), e.what());
      c.reply.writeBool(false);
      c.reply.writeString(kStoreProblem);
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::INFO,
               "Problem storing credentials into credentials cache file for user '%s': %s",
               shown.c_str(), e.what());
    c.reply.writeBool(false);
    c.reply.writeString(kStoreProblem);
  }
}

void doPAMIsProgInBlacklistOfCreateKrb5Creds(RequestContext& c) {
  if (!c.client.isRoot()) {
    TORVIC_LOG(Log(), Logger::WARN, "doPAMIsProgInBlacklistOfCreateKrb5Creds: client is not root!");
    c.reply.writeBool(false);
    return;
  }
  std::string program = c.request.readString();
  // A key that is set, even to nothing, replaces the default list.
  const char* key = PN::CREATE_KRB5_CREDS_PROG_BLACKLIST;
  std::shared_ptr<const std::list<std::string>> list =
      Props().getValueList(key, Props().keyExists(key) ? "" : kDefaultRefuseList);
  bool listed = list != nullptr && std::find(list->begin(), list->end(), program) != list->end();
  TORVIC_LOG(Log(), Logger::DEBUG,
             "doPAMIsProgInBlacklistOfCreateKrb5Creds: program %s is in refuse list ?%s",
             Shown(program).c_str(), listed ? "true" : "false");
  c.reply.writeBool(listed);
}

void doPAMRenewKrb5Creds(RequestContext& c) {
  std::string user = c.request.readString();
  std::string ccname = c.request.readString();
  int32_t option = c.request.readInt32();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Renewing krb5 credentials cache %s for user %s, credRenewalOpt = %d",
             Shown(ccname).c_str(), shown.c_str(), option);
  TorvicContext context;
  context.getUser(user, COPS_DEFAULTS);
  int uid = -1, gid = -1;
  context.getUidGid(&uid, &gid);
  if (!c.client.is(static_cast<uid_t>(uid)) && !c.client.isRoot()) {
    c.reply.writeBool(false);
    return;
  }
  try {
    ADObject object = context.getUserPtr();
    // The cache is renewed by name; the renewal itself checks again that the
    // file it reads and replaces is the user's.
    LoginService::checkCredsOwnership(&ccname, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
    KerberosContextAutoPtr krb(CloneKerberosContext(AgentOf(c.agent).getKerberosContext()));
    renewKrb5CredentialsByCCName(krb, object, ccname, option);
    c.reply.writeBool(true);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Kerberos ccache renewal/reissue failed with error %d "
               "(reason=%s)", e.rc(), e.what());
    c.reply.writeBool(false);
  }
}

void doPAMStoreKrb5CredsInDefaultCCache(RequestContext& c) {
  std::string user = c.request.readString();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG, "Store krb5 creds to credential store for user '%s'",
             shown.c_str());
  std::string ccname;
  try {
    TorvicContext context;
    if (!context.getUser(user, COPS_DEFAULTS) || !context.isTorvicUser()) {
      Fail(0, "'" + shown + "' is not an AD user");
    }
    int uid = -1, gid = -1;
    context.getUidGid(&uid, &gid);
    bool root = c.client.isRoot();
    bool service = false;
    if (!c.client.is(static_cast<uid_t>(uid)) && !root) {
      service = c.client.isSmartcardLoginService();
      if (!service) {
        Fail(BE_PERMISSION, "Client process does not have permission to update credential "
                            "store for user " + shown + ".");
      }
    }
    ADAgent& agent = AgentOf(c.agent);
    KerberosContextAutoPtr krb(CloneKerberosContext(agent.getKerberosContext()));
    ccname = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(krb, uid);
    if (!root && !service) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Checking if uid:%d own the credential cache %s", uid,
                 ccname.c_str());
      LoginService::checkCredsOwnership(&ccname, static_cast<uid_t>(uid),
                                        static_cast<gid_t>(gid));
    }
    KerberosCredentials tgt(krb);
    if (!validTgt(krb, ccname, &tgt)) {
      throw KerberosException(-1, (ccname + " does not contain a valid TGT").c_str(), __FILE__,
                              __LINE__, "KerberosException");
    }
    // Whoever can write the cache's name chooses its ticket: only the
    // user's own goes into the user's store.
    std::string client = ClientName(krb, &tgt);
    std::string principal = ADUser::getKerberosName(user, context.getUserPtr());
    if (!SamePrincipal(client, principal)) {
      throw KerberosException(-1, (ccname + " holds a TGT of another principal").c_str(),
                              __FILE__, __LINE__, "KerberosException");
    }
    agent.getCredentialStore().store(static_cast<uid_t>(uid), krb, &tgt);
    c.reply.writeBool(true);
    c.reply.writeString(ccname);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::INFO, "Problem storing credential into credential store (reason:%s)",
               e.what());
    c.reply.writeBool(false);
    c.reply.writeString(e.what());
  }
}

void doPAMUpdatePACGroups(RequestContext& c) {
  std::string name = c.request.readString();
  size_t slash = name.find('/');
  if (slash == std::string::npos) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMUpdatePACGroups: Invalid credPath:%s",
               Shown(name).c_str());
    return;
  }
  // The type prefix goes: the path is resolved with the default cache type.
  const std::string path = name.substr(slash);
  std::string user = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "doPAMUpdatePACGroups credPath:%s userName:%s",
             Shown(path).c_str(), Shown(user).c_str());
  try {
    if (!c.client.isRoot() && !c.client.isSmartcardLoginService()) {
      Fail(BE_PERMISSION, "Root privilege is required to call PAMUpdatePACGroups");
    }
    ADAgent& agent = AgentOf(c.agent);
    KerberosContextAutoPtr krb(CloneKerberosContext(agent.getKerberosContext()));
    KerberosCredentials cred(krb);
    if (!FirstCredential(krb, path, cred)) return;
    TORVIC_LOG(Log(), Logger::DEBUG, "We get the cred");
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    ADObject object = context.getUserPtr();
    if (object.isNull()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "User %s not found. Skip parsing PAC.", Shown(user).c_str());
      return;
    }
    std::string principal = ADUser::getKerberosName(user, object);
    TORVIC_LOG(Log(), Logger::DEBUG, "unix name: %s Kerberos name: %s", Shown(user).c_str(),
               principal.c_str());
    KerberosTicket ticket(krb);
    TORVIC_LOG(Log(), Logger::DEBUG, "Setting default TGS etypes to kerberos context ....");
    SetDefaultTgsEnctypes(krb);
    agent.verifyCredentials(krb, &cred, principal, ticket);
    TORVIC_LOG(Log(), Logger::DEBUG, "Credentials passed spoofing test.");
    if (static_cast<krb5_ticket*>(ticket) != nullptr) {
      ADUser::PACUpdateOptions options;
      options.replaceGroups = true;
      options.mode = 2;
      options.time = static_cast<int32_t>(cred->times.endtime);
      agent.parsePACInfo(object, ticket, options, COPS_DEFAULTS);
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Unable to verify user's credentials: %s rc: %d", e.what(),
               e.rc());
  }
}

}  // namespace torvic
