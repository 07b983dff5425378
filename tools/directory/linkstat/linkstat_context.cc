#include "tools/directory/linkstat/linkstat_context.h"

#include <krb5/krb5.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <exception>
#include <string>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/network_state.h"
#include "platform/libulmo/zone/oldest_zone_name.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "tools/directory/linkstat/linkstat_settings.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

const char UNAVAILABLE[] = "<unavailable>";
const char INDENT0[] = "";
const char INDENT1[] = "  ";
const char INDENT2[] = "    ";
const char INDENT3[] = "      ";
const char INDENT4[] = "        ";

namespace {

// The persisted value of a setting; throws when it has none (a setting
// emptied by a leave has none either).
std::string Persisted(const std::string& name) {
  std::string v = torvic::loadSetting(name, false);
  if (v.empty()) {
    throw torvic::NotFoundException(0, ("no value of setting " + name).c_str(), "cli_info", __LINE__,
                                    "torvic::NotFoundException");
  }
  return v;
}

std::string Upper(const std::string& s) { return zolt::upper(s); }

void Flush(std::ostream* out) {
  if (out != nullptr) out->flush();
}

[[noreturn]] void ThrowKerberos(krb5_error_code rc, const char* what) {
  char buf[512];
  snprintf(buf, sizeof buf, "%s:%s", what, rc != 0 ? KrbText(rc).c_str() : "");
  throw KerberosException(rc, buf, "cli_info", __LINE__, "KerberosException");
}

}  // namespace

std::string GetKeytabFileName() {
  return torvic::Props().getProperty(torvic::PN::KRB5_KEYTAB_NAME, torvic::HOST_KEYTAB_PATH);
}

std::string GetKConfFileName() {
  return torvic::Props().getProperty(torvic::PN::KRB5_CONFFILE_NAME, torvic::KRB5_CONF_PATH);
}

LinkstatContext::LinkstatContext(Identifier* id, const char* given) : identifier(id) {
  domainGiven = given != nullptr;
  joinedDomain = SafeLoadSetting(*this, torvic::SETTING_DOMAIN_NAME, UNAVAILABLE, nullptr, nullptr, false);
  domain = given != nullptr ? given : joinedDomain;
  isJoined = zolt::joined();
  if (isJoined) {
    hostName = SafeLoadSetting(*this, torvic::SETTING_HOST_NAME, UNAVAILABLE, nullptr, nullptr, false);
    preW2KName = torvic::GetSetting(torvic::SETTING_PREW2K_HOST_NAME, "");
    if (preW2KName.empty()) {
      preW2KName = hostName == UNAVAILABLE ? std::string() : hostName.substr(0, hostName.find('.'));
    }
  }
}

LinkstatContext::~LinkstatContext() {
  binding.reset();
  gcBinding.reset();
  credCache.reset();
  machineTicket_.reset();
  krbContext.reset();
}

void LinkstatContext::allocContext() {
  if (!krbContext) krbContext.reset(new KerberosContext());
}

std::shared_ptr<ADBinding> LinkstatContext::getAuthenticatedBinding(const char* server, std::ostream* verbose) {
  if (binding || bindFailed) return binding;
  try {
    allocContext();
    krb5_set_default_realm(krbContext->get(), Upper(domain).c_str());
    credCache.reset(new KerberosCCache(krbContext->get()));
    binding = GetAuthenticatedBinding(server, verbose);
    credCache->okToFree();
  } catch (const KerberosException& e) {
    bindFailed = true;
    if (e.rc() == KRB5_CONFIG_BADFORMAT) {
      errorMessage = "Kerberos format error reading " + GetKConfFileName() + "\nRename or remove this file and try again";
      errorCode = 157;
    } else {
      errorMessage = "Kerberos error: rc=" + std::to_string(e.rc()) + " " + e.what();
      errorCode = 6;
    }
  }
  return binding;
}

