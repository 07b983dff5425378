// The spoofing test of a user's TGT and the groups of its PAC (from a
// verified ticket or as a client hands it over).
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/pac_info.h"
#include "platform/libulmo/krb5/ticket_pac.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

const char kLogger[] = "ulmo.agent.pac";

[[noreturn]] void Refuse(krb5_error_code code, const std::string& text) {
  throw KerberosException(code, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

struct KeytabClose {
  krb5_context ctx;
  void operator()(krb5_keytab kt) const { krb5_kt_close(ctx, kt); }
};

bool IsGroup(ADObject& object) {
  for (const std::string& c : object[AD_OBJECT_CLASS]) {
    if (strcasecmp(c.c_str(), "group") == 0) return true;
  }
  return false;
}

}  // namespace

void ADAgent::verifyCredentials(krb5_context ctx, krb5_creds* tgt, const std::string& principal,
                                KerberosTicket& ticket) {
  std::string client = ClientName(ctx, tgt);
  if (client.empty() || strcasecmp(client.c_str(), principal.c_str()) != 0) {
    Refuse(KRB5KRB_AP_ERR_BADMATCH, "the credential is " + client + "'s, not " + principal + "'s");
  }
  // The TGT in a cache of this request's own, for the ticket request.
  KerberosCCache mem(ctx);
  CheckKerberos(ctx, krb5_cc_new_unique(ctx, "MEMORY", nullptr, &mem), "make a memory cache");
  mem.okToDestroy();
  CheckKerberos(ctx, krb5_cc_initialize(ctx, mem, tgt->client), "initialise a memory cache");
  CheckKerberos(ctx, krb5_cc_store_cred(ctx, mem, tgt), "store the credential");
  KerberosCredentials service(ctx);
  GetServiceTicket(ctx, mem, config_.principal(), &service);
  CheckKerberos(ctx, krb5_decode_ticket(&service->ticket, &ticket), "decode the service ticket");
  ticket.okToFree();
  std::string name = config_.keytab.empty() ? std::string()
                     : config_.keytab.find(':') == std::string::npos ? "FILE:" + config_.keytab
                                                                     : config_.keytab;
  krb5_keytab raw = nullptr;
  CheckKerberos(ctx,
                name.empty() ? krb5_kt_default(ctx, &raw) : krb5_kt_resolve(ctx, name.c_str(), &raw),
                "resolve the host keytab");
  std::unique_ptr<std::remove_pointer<krb5_keytab>::type, KeytabClose> kt(raw, KeytabClose{ctx});
  krb5_ticket* t = ticket;
  CheckKerberos(ctx, krb5_server_decrypt_ticket_keytab(ctx, kt.get(), t),
                "decrypt the service ticket with the host keytab");
  if (!krb5_principal_compare(ctx, t->enc_part2->client, tgt->client)) {
    Refuse(KRB5KRB_AP_ERR_BADMATCH, "the service ticket names another client");
  }
  VerifyTicketPac(ctx, kt.get(), t);
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Credentials of %s verified with the host key",
             client.c_str());
}

void ADAgent::parsePACInfo(ADObject& user, krb5_ticket* ticket,
                           const ADUser::PACUpdateOptions& options, const CacheOps& ops) {
  KerberosContext krb;
  PacPtr pac = TicketPac(krb.get(), ticket);
  krb5_data logon;
  CheckKerberos(krb.get(),
                krb5_pac_get_buffer(krb.get(), pac.get(), KRB5_PAC_LOGON_INFO, &logon),
                "read the PAC's logon information");
  PacInfo info;
  try {
    ParsePacLogonInfo(std::string(logon.data, logon.length), &info);
  } catch (...) {
    krb5_free_data_contents(krb.get(), &logon);
    throw;
  }
  krb5_free_data_contents(krb.get(), &logon);
  validatePACAndUpdateUser(user, info, options, ops);
}

bool ADAgent::validatePACAndUpdateUser(ADObject& user, const PacInfo& info,
                                       const ADUser::PACUpdateOptions& options,
                                       const CacheOps& ops) {
  // The groups of another account's PAC (or of one that named none) must
  // not become this user's.
  if (user.isNull() || info.userSid.empty() || SID(info.userSid) != user.sid()) {
    TORVIC_THROW(BaseException, BE_PAC_INVALID, "The PAC does not name the user %s",
                 user.isNull() ? "(null)" : user.dn().c_str());
  }
  ADAttribute groups(TORVIC_GROUPS);
  for (const std::string& sid : info.groupSids) {
    ADObject group = find(SID(sid), GroupObjectHelper::getAttributes(), ops);
    if (group.isNull() || group.isNegative() || !IsGroup(group)) continue;
    groups.addVal(group.dn(), true);
  }
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "PAC of %s: %zu group SIDs, %zu cached groups",
             user.dn().c_str(), info.groupSids.size(), groups.getValues().size());
  if (!options.replaceGroups) return false;
  ADObject copy = ADObject::fromSerialized(user.serialize());
  copy[TORVIC_GROUPS].copy(groups);
  copy[TORVIC_MEMBERSHIP_ACQUIRED] = static_cast<long long>(zolt::Now());
  copy[TORVIC_PAC_GROUPS_UNTIL] = static_cast<long long>(options.time);
  UserObjectHelper::GetObjectHelper()->refreshUnixGroups(copy, nullptr, ops.write());
  user = copy;
  return true;
}

}  // namespace torvic
