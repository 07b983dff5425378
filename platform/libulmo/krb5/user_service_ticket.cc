// Saved service tickets of users: fetched by the machine while the domain
// is reachable, opened with the user's password while it is away.
#include <krb5/krb5.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "mirx/hex_codec.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

// A ticket of a few kilobytes at most (a PAC with many groups included).
const size_t kMaxTicket = 64 * 1024;

std::string Hex(const krb5_data& d) { return HexEncode(d.data, d.length); }

// False for text that is not an even number of hex digits.
bool Unhex(const std::string& text, std::string* out) {
  return text.size() / 2 <= kMaxTicket && HexDecode(text, out);
}

struct ContextFree {
  void operator()(krb5_context c) const { krb5_free_context(c); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer<krb5_context>::type, ContextFree>;

ContextPtr NewContext() {
  krb5_context raw = nullptr;
  krb5_error_code rc = krb5_init_context(&raw);
  if (rc != 0) ThrowKerberos(nullptr, rc, "krb5_init_context");
  return ContextPtr(raw);
}

// "<account>@<REALM>": the user as a Kerberos server of the joined realm.
std::string UserPrincipal(const ADObject& user, const std::string& realm) {
  std::string account = user.getString(AD_USERNAME, "");
  if (account.empty() || account.find_first_of("@/\\") != std::string::npos) {
    TORVIC_THROW(BadDataException, 0, "User object without a usable account name");
  }
  return account + "@" + realm;
}

// Frees a decoded ticket, its decrypted part (keys zeroed) included.
struct TicketFree {
  krb5_context ctx;
  void operator()(krb5_ticket* t) const { krb5_free_ticket(ctx, t); }
};
using TicketPtr = std::unique_ptr<krb5_ticket, TicketFree>;

// Opens the user's saved ticket with the key of `password`: 0, or the
// library's code (KRB5KRB_AP_ERR_BAD_INTEGRITY for a wrong password).
krb5_error_code OpenTicket(krb5_context ctx, const ADObject& user, const std::string& realm,
                           SecretView password) {
  std::string text = user.getString(TORVIC_USER_SERVICE_TICKET, "");
  std::string name = user.getString(AD_USERNAME, "");
  if (text.empty()) {
    TORVIC_THROW(NotFoundException, 0, "No user service ticket in cache for %s", name.c_str());
  }
  std::string der;
  if (!Unhex(text, &der)) {
    TORVIC_THROW(BadDataException, 0, "Saved service ticket of %s is not readable", name.c_str());
  }
  krb5_data in;
  in.magic = KV5M_DATA;
  in.length = static_cast<unsigned>(der.size());
  in.data = &der[0];
  krb5_ticket* raw = nullptr;
  krb5_error_code rc = krb5_decode_ticket(&in, &raw);
  if (rc != 0) {
    TORVIC_THROW(BadDataException, rc, "Saved service ticket of %s is not a ticket", name.c_str());
  }
  TicketPtr ticket(raw, TicketFree{ctx});

  // The ticket must be the user's own: another account's ticket would let
  // that account's password in.
  krb5_principal expected = nullptr;
  rc = krb5_parse_name(ctx, UserPrincipal(user, realm).c_str(), &expected);
  if (rc != 0) ThrowKerberos(ctx, rc, "parse principal name");
  bool same = krb5_principal_compare(ctx, expected, ticket->server);
  krb5_free_principal(ctx, expected);
  if (!same) {
    TORVIC_THROW(BadDataException, 0, "Saved service ticket of %s names another server",
                 name.c_str());
  }

  std::string saltText = user.getString(TORVIC_USER_SALT, "");
  krb5_data pw;
  pw.magic = KV5M_DATA;
  pw.length = static_cast<unsigned>(password.size());
  pw.data = const_cast<char*>(password.data());
  krb5_data salt;
  salt.magic = KV5M_DATA;
  salt.length = static_cast<unsigned>(saltText.size());
  salt.data = &saltText[0];
  krb5_keyblock key;
  memset(&key, 0, sizeof key);
  rc = krb5_c_string_to_key(ctx, ticket->enc_part.enctype, &pw, &salt, &key);
  if (rc != 0) return rc;
  // The integrity check of the decryption tells whether the key is right.
  const krb5_enc_data& sealed = ticket->enc_part;
  std::string plain(sealed.ciphertext.length, '\0');
  krb5_data out;
  out.magic = KV5M_DATA;
  out.length = sealed.ciphertext.length;
  out.data = &plain[0];
  rc = krb5_c_decrypt(ctx, &key, KRB5_KEYUSAGE_KDC_REP_TICKET, nullptr, &sealed, &out);
  krb5_free_keyblock_contents(ctx, &key);  // zeroes the key
  explicit_bzero(&plain[0], plain.size());  // the ticket's session key
  return rc;
}

}  // namespace

std::string ADAgent::getUserServiceTicket(const ADObject& user) {
  std::string server = UserPrincipal(user, config_.realm());
  std::shared_ptr<MachineTicket> machine = creds_->get();
  ContextPtr ctx = NewContext();
  KerberosCCache cc(ctx.get());
  krb5_error_code rc = krb5_cc_resolve(ctx.get(), machine->ccacheName().c_str(), &cc);
  if (rc != 0) ThrowKerberos(ctx.get(), rc, "resolve machine cache");
  cc.okToFree();
  KerberosCredentials in(ctx.get());
  rc = krb5_cc_get_principal(ctx.get(), cc, &in->client);
  if (rc != 0) ThrowKerberos(ctx.get(), rc, "read cache principal");
  rc = krb5_parse_name(ctx.get(), server.c_str(), &in->server);
  if (rc != 0) ThrowKerberos(ctx.get(), rc, "parse principal name");
  // Never from nor into the machine's cache: after a password change the
  // ticket must be encrypted in the new key.
  KerberosCredentialsAutoPtr out(ctx.get());
  rc = krb5_get_credentials(ctx.get(), KRB5_GC_NO_STORE, cc, &in, &out);
  if (rc != 0) ThrowKerberos(ctx.get(), rc, "get user service ticket");
  krb5_creds* got = out;
  if (got->ticket.length == 0 || got->ticket.length > kMaxTicket) {
    TORVIC_THROW(BadDataException, 0, "User service ticket of %s has %u bytes", server.c_str(),
                 got->ticket.length);
  }
  return Hex(got->ticket);
}

std::string ADAgent::getUserKDCSalt(const ADObject& user) {
  std::string name = UserPrincipal(user, config_.realm());
  ContextPtr ctx = NewContext();
  krb5_principal principal = nullptr;
  krb5_error_code rc = krb5_parse_name(ctx.get(), name.c_str(), &principal);
  if (rc != 0) ThrowKerberos(ctx.get(), rc, "parse principal name");
  krb5_enctype enctype = 0;
  krb5_data salt = {KV5M_DATA, 0, nullptr};
  krb5_data params = {KV5M_DATA, 0, nullptr};
  rc = krb5_get_etype_info(ctx.get(), principal, nullptr, &enctype, &salt, &params);
  krb5_free_principal(ctx.get(), principal);
  if (rc != 0) ThrowKerberos(ctx.get(), rc, "get user salt");
  std::string out(salt.data != nullptr ? salt.data : "", salt.length);
  krb5_free_data_contents(ctx.get(), &salt);
  krb5_free_data_contents(ctx.get(), &params);
  return out;
}

void ADAgent::validateUserServiceTicket(const std::string& name, SecretView password,
                                        const ADObject& user) {
  ContextPtr ctx = NewContext();
  krb5_error_code rc = OpenTicket(ctx.get(), user, config_.realm(), password);
  if (rc == KRB5KRB_AP_ERR_BAD_INTEGRITY) {
    TORVIC_THROW(BaseException, BE_INVALID_PASSWORD,
                 "%s password doesn't match saved service ticket", name.substr(0, 511).c_str());
  }
  if (rc != 0) ThrowKerberos(ctx.get(), rc, "open user service ticket");
}

bool ADAgent::dropStaleUserServiceTicket(ADObject& user, SecretView password) {
  if (user.getString(TORVIC_USER_SERVICE_TICKET, "").empty()) return false;
  auto drop = [&user] {
    user.erase(TORVIC_USER_SERVICE_TICKET);
    user.erase(TORVIC_USER_SALT);
    user.erase(TORVIC_USER_SERVICE_TICKET_USN);
  };
  ContextPtr ctx = NewContext();
  krb5_error_code rc;
  try {
    rc = OpenTicket(ctx.get(), user, config_.realm(), password);
  } catch (const TORVICException&) {
    drop();
    throw;
  }
  if (rc == 0) return false;
  drop();
  if (rc != KRB5KRB_AP_ERR_BAD_INTEGRITY) ThrowKerberos(ctx.get(), rc, "open user service ticket");
  TORVIC_LOG(getLogger("ulmo.agent"), Logger::DEBUG,
             "Saved service ticket of %s predates its password; dropped",
             user.getString(AD_USERNAME, "").c_str());
  return true;
}

void ADAgent::updateUserServiceTickets() {
  TorvicCache* cache = dcCache_;
  if (cache == nullptr || !isConnected()) return;
  LoggerPtr lg = getLogger("ulmo.agent");
  std::vector<ADObject> users = cache->select([](const ADObject& o) {
    return !o.getString(TORVIC_USER_SERVICE_TICKET, "").empty();
  });
  size_t refreshed = 0;
  for (const ADObject& user : users) {
    // Once the domain is gone every fetch would fail; the saved tickets stay.
    if (!isConnected() || isShuttingDown()) break;
    std::string name = user.getString(AD_USERNAME, "");
    std::string ticket, salt;
    try {
      ticket = getUserServiceTicket(user);
      salt = getUserKDCSalt(user);
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::WARN, "Unable to refresh user service ticket for '%s': %s",
                 name.c_str(), e.what());
      continue;
    }
    // Written into the copy stored now, so a failure count or a hash stored
    // meanwhile is kept; a ticket dropped meanwhile stays dropped.
    cache->modify(user.guid(), [&](ADObject& u) {
      if (u.getString(TORVIC_USER_SERVICE_TICKET, "").empty()) return false;
      u[TORVIC_USER_SERVICE_TICKET] = ticket;
      u[TORVIC_USER_SALT] = salt;
      if (u.attributeExists(AD_USN_CHANGED, false)) {
        u[TORVIC_USER_SERVICE_TICKET_USN] = u.getString(AD_USN_CHANGED, "");
      }
      ++refreshed;
      return true;
    });
  }
  TORVIC_LOG(lg, Logger::DEBUG, "User service tickets refreshed: %zu of %zu", refreshed,
             users.size());
}

}  // namespace torvic