std::shared_ptr<ADBinding> LinkstatContext::GetAuthenticatedBinding(const char* server, std::ostream* verbose) {
  if (domain == UNAVAILABLE) return nullptr;
  // MIT Kerberos has no locator hook: the KDC comes from the Kerberos
  // configuration and DNS, which name the same controllers.
  bool machine = false;
  std::string user = identifier != nullptr && identifier->userName != nullptr ? identifier->userName : "";
  std::shared_ptr<ADBinding> made;
  try {
    std::string controller;
    if (server != nullptr) {
      controller = server;
    } else if (!domainGiven) {
      torvic::NetworkState ns;
      HostPortList dcs = ns.getDCsForDomain(joinedDomain, 0, 1, false);
      if (!dcs.empty()) controller = dcs.front().getHostname();
    }
    site = locateSubnetSite(domain, site, controller, verbose);
    if (identifier != nullptr && !identifier->credCacheName.empty() && identifier->userName == nullptr) {
      made = std::make_shared<ADBinding>(domain, identifier->credCacheName, false, controller);
      made->connect("", "", false);
    } else if (identifier != nullptr) {
      std::string principal = user.find('@') == std::string::npos ? user + "@" + Upper(domain) : user;
      KerberosCredentials creds(krbContext->get());
      torvic::GetPasswordCredentials(krbContext->get(), principal, identifier->userPassword.view(), "", &creds);
      char name[64];
      snprintf(name, sizeof name, "MEMORY:linkstat%p", static_cast<void*>(this));
      torvic::StoreCredentials(krbContext->get(), name, &creds);
      made = std::make_shared<ADBinding>(domain, name, false, controller);
      made->connect("", "", false);
      identifier->clearPassword();
    } else if (getuid() != 0 && isJoined) {
      bindFailed = true;
      errorMessage = "Provide a valid username and password or run linkstat as root to bind using machine credentials";
      errorCode = 19;
      return nullptr;
    } else if (isJoined) {
      machine = true;
      user = "localhost";
      if (verbose) *verbose << INDENT1 << "Using machine credentials\n";
      std::string prew2k = Upper(preW2KName);
      std::string principal = prew2k + "$@" + Upper(domain);
      if (verbose) *verbose << INDENT2 << "Using principal name '" << principal << "'\n";
      // The machine keys are the system keytab's; the keytab setting names the
      // one whose key versions the computer report examines.
      auto creds = std::make_shared<torvic::MachineCredentials>("", principal);
      std::shared_ptr<torvic::MachineTicket> ticket = creds->get();
      machineTicket_ = ticket;
      if (verbose) *verbose << INDENT1 << "Binding to " << domain << ", cache=" << ticket->ccacheName() << "\n";
      made = std::make_shared<ADBinding>(domain, ticket->ccacheName(), false, controller);
      made->connect("", "", false);
    } else {
      bindFailed = true;
      errorMessage = "Machine is not yet joined.\nProvide a valid username and password to bind to Active Directory";
      errorCode = 19;
      return nullptr;
    }
    return made;
  } catch (const LDAPException& e) {
    errorMessage = std::string("LDAP: ") + e.what();
    errorCode = 6;
  } catch (const BaseException& e) {
    if (e.rc() == 1001 || e.rc() == 1004 || e.rc() == 1030) {
      errorMessage = "Invalid username or password for user \"" + user + "\"";
      errorCode = 19;
    } else if (e.rc() == 1016) {
      errorMessage = "This computer is joined to another domain.\n";
      errorCode = 12;
    } else {
      errorMessage = std::string("BaseException: ") + e.what();
      errorCode = 6;
    }
  } catch (const torvic::NotFoundException& e) {
    errorMessage = std::string("Active Directory: ") + e.what();
    errorCode = 6;
  } catch (const KerberosException& e) {
    if (machine && e.rc() == KRB5KDC_ERR_PREAUTH_FAILED) {
      errorMessage =
          "Computer account password has been changed.\nPlease correct the cause of this problem, then reset the "
          "Computer account in\nActive Directory.";
      errorCode = 156;
    } else if (e.rc() == KRB5KDC_ERR_ETYPE_NOSUPP || e.rc() == KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN) {
      errorMessage = "Invalid username or password for user \"" + user + "\"";
      errorCode = 19;
    } else if (e.rc() == KRB5KRB_AP_ERR_SKEW) {
      errorMessage =
          "Error: Clock skew too great between this computer and the domain controller. Please enable NTP or "
          "synchronize this system's time to the domain controller";
      errorCode = 28;
    } else if (e.rc() == KRB5KDC_ERR_TGT_REVOKED) {
      errorMessage =
          "Error: Principal's TGT revoked by Domain Controller, while getting service ticket.\nIf machine is "
          "located in RODC site, please re-request TGT by running kinit or specify -I to allow prompting for "
          "user's password";
      errorCode = 56;
    } else {
      errorMessage = "Kerberos error: rc=" + std::to_string(e.rc()) + " " + e.what();
      errorCode = 6;
    }
  } catch (const std::exception& e) {
    errorMessage = std::string("Unexpected Exception: ") + e.what();
    errorCode = 6;
  }
  bindFailed = true;
  if (identifier != nullptr) identifier->clearPassword();
  return nullptr;
}

