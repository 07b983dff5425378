#include "daemons/idlinkd/computer_writer.h"

#include <gssapi/gssapi_krb5.h>
#include <ldap.h>
#include <sasl/sasl.h>
#include <string.h>

#include <memory>

#include "platform/libulmo/machine_credentials.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

int NoPrompts(LDAP*, unsigned, void*, void* in) {
  for (sasl_interact_t* it = static_cast<sasl_interact_t*>(in); it->id != SASL_CB_LIST_END; ++it) {
    it->result = it->defresult != nullptr ? it->defresult : "";
    it->len = static_cast<unsigned>(strlen(static_cast<const char*>(it->result)));
  }
  return LDAP_SUCCESS;
}

[[noreturn]] void Fail(LDAP* ld, int rc, const std::string& what) {
  char* diag = nullptr;
  if (ld != nullptr) ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag);
  std::string text = what + ": " + ldap_err2string(rc) +
                     (diag != nullptr && *diag != '\0' ? std::string(" (") + diag + ")" : "");
  if (diag != nullptr) ldap_memfree(diag);
  throw LDAPException(rc, text.c_str(), __FILE__, __LINE__, "LDAPException");
}

struct LdapHandle {
  LDAP* ld = nullptr;
  ~LdapHandle() {
    if (ld != nullptr) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

}  // namespace

void WriteComputerAttributes(const std::string& server, const std::string& keytab,
                             const std::string& principal, const std::string& dn,
                             const ADObject& object, const std::vector<std::string>& attributes) {
  if (server.empty()) Fail(nullptr, LDAP_SERVER_DOWN, "No domain controller");
  MachineCredentials creds(keytab, principal);
  std::shared_ptr<MachineTicket> ticket = creds.get();
  LdapHandle h;
  std::string uri = "ldap://" + server;
  int rc = ldap_initialize(&h.ld, uri.c_str());
  if (rc != LDAP_SUCCESS) Fail(nullptr, rc, "Cannot use domain controller " + server);
  int version = LDAP_VERSION3;
  struct timeval tv = {30, 0};
  ldap_set_option(h.ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(h.ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(h.ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(h.ld, LDAP_OPT_TIMEOUT, &tv);
  ldap_set_option(h.ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  // This thread's bind uses the machine's cache; the process's stays as it is.
  const char* previous = nullptr;
  OM_uint32 minor = 0;
  if (GSS_ERROR(gss_krb5_ccache_name(&minor, ticket->ccacheName().c_str(), &previous)))
    Fail(h.ld, LDAP_LOCAL_ERROR, "Cannot hand machine credentials to LDAP");
  std::string restore = previous != nullptr ? previous : "";
  rc = ldap_sasl_interactive_bind_s(h.ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                    NoPrompts, nullptr);
  gss_krb5_ccache_name(&minor, restore.empty() ? nullptr : restore.c_str(), nullptr);
  if (rc != LDAP_SUCCESS) Fail(h.ld, rc, "SASL GSSAPI bind to " + server + " failed");

  // One replace per attribute, its values held until the call returns.
  std::vector<std::vector<std::string>> values;
  std::vector<std::vector<char*>> pointers;
  std::vector<LDAPMod> mods(attributes.size());
  std::vector<LDAPMod*> list;
  values.reserve(attributes.size());
  pointers.reserve(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) {
    ADObject copy = object;
    const ADAttribute& attr = copy[attributes[i]];
    values.emplace_back(attr.begin(), attr.end());
    pointers.emplace_back();
    for (std::string& v : values.back()) pointers.back().push_back(&v[0]);
    pointers.back().push_back(nullptr);
    mods[i].mod_op = LDAP_MOD_REPLACE;
    mods[i].mod_type = const_cast<char*>(attributes[i].c_str());
    mods[i].mod_values = pointers.back().data();
    list.push_back(&mods[i]);
  }
  list.push_back(nullptr);
  rc = ldap_modify_ext_s(h.ld, dn.c_str(), list.data(), nullptr, nullptr);
  if (rc != LDAP_SUCCESS) Fail(h.ld, rc, "Update of " + dn + " refused");
}

}  // namespace torvic
