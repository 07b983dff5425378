#include "tools/directory/nameregister/name_register_params.h"

#include <cstdarg>
#include <cstdio>

#include <krb5/krb5.h>

#include <memory>

#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "zolt/zolt_string.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/dns/ip_addresses.h"
#include "tools/directory/nameregister/dns_records.h"
#include "zolt/inet.h"
#include "zolt/osutil.h"
#include "zolt/setting.h"

namespace torvic {

namespace {

bool gVerbose = false;

void Emit(bool always, const char* function, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  LoggerPtr lg = getLogger("cli.nameregister");
  if (lg && lg->isLevelEnabled(Logger::DEBUG)) lg->vlog(Logger::DEBUG, "nameregister", 0, function, format, args);
  if (always || gVerbose) {
    vfprintf(stderr, format, copy);
    fputc('\n', stderr);
  }
  va_end(copy);
}

// The machine account's principal ("NAME$@REALM") in the default keytab.
std::string KeytabMachinePrincipal() {
  KerberosContext kc;
  krb5_context ctx = kc.get();
  krb5_keytab kt = nullptr;
  std::string found;
  if (krb5_kt_default(ctx, &kt) != 0) return found;
  krb5_kt_cursor cursor;
  if (krb5_kt_start_seq_get(ctx, kt, &cursor) == 0) {
    krb5_keytab_entry entry;
    while (found.empty() && krb5_kt_next_entry(ctx, kt, &entry, &cursor) == 0) {
      char* text = nullptr;
      if (krb5_unparse_name(ctx, entry.principal, &text) == 0) {
        if (std::string(text).find("$@") != std::string::npos) found = text;
        krb5_free_unparsed_name(ctx, text);
      }
      krb5_free_keytab_entry_contents(ctx, &entry);
    }
    krb5_kt_end_seq_get(ctx, kt, &cursor);
  }
  krb5_kt_close(ctx, kt);
  return found;
}

// The machine's credential cache: the process's when one is named, else a
// ticket of the keytab's machine account.
std::string MachineCache() {
  std::string name = Krb5CredentialsCache::GetMachineCCache();
  if (!name.empty()) return name;
  const std::string principal = KeytabMachinePrincipal();
  if (principal.empty()) TORVIC_THROW(torvic::NotFoundException, 0, "no machine account in the keytab");
  static std::unique_ptr<MachineCredentials> creds;
  creds.reset(new MachineCredentials("", principal, MachineCredentials::kProcessCache));
  return creds->get()->ccacheName();
}

}  // namespace

bool NameRegisterVerbose() { return gVerbose; }
void SetNameRegisterVerbose(bool on) { gVerbose = on; }

void NameRegisterEcho(const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(false, function, format, args);
  va_end(args);
}

void NameRegisterReport(const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(true, function, format, args);
  va_end(args);
}

NameRegisterParams::NameRegisterParams() = default;
NameRegisterParams::~NameRegisterParams() = default;

void NameRegisterParams::setUser(const std::string& user) {
  const size_t at = user.find('@');
  if (at == std::string::npos) {
    user_ = user;
  } else {
    user_ = user.substr(0, at + 1) + zolt::upper(user.substr(at + 1));
  }
}

void NameRegisterParams::getHostAndDomainInfo() {
  if (!longHostName_.empty()) {
    const size_t dot = longHostName_.find('.');
    const std::string domain = dot == std::string::npos ? longHostName_ : longHostName_.substr(dot + 1);
    if (dnsDomain_.empty()) {
      dnsDomain_ = domain;
    } else if (dnsDomain_ != domain) {
      NAMEREGISTER_THROW(6, "Fully qualified DNS name conflicts with domainname. Please check.");
    }
  } else if (!dnsDomain_.empty()) {
    if (shortHostName_.empty()) shortHostName_ = zolt::shortLocalHostName();
    if (shortHostName_.empty()) NAMEREGISTER_THROW(6, "Unable to determine hostname. Please supply on command line.");
    longHostName_ = shortHostName_ + "." + dnsDomain_;
  } else if (shortHostName_.empty()) {
    std::string name;
    if (zolt::joined()) {
      name = zolt::longJoinedHostName();
      if (name.empty()) name = zolt::longLocalHostName();
    }
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
      longHostName_ = name;
      dnsDomain_ = name.substr(dot + 1);
    }
  }
  if (longHostName_.empty()) {
    NAMEREGISTER_THROW(6, "Unable to determine fully qualified DNS name. Please supply on command line.");
  }
  NameRegisterEcho("getHostAndDomainInfo", "Fully qualified DNS name: %s", longHostName_.c_str());
  NameRegisterEcho("getHostAndDomainInfo", "Domain name: %s", dnsDomain_.c_str());
}

void NameRegisterParams::setDefaults() {
  NameRegisterEcho("setDefaults", "Determining existing DNS configuration information...");
  getHostAndDomainInfo();
  if (dnsDomain_.empty()) NAMEREGISTER_THROW(6, "Unable to determine DNS domain name. Please supply on command line.");
  NameRegisterEcho("setDefaults", "Initial DNS Server(s): %s", StringListToString(dnsServers_).c_str());
  if (hostAddrs_.empty()) {
    std::list<InterfaceDescription> ifs;
    GetIpAddresses(ifs, 1, false);
    for (const InterfaceDescription& d : ifs) hostAddrs_.push_back(zolt::InetNToA(d.address));
    if (hostAddrs_.empty()) {
      NAMEREGISTER_THROW(6, "Unable to determine host address(s). Please supply on command line.");
    }
  }
  NameRegisterEcho("setDefaults", "Host address(es): %s", StringListToString(hostAddrs_).c_str());
  if (!user_.empty() && user_.find('@') == std::string::npos) setUser(user_ + "@" + zolt::upper(dnsDomain_));
  if (useCreds_) {
    try {
      if (credCacheName_.empty()) {
        credCacheName_ = ccnSource_ == CCN_MACHINE
                             ? MachineCache()
                             : getCCName(ccnSource_, user_, &password_, nullptr, nullptr, nullptr, true);
      }
      NameRegisterEcho("setDefaults", "Credential cache name: %s", credCacheName_.c_str());
    } catch (const TORVICException& e) {
      LoggerPtr lg = getLogger("cli.nameregister");
      TORVIC_LOG(lg, Logger::INFO,
                 "Unable to obtain a credential cache name: %s.  Only needed if secure updates are required.",
                 e.what());
      credFailure_ = std::current_exception();
    }
  }
}

}  // namespace torvic