std::shared_ptr<ADBinding> LinkstatContext::getGCBinding(const char* server, std::ostream* verbose) {
  if (gcBinding || gcFailed) return gcBinding;
  std::shared_ptr<ADBinding> dc = getAuthenticatedBinding(server, verbose);
  if (!dc) {
    std::cout << errorMessage << std::endl;
    gcFailed = true;
    return nullptr;
  }
  try {
    auto gc = std::make_shared<ADBinding>(dc->getDomain(), dc->getCCName(), true, "");
    gc->connect("", "", false);
    gcBinding = gc;
  } catch (const std::exception&) {
    gcFailed = true;
  }
  return gcBinding;
}

std::string locateSubnetSite(const std::string& domain, const std::string& knownSite, const std::string& server,
                             std::ostream* verbose) {
  if (verbose) {
    *verbose << INDENT1 << "Retrieving site information from " << "site="
             << (knownSite.empty() ? "any" : "'" + knownSite + "'") << ", server="
             << (server.empty() ? "any" : "'" + server + "'") << "\n";
  }
  try {
    torvic::NetworkState ns;
    std::shared_ptr<const torvic::DCInfo> info = ns.getDCInfo(server.empty() ? domain : server, server.empty());
    if (!info) throw torvic::NotFoundException(0, "no domain controller answered", "cli_info", __LINE__,
                                               "torvic::NotFoundException");
    return server.empty() ? info->closestSite : info->site;
  } catch (const std::exception& e) {
    if (verbose) *verbose << INDENT1 << "Exception: " << e.what() << "\n";
    return UNAVAILABLE;
  }
}

std::string InternalLoadSetting(LinkstatContext& ctx, const std::string& name, const std::string& def,
                                std::ostream* verbose, const char* server, bool resolve) {
  std::string value = Persisted(name);
  if (name != torvic::SETTING_ZONE_REALNAME || !resolve) return value;
  std::string schema = InternalLoadSetting(ctx, SETTING_SCHEMA, "", verbose, server, resolve);
  if (schema == torvic::SCHEMA_QHN_V1_0) {
    Flush(verbose);
    std::shared_ptr<ADBinding> b = ctx.getAuthenticatedBinding(server, verbose);
    if (!b) return def;
    Flush(verbose);
    torvic::ADObject zone = b->fetch(value, nullptr, "(objectClass=*)");
    std::string zoneName = torvic::OldestSchemaZoneName(zone);
    return zoneName.empty() ? UNAVAILABLE : zoneName;
  }
  if (schema == torvic::SCHEMA_SFU_V3_0V1) return value + Persisted(SETTING_ZONE_GUID);
  if (schema == torvic::SCHEMA_NULL) return "NULL";
  if (schema == torvic::SCHEMA_AUTO) return "Zonefree";
  return zolt::DN::canonicalFromDN(value);
}

