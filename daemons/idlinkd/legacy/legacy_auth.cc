// The legacy authentication requests: the auth request that makes the
// connection's peer known, plain-text and Kerberos validation, and the
// superuser's renewal of a user's credentials.
#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/password_validator.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

void LegacyAuthProcRequest(LegacyRequest& r) {
  if (!r.peer.known) {
    throw BaseException(BE_PROCESS_AUTHENTICATION, "No valid process credential information.",
                        __FILE__, __LINE__, "BaseException");
  }
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Client authenticated as UID %u, GID %u",
             static_cast<unsigned>(r.peer.uid), static_cast<unsigned>(r.peer.gid));
  r.state.authenticated = true;
  SetOpSuccess(r);
}

void LegacyValidatePlain(LegacyRequest& r) {
  std::string name = r.in.getString();
  Shredder password(r.in.getString());
  bool createCache = r.in.getInt() != 0;
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "IPCClient1::doValidatePlain=%s createKrb5Cache=%d",
             name.c_str(), createCache ? 1 : 0);
  try {
    KerberosContextAutoPtr krb(CloneKerberosContext(r.agent().getKerberosContext()));
    KerberosCredentials creds(krb);
    r.conn.passwords().validatePlainTextUser(name, password, &creds, createCache, 0);
    // The cache is made from the credentials of an online check.
    if (createCache && creds->client != nullptr) r.conn.logins().createCredCache(name, creds);
    SetResults(r, VALIDATION_SUCCESS);
  } catch (const TORVICException& e) {
    SetErrorReply(r, e, "Validate plain text user", name);
  }
}

void LegacyValidateKerberos(LegacyRequest& r) {
  try {
    std::string ticket = r.in.getString();
    std::string service = r.in.getString();
    krb5_data data{0, static_cast<unsigned int>(ticket.size()), &ticket[0]};
    krb5_data unused{0, 0, nullptr};
    ADObject user = r.agent().getKerberosUser(data, service, &unused);
    SetOpSuccess(r);
    if (!r.isSuperUser()) ADObjectHelper::GetObjectHelper()->censor(user);
    r.out += user;
  } catch (const TORVICException& e) {
    SetOpFailure(r, e, std::string(), std::string());
  }
}

void LegacyRenewUserCredentials(LegacyRequest& r) {
  std::string name = r.in.getString();
  std::string server = r.agent().getServer();
  KerberosContextAutoPtr krb(CloneKerberosContext(r.agent().getKerberosContext()));
  // The user's credentials are those of the user's default cache.
  ADObject user =
      UserObjectHelper::GetObjectHelper()->findUserByUnixName(name, COPS_DEFAULTS, true);
  if (user.isInvalidNSSEntry()) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "User '%s' not found", name.c_str());
  }
  std::string ccname = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(
      krb, static_cast<uid_t>(user.getInt(TORVIC_UID, 0)));
  int result = renewKrb5Credentials(r.agent().getDCCache(), server, krb, ccname);
  SetOpSuccess(r);
  r.out += result;
}

}  // namespace torvic