std::string SafeLoadSetting(LinkstatContext& ctx, const std::string& name, const std::string& def,
                            std::ostream* verbose, const char* server, bool resolve) {
  try {
    return InternalLoadSetting(ctx, name, def, verbose, server, resolve);
  } catch (const std::exception&) {
    return def;
  }
}

uint32_t LinkstatContext::GetLocalKeyVersion(std::ostream* verbose) {
  if (verbose) *verbose << INDENT1 << "Examining local keys\n";
  const std::string path = GetKeytabFileName();
  if (verbose) *verbose << INDENT2 << "Keys in " << path << " for " << domain << "\n";
  const std::string name = "WRFILE:" + path;
  if (!krbContext) throw KerberosException(0, "authentication failure", "cli_info", __LINE__, "KerberosException");
  krb5_context k = krbContext->get();
  krb5_keytab kt = nullptr;
  krb5_error_code rc = krb5_kt_resolve(k, name.c_str(), &kt);
  if (rc != 0) ThrowKerberos(rc, "while resolving keytab");
  struct Closer {
    krb5_context k;
    krb5_keytab kt;
    ~Closer() { krb5_kt_close(k, kt); }
  } closer{k, kt};
  krb5_kt_cursor cursor;
  rc = krb5_kt_start_seq_get(k, kt, &cursor);
  if (rc != 0) ThrowKerberos(rc, "while starting keytab scan");
  const std::string realm = Upper(domain);
  if (verbose) *verbose << INDENT3 << "version - timestamp - principal - encryption\n";
  int width = 0;
  bool found = false;
  uint32_t result = 0;
  krb5_timestamp when = 0;
  krb5_keytab_entry entry;
  while ((rc = krb5_kt_next_entry(k, kt, &entry, &cursor)) == 0) {
    const krb5_data* r = krb5_princ_realm(k, entry.principal);
    if (std::string(r->data, r->length) == realm) {
      if (verbose) {
        char stamp[19];
        if (krb5_timestamp_to_sfstring(entry.timestamp, stamp, sizeof stamp - 1, nullptr) != 0) {
          snprintf(stamp, sizeof stamp, "?");
        }
        snprintf(stamp + strlen(stamp), sizeof stamp - strlen(stamp), "%-*s",
                 static_cast<int>(17 - strlen(stamp)), "");
        char* text = nullptr;
        krb5_error_code urc = krb5_unparse_name(k, entry.principal, &text);
        if (urc != 0) {
          krb5_free_keytab_entry_contents(k, &entry);
          krb5_kt_end_seq_get(k, kt, &cursor);
          ThrowKerberos(urc, "while unparsing principal name");
        }
        std::string principal = text;
        krb5_free_unparsed_name(k, text);
        if (static_cast<int>(principal.size()) > width) width = static_cast<int>(principal.size());
        char etype[101];
        if (krb5_enctype_to_name(entry.key.enctype, false, etype, sizeof etype) != 0) snprintf(etype, sizeof etype, "?");
        char line[256];
        snprintf(line, sizeof line, "%3d  %s  %-*s", static_cast<int>(entry.vno), stamp, width, principal.c_str());
        *verbose << INDENT3 << line << "  " << etype << "\n";
      }
      if (!found || entry.timestamp > when) {
        found = true;
        result = entry.vno;
        when = entry.timestamp;
      }
    }
    krb5_free_keytab_entry_contents(k, &entry);
  }
  if (rc != KRB5_KT_END) {
    krb5_kt_end_seq_get(k, kt, &cursor);
    ThrowKerberos(rc, "while scanning keytab");
  }
  rc = krb5_kt_end_seq_get(k, kt, &cursor);
  if (rc != 0) ThrowKerberos(rc, "while ending keytab scan");
  if (!found) throw KerberosException(0, "no keys found", "cli_info", __LINE__, "KerberosException");
  if (verbose) *verbose << INDENT3 << "Most recent local key version: " << result << "\n";
  return result;
}
