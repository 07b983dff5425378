#include "platform/libulmo/zone/host_join.h"
#include "ulmo/sid.h"

#include <errno.h>
#include <fcntl.h>
#include <ldap.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "lib/client_common/file_replace.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/krb5/krb5_conf_edit.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "platform/libulmo/krb5/memory_ccache.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/osutil.h"

using torvic::ADObject;
using torvic::LdapChange;
using torvic::LdapConnection;

HostenlistOption::HostenlistOption() = default;
HostenlistOption::~HostenlistOption() = default;
HostdelistOptions::HostdelistOptions() = default;
HostdelistOptions::~HostdelistOptions() = default;

namespace {

const char kLogger[] = "base.join";
const char kDefaultKeytab[] = "/etc/krb5.keytab";
const char kDefaultKrb5Conf[] = "/etc/krb5.conf";
const char kConfFile[] = "/etc/ostrel/ostrel.conf";
const char kBackupSuffix[] = ".pre_qhn";

// userAccountControl bits.
constexpr unsigned kUacDisabled = 0x2;
constexpr unsigned kUacWorkstation = 0x1000;
constexpr unsigned kUacTrustedForDelegation = 0x80000;
constexpr unsigned kUacDesOnly = 0x200000;

// Keys kept per principal when the setting does not say.
constexpr int kDefaultKeytabEntries = 3;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

[[noreturn]] void Fail(int code, const std::string& text) {
  throw BaseException(code, text.c_str(), __FILE__, __LINE__, "BaseException");
}

// The names of the host in the directory and in Kerberos.
struct JoinNames {
  std::string domain;  // lower case
  std::string realm;
  std::string shortName;  // first label of the computer name, lower case
  std::string fqdn;
  std::string prew2k;  // upper case
  std::string sam;     // prew2k + "$"
  std::string account() const { return sam + "@" + realm; }
};

JoinNames NamesOf(const HostenlistOption& opt) {
  JoinNames n;
  std::string computer;
  const size_t at = opt.domainSpec.rfind('@');
  if (at == std::string::npos) {
    n.domain = Lower(opt.domainSpec);
  } else {
    computer = opt.domainSpec.substr(0, at);
    n.domain = Lower(opt.domainSpec.substr(at + 1));
  }
  if (computer.empty()) computer = zolt::shortLocalHostName();
  n.shortName = Lower(computer.substr(0, computer.find('.')));
  if (n.domain.empty() || n.shortName.empty())
    Fail(BE_BAD_DATA, "a join needs a domain and a computer name");
  n.realm = Upper(n.domain);
  n.fqdn = opt.dnsName.empty() ? n.shortName + "." + n.domain : Lower(opt.dnsName);
  n.prew2k = Upper(opt.preWin2kName.empty() ? n.shortName.substr(0, 15) : opt.preWin2kName);
  n.sam = n.prew2k + "$";
  return n;
}

// The controller to talk to: the setting "dns.dc.<domain>", the given
// server, else the first SRV target.
HostPort ControllerFor(const std::string& domain, const std::string& server) {
  auto listed = torvic::Props().getValueList("dns.dc." + domain, "");
  std::string name = listed && !listed->empty() ? listed->front() : server;
  HostPort hp;
  if (!name.empty() && HostPort::parse(name, &hp)) return hp;
  HostPortList found;
  if (FindSrv("_ldap._tcp." + domain, found) <= 0)
    Fail(BE_NO_SERVER, "no domain controller found for " + domain);
  return found.front();
}

HostPort LdapPort(const HostPort& dc) {
  return HostPort(dc.getHostname(), dc.getPort() == HostPort::NO_PORT ? LdapConnection::kDefaultPort
                                                                       : dc.getPort());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The Kerberos profile of the join: the administrator's configuration (or
// its copy moved aside) with the realm's KDC set to the controller in use,
// written to a private file that KRB5_CONFIG names while the object lives.
class JoinProfile {
 public:
  JoinProfile(const JoinNames& names, const HostPort& dc) {
    const std::string conf = torvic::Krb5ConfPath();
    std::string base;
    if (access(conf.c_str(), F_OK) == 0) base = ReadFile(conf);
    else if (access((conf + kBackupSuffix).c_str(), F_OK) == 0) base = ReadFile(conf + kBackupSuffix);
    if (base.find("[libdefaults]") == std::string::npos) {
      base = "[libdefaults]\n\tdefault_realm = " + names.realm +
             "\n\trdns = false\n\tdns_canonicalize_hostname = false\n" + base;
    }
    torvic::Krb5RealmEntry realm;
    realm.realm = names.realm;
    realm.kdcs.push_back(dc.getHostname());
    realm.domains = {"." + names.domain, names.domain};
    text_ = torvic::Krb5ConfWithRealms(base, {realm});

    char tmpl[] = "/tmp/.hostenlist-krb5-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0)
      throw torvic::IOException(errno, "cannot make the join's Kerberos profile", __FILE__,
                                __LINE__, "torvic::IOException");
    path_ = tmpl;
    const bool ok = write(fd, text_.data(), text_.size()) == static_cast<ssize_t>(text_.size());
    close(fd);
    if (!ok) {
      unlink(path_.c_str());
      throw torvic::IOException(EIO, "cannot write the join's Kerberos profile", __FILE__,
                                __LINE__, "torvic::IOException");
    }
    const char* old = getenv("KRB5_CONFIG");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("KRB5_CONFIG", path_.c_str(), 1);
  }
  ~JoinProfile() {
    if (hadOld_) setenv("KRB5_CONFIG", old_.c_str(), 1);
    else unsetenv("KRB5_CONFIG");
    unlink(path_.c_str());
  }
  JoinProfile(const JoinProfile&) = delete;
  JoinProfile& operator=(const JoinProfile&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string path_, text_, old_;
  bool hadOld_ = false;
};

// Credentials of the binding user in a private memory cache.
class JoinCredentials {
 public:
  JoinCredentials(krb5_context ctx, const std::string& user, torvic::SecretView password,
                  const std::string& realm, const std::string& ccache)
      : ctx_(ctx) {
    if (!ccache.empty()) {
      name_ = ccache;
      return;
    }
    std::string principal = user;
    const size_t at = principal.find('@');
    if (at == std::string::npos) principal += "@" + realm;
    else principal = principal.substr(0, at + 1) + Upper(principal.substr(at + 1));
    KerberosCredentials creds(ctx);
    try {
      torvic::GetPasswordCredentials(ctx, principal, password, "", &creds);
    } catch (const KerberosException& e) {
      switch (e.rc()) {
        case KRB5KDC_ERR_PREAUTH_FAILED:
        case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
        case KRB5KRB_AP_ERR_BAD_INTEGRITY:
          Fail(BE_INVALID_USER, std::string("Invalid user or password: ") + e.what());
        default:
          throw;
      }
    }
    memory_.reset(new torvic::MemoryCCache(ctx, creds->client));
    memory_->storeCred(&creds);
    name_ = memory_->getCacheName();
  }
  const std::string& name() const { return name_; }
  krb5_ccache cache() {
    if (memory_) return memory_->getCache();
    if (resolved_ == nullptr) {
      krb5_error_code rc = krb5_cc_resolve(ctx_, name_.c_str(), &resolved_);
      if (rc != 0) torvic::ThrowKerberos(ctx_, rc, "resolve the credential cache");
    }
    return resolved_;
  }
  ~JoinCredentials() {
    if (resolved_ != nullptr) krb5_cc_close(ctx_, resolved_);
  }

 private:
  krb5_context ctx_;
  std::unique_ptr<torvic::MemoryCCache> memory_;
  std::string name_;
  krb5_ccache resolved_ = nullptr;
};

std::vector<std::string> HostSpns(const JoinNames& n, const std::list<std::string>& aliases) {
  std::vector<std::string> spns = {"host/" + n.fqdn, "host/" + n.shortName};
  for (const std::string& a : aliases) {
    const std::string spn = "host/" + Lower(a);
    if (!a.empty() && std::find(spns.begin(), spns.end(), spn) == spns.end()) spns.push_back(spn);
  }
  return spns;
}

std::vector<krb5_enctype> KeytabEnctypes(bool des) {
  if (des) return {ENCTYPE_DES_CBC_MD5, ENCTYPE_DES_CBC_CRC};
  std::vector<krb5_enctype> types = {ENCTYPE_AES256_CTS_HMAC_SHA1_96,
                                     ENCTYPE_AES128_CTS_HMAC_SHA1_96};
  if (!torvic::FIPSHelper::isStarted()) types.push_back(ENCTYPE_ARCFOUR_HMAC);
  return types;
}

std::string KeytabPath() {
  std::string path = torvic::Props().getProperty(torvic::PN::KRB5_KEYTAB_NAME, kDefaultKeytab);
  if (path.compare(0, 5, "FILE:") == 0) path = path.substr(5);
  return path;
}

ADObject FindAccount(LdapConnection& conn, const std::string& sam) {
  auto found = conn.search(conn.defaultNamingContext(), 2,
                           "(&(objectClass=computer)(sAMAccountName=" +
                               torvic::LdapFilterEscape(sam) + "))",
                           {"sAMAccountName", "userAccountControl", "servicePrincipalName",
                            "dNSHostName", "msDS-KeyVersionNumber", "userPrincipalName", "objectSid"});
  return found.empty() ? ADObject() : found.front();
}

std::vector<std::string> ValuesOf(const ADObject& o, const std::string& name) {
  if (o.isNull() || !o.attributeExists(name, true)) return {};
  ADObject shared = o;
  const auto& v = shared[name].getValues();
  return std::vector<std::string>(v.begin(), v.end());
}

bool SameDn(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Objects other than `own` that hold one of the SPNs.
std::vector<ADObject> SpnHolders(LdapConnection& conn, const std::vector<std::string>& spns,
                                 const std::string& own) {
  std::string filter = "(|";
  for (const std::string& s : spns)
    filter += "(servicePrincipalName=" + torvic::LdapFilterEscape(s) + ")";
  filter += ")";
  std::vector<ADObject> out;
  for (const ADObject& o : conn.search(conn.defaultNamingContext(), 2, filter,
                                       {"servicePrincipalName", "sAMAccountName"}))
    if (!SameDn(o.dn(), own)) out.push_back(o);
  return out;
}

void CheckContainer(LdapConnection& conn, const std::string& container) {
  try {
    conn.search(container, 0, "(objectClass=*)", {"objectClass"});
  } catch (const LDAPNoSuchObjectException&) {
    Fail(BE_INVALID_CONTAINER, "no container " + container);
  }
}

unsigned AccountControl(const HostenlistOption& opt, unsigned old) {
  unsigned uac = (old & ~kUacDisabled) | kUacWorkstation;
  if (opt.trust) uac |= kUacTrustedForDelegation;
  if (opt.des) uac |= kUacDesOnly;
  return uac;
}

// The password a reset or precreated account has: the lower-cased
// pre-Windows 2000 name, 14 characters at most.
Shredder ResetPassword(const std::string& prew2k) {
  return Shredder(Lower(prew2k.substr(0, 14)));
}

// What this call made, so that an interrupt can take it back.
struct JoinUndo {
  LdapConnection* conn = nullptr;
  std::string createdDn;
  std::string keytab;
  std::string account;  // principal prefix of our keytab entries
  std::vector<std::string> keytabPrincipals;
  bool settingsWritten = false;
  krb5_context ctx = nullptr;

  void run(torvic::LoggerPtr lg) {
    if (!keytabPrincipals.empty()) {
      try {
        std::set<std::string> ours(keytabPrincipals.begin(), keytabPrincipals.end());
        torvic::RemoveKeytabPrincipals(ctx, keytab, [&](const std::string& p) {
          return ours.count(p) != 0;
        });
      } catch (const std::exception& e) {
        TORVIC_LOG(lg, torvic::Logger::WARN, "keys not removed from %s: %s", keytab.c_str(),
                   e.what());
      }
    }
    if (settingsWritten) {
      for (const char* k : {torvic::SETTING_DOMAIN_NAME, torvic::SETTING_HOST_NAME,
                            torvic::SETTING_PREW2K_HOST_NAME, "schema", "zone",
                            torvic::SETTING_ZONE_REALNAME})
        torvic::saveSetting(k, "", 0, false);
    }
    if (!createdDn.empty() && conn != nullptr) {
      try {
        conn->remove(createdDn, true);
        TORVIC_LOG(lg, torvic::Logger::INFO, "interrupted: removed %s", createdDn.c_str());
      } catch (const std::exception& e) {
        TORVIC_LOG(lg, torvic::Logger::WARN, "interrupted: %s not removed: %s",
                   createdDn.c_str(), e.what());
      }
    }
  }
};

void WriteJoinSettings(const JoinNames& n, const std::string& hostName) {
  torvic::saveSetting(torvic::SETTING_DOMAIN_NAME, n.domain, 1, false);
  torvic::saveSetting(torvic::SETTING_HOST_NAME, hostName, 1, false);
  torvic::saveSetting(torvic::SETTING_PREW2K_HOST_NAME, n.prew2k, 1, false);
  torvic::saveSetting("schema", kZonefreeZone, 1, false);
  torvic::saveSetting("zone", zolt::ZONEFREE_ZONE_GUID, 1, false);
  torvic::saveSetting(torvic::SETTING_ZONE_REALNAME, getShortZoneName(kZonefreeZone), 1, false);
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::AGENT_DOMAIN, n.domain);
  p.setValueList(torvic::PN::AGENT_MACHINE_PRINCIPAL, {n.account()}, true);
  p.saveProperty(kConfFile);
}

bool Interrupted(volatile int* flag) { return flag != nullptr && *flag != 0; }

}  // namespace

int FindSrv(const std::string& name, HostPortList& list) {
  list = torvic::DnsSrvLookup(name);
  return list.empty() ? -1 : static_cast<int>(list.size());
}

std::string getShortZoneName(const std::string& zone) {
  if (strcasecmp(zone.c_str(), kZonefreeZone) == 0) return "Zonefree";
  const size_t eq = zone.find('=');
  if (eq == std::string::npos || zone.find(',') == std::string::npos) return zone;
  return zone.substr(eq + 1, zone.find(',') - eq - 1);
}

namespace torvic {

bool defaultKrb5Autoedit() { return false; }

std::string WinErrToString(unsigned int code) {
  switch (code) {
    case 50: return "The request is not supported";
    case 0xC0000063: return "The specified account already exists";
    case 0xC0000044: return "The quota of the user has been exceeded";
    case 0xC0000001: return "The operation was unsuccessful";
    case 0xC0000033: return "The object name is invalid";
    case 0xC0000034: return "The object name is not found";
    case 0xC0000035: return "The object name already exists";
    case 0xC000003A: return "The path does not exist";
    case 0xC00000B5: return "The operation timed out";
    case 0xC00000BA: return "The file is a directory";
    case 0xC00000CC: return "The network name cannot be found";
    case 0xC0000101: return "The directory is not empty";
    case 0xC0000236: return "The connection was refused";
    default: {
      char buf[32];
      snprintf(buf, sizeof buf, "Windows error 0x%x", code);
      return buf;
    }
  }
}

void updateLDAPConfig(const std::string& baseDn, const std::string& path) {
  static const char kBegin[] = "# BEGIN hostenlist: this part is rewritten, edit outside it";
  static const char kEnd[] = "# END hostenlist";
  std::string current = access(path.c_str(), F_OK) == 0 ? ReadFile(path) : "";
  std::string domain = DN::domainFromDn(baseDn);
  std::string part = std::string(kBegin) + "\nBASE\t" + baseDn + "\nURI\tldap://" + domain +
                     "\n" + kEnd + "\n";
  const size_t b = current.find(kBegin);
  const size_t e = b == std::string::npos ? b : current.find(kEnd, b);
  if (b != std::string::npos && e != std::string::npos) {
    size_t end = current.find('\n', e);
    end = end == std::string::npos ? current.size() : end + 1;
    current.replace(b, end - b, part);
  } else {
    if (!current.empty() && current.back() != '\n') current += '\n';
    current += part;
  }
  // Its directory may not exist yet on a host never joined before.
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) == 0) chmod(dir.c_str(), 0755);
  }
  FileReplaceOptions o;
  o.mode = 0644;
  if (ReplaceFile(path, current, o) != 0)
    throw IOException(errno, ("cannot write " + path + ": " + strerror(errno)).c_str(), __FILE__,
                      __LINE__, "torvic::IOException");
}

}  // namespace torvic

void HostenlistDomain(const HostenlistOption& opt, std::list<std::string>& aliases,
                      volatile int* interrupted) {
  torvic::LoggerPtr lg = torvic::getLogger(kLogger);
  const bool zonefree = strcasecmp(opt.zone.c_str(), kZonefreeZone) == 0;
  if (!zonefree) {
    throw torvic::BadDataException(
        -1,
        ("zone '" + (opt.zone.empty() ? std::string("(from the computer account)") : opt.zone) +
         "': this version joins in Zonefree mode only (--workstation)")
            .c_str(),
        __FILE__, __LINE__, "torvic::BadDataException");
  }
  const JoinNames n = NamesOf(opt);
  const bool precreate = opt.mode == 2 || opt.precreate;
  const bool selfServe = opt.mode == 3 || opt.selfServe;
  const HostPort dc = ControllerFor(n.domain, opt.server);
  TORVIC_LOG(lg, torvic::Logger::INFO, "%s %s in %s through %s",
             precreate ? "precreating" : "joining", n.sam.c_str(), n.domain.c_str(),
             dc.getHostname().c_str());

  JoinProfile profile(n, dc);
  KerberosContextAutoPtr ctx(torvic::NewKerberosContext());
  JoinCredentials creds(ctx, opt.user, opt.password, n.realm, opt.credCache);

  LdapConnection conn(LdapPort(dc), torvic::LdapTimeouts());
  conn.bindWithCache(creds.name());
  const std::string base = conn.defaultNamingContext();
  JoinUndo undo;
  undo.conn = &conn;
  undo.ctx = ctx;
  auto stopHere = [&]() {
    if (!Interrupted(interrupted)) return false;
    undo.run(lg);
    return true;
  };

  // Everything is checked before the first write.
  if (!opt.container.empty()) CheckContainer(conn, opt.container);
  ADObject existing = FindAccount(conn, n.sam);
  if (!existing.isNull() && precreate && !opt.force && !opt.forceDeleteObj)
    throw torvic::AlreadyException(1, n.sam.c_str(), __FILE__, __LINE__, "torvic::AlreadyException");
  if (existing.isNull() && selfServe)
    Fail(BE_INVALID_USER, "no reset computer account " + n.sam);
  const std::string ownDn = existing.isNull() ? "" : existing.dn();
  const std::vector<std::string> spns = HostSpns(n, aliases);
  std::vector<ADObject> holders = SpnHolders(conn, spns, ownDn);
  if (!holders.empty() && !opt.forceDeleteObjWithDupSpn) {
    std::string text;
    for (const ADObject& h : holders) {
      for (const std::string& v : ValuesOf(h, "servicePrincipalName"))
        for (const std::string& s : spns)
          if (strcasecmp(v.c_str(), s.c_str()) == 0)
            text += (text.empty() ? "" : "\n") + std::string("SPN ") + s + " is held by " + h.dn();
    }
    throw torvic::AlreadyException(2, text.c_str(), __FILE__, __LINE__, "torvic::AlreadyException");
  }
  if (!opt.upn.empty()) {
    for (const ADObject& o : conn.search(base, 2,
                                         "(userPrincipalName=" + torvic::LdapFilterEscape(opt.upn) + ")",
                                         {"userPrincipalName"})) {
      if (!SameDn(o.dn(), ownDn)) {
        const std::string text = "UPN " + opt.upn + " is held by " + o.dn();
        throw torvic::AlreadyException(3, text.c_str(), __FILE__, __LINE__,
                                       "torvic::AlreadyException");
      }
    }
  }
  if (stopHere()) return;

  // Directory writes.
  for (const ADObject& h : holders) {
    TORVIC_LOG(lg, torvic::Logger::INFO, "deleting %s, which holds an SPN of this host",
               h.dn().c_str());
    conn.remove(h.dn(), true);
  }
  std::string dn = ownDn;
  if (!existing.isNull() && opt.forceDeleteObj) {
    TORVIC_LOG(lg, torvic::Logger::INFO, "deleting the existing account %s", dn.c_str());
    conn.remove(dn, true);
    existing = ADObject();
    dn.clear();
  }
  if (existing.isNull()) {
    const std::string parent = opt.container.empty() ? "CN=Computers," + base : opt.container;
    dn = "CN=" + zolt::DN::escapeDNString(Upper(n.shortName)) + "," + parent;
    std::vector<LdapChange> attrs = {
        {LDAP_MOD_ADD, "objectClass", {"top", "person", "organizationalPerson", "user", "computer"}},
        {LDAP_MOD_ADD, "sAMAccountName", {n.sam}},
        {LDAP_MOD_ADD, "userAccountControl", {std::to_string(AccountControl(opt, 0))}},
        {LDAP_MOD_ADD, "dNSHostName", {n.fqdn}},
        {LDAP_MOD_ADD, "servicePrincipalName", spns},
    };
    if (!opt.upn.empty()) attrs.push_back({LDAP_MOD_ADD, "userPrincipalName", {opt.upn}});
    conn.add(dn, attrs);
    undo.createdDn = dn;
    TORVIC_LOG(lg, torvic::Logger::INFO, "created %s", dn.c_str());
  } else {
    std::vector<std::string> have = ValuesOf(existing, "servicePrincipalName");
    std::vector<std::string> add;
    for (const std::string& s : spns) {
      bool found = false;
      for (const std::string& h : have) found = found || strcasecmp(h.c_str(), s.c_str()) == 0;
      if (!found) add.push_back(s);
    }
    std::vector<LdapChange> changes = {{LDAP_MOD_REPLACE, "dNSHostName", {n.fqdn}}};
    if (!add.empty()) changes.push_back({LDAP_MOD_ADD, "servicePrincipalName", add});
    if (!selfServe) {
      changes.push_back({LDAP_MOD_REPLACE, "userAccountControl",
                         {std::to_string(AccountControl(opt, existing.getUInt("userAccountControl", 0)))}});
    }
    if (!opt.upn.empty()) changes.push_back({LDAP_MOD_REPLACE, "userPrincipalName", {opt.upn}});
    conn.modify(dn, changes);
  }
  if (stopHere()) return;

  // The password: the reset form for a precreated account, else random.
  const Shredder password = precreate ? ResetPassword(n.prew2k) : torvic::Random::newPassword();
  try {
    if (selfServe)
      torvic::ChangePassword(ctx, n.account(), opt.password, password, nullptr);
    else
      torvic::SetPassword(ctx, n.account(), password, creds.cache());
  } catch (const BaseException& e) {
    if (e.rc() == BE_PERMISSION) throw;
    Fail(e.rc(), std::string("password of ") + n.sam + " not set: " + e.what());
  }
  if (precreate || stopHere()) return;

  // The keytab at the directory's key version.
  ADObject now = FindAccount(conn, n.sam);
  const krb5_kvno kvno = now.isNull() ? 1 : now.getUInt("msDS-KeyVersionNumber", 1);
  std::vector<std::string> principals = {n.account()};
  for (const std::string& s : spns) principals.push_back(s + "@" + n.realm);
  undo.keytab = KeytabPath();
  const int entries =
      torvic::Props().getInt(torvic::PN::ACCOUNT_KEYTAB_ENTRIES, kDefaultKeytabEntries);
  torvic::writeKrb5Keytab(ctx, password, n.account(), principals, kvno, KeytabEnctypes(opt.des),
                          opt.des, undo.keytab, entries);
  undo.keytabPrincipals = principals;
  {
    // Canonical names as the keytab holds them.
    std::vector<std::string> canon;
    for (const std::string& p : principals) {
      KerberosPrincipal kp(ctx);
      if (krb5_parse_name(ctx, p.c_str(), &kp) != 0) continue;
      kp.okToFree(true);
      char* t = nullptr;
      if (krb5_unparse_name(ctx, kp, &t) == 0) {
        canon.push_back(t);
        krb5_free_unparsed_name(ctx, t);
      }
    }
    undo.keytabPrincipals = canon;
  }
  TORVIC_LOG(lg, torvic::Logger::INFO, "keytab %s holds %s at key version %u",
             undo.keytab.c_str(), n.account().c_str(), static_cast<unsigned>(kvno));
  if (stopHere()) return;

  // The host's settings.
  undo.settingsWritten = true;
  WriteJoinSettings(n, n.shortName);
  // The account's SID: the tools find the account by it when they tell
  // the daemon's state.
  const std::string sid = now.isNull() ? std::string() : now.getString("objectSid", "");
  if (!sid.empty()) torvic::saveSetting(torvic::SETTING_HOSTSID, torvic::SID(sid).toMSString(), 1, false);
  torvic::Properties& p = torvic::Props();
  if (opt.credCache.empty() &&
      p.getBool(torvic::PN::KRB5_TORVICD_AUTOEDIT, torvic::defaultKrb5Autoedit())) {
    const std::string conf = p.getProperty(torvic::PN::KRB5_CONFFILE_NAME, kDefaultKrb5Conf);
    const std::string text = profile.text();
    torvic::UpdateKrb5ConfFile(conf, [&](const std::string&) { return text; });
  }
  if (stopHere()) return;
  // The daemon's caches were copied in from a pre-staged set: say they
  // belong to this join.
  if (opt.prestage) {
    const int fd = open(torvic::PRESTAGE_MARK_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
}

void HostdelistDomain(const HostdelistOptions& opts) {
  torvic::LoggerPtr lg = torvic::getLogger(kLogger);
  const std::string domain = Lower(torvic::GetSetting(torvic::SETTING_DOMAIN_NAME, ""));
  std::string prew2k = Upper(torvic::GetSetting(torvic::SETTING_PREW2K_HOST_NAME, ""));
  if (prew2k.empty()) prew2k = Upper(torvic::GetSetting(torvic::SETTING_HOST_NAME, ""));
  if (domain.empty() || prew2k.empty()) Fail(BE_NOT_JOINED, "this host is not joined to a domain");
  JoinNames n;
  n.domain = domain;
  n.realm = Upper(domain);
  n.prew2k = prew2k;
  n.sam = prew2k + "$";
  n.shortName = Lower(prew2k);
  const std::string keytab = KeytabPath();

  KerberosContextAutoPtr ctx(torvic::NewKerberosContext());
  if (!opts.force) {
    const HostPort dc = ControllerFor(domain, opts.server);
    JoinProfile profile(n, dc);
    KerberosContextAutoPtr jctx(torvic::NewKerberosContext());
    std::unique_ptr<JoinCredentials> creds;
    std::unique_ptr<torvic::MemoryCCache> machine;
    std::string ccname;
    if (!opts.credCache.empty() || !opts.user.empty()) {
      creds.reset(new JoinCredentials(jctx, opts.user, opts.password, n.realm, opts.credCache));
      ccname = creds->name();
    } else {
      KerberosCredentials tgt(jctx);
      torvic::GetKeytabCredentials(jctx, n.account(), keytab, "", &tgt);
      machine.reset(new torvic::MemoryCCache(jctx, tgt->client));
      machine->storeCred(&tgt);
      ccname = machine->getCacheName();
    }
    LdapConnection conn(LdapPort(dc), torvic::LdapTimeouts());
    conn.bindWithCache(ccname);
    ADObject account = FindAccount(conn, n.sam);
    if (!account.isNull()) {
      const unsigned uac = account.getUInt("userAccountControl", kUacWorkstation);
      conn.modify(account.dn(), {{LDAP_MOD_REPLACE, "userAccountControl",
                                  {std::to_string(uac | kUacDisabled)}}});
      if (opts.remove) {
        conn.remove(account.dn(), true);
        TORVIC_LOG(lg, torvic::Logger::INFO, "removed %s", account.dn().c_str());
      } else {
        TORVIC_LOG(lg, torvic::Logger::INFO, "disabled %s", account.dn().c_str());
      }
    }
  }

  // Local state: keys, then settings.
  if (opts.removeKeytab) {
    if (unlink(keytab.c_str()) != 0 && errno != ENOENT)
      throw torvic::IOException(errno, ("cannot remove " + keytab).c_str(), __FILE__, __LINE__,
                                "torvic::IOException");
  } else {
    const std::string suffix = "@" + n.realm;
    torvic::RemoveKeytabPrincipals(ctx, keytab, [&](const std::string& p) {
      if (p.size() < suffix.size() || p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
      const std::string name = p.substr(0, p.size() - suffix.size());
      return strcasecmp(name.c_str(), n.sam.c_str()) == 0 || strncasecmp(name.c_str(), "host/", 5) == 0;
    });
  }
  for (const char* k : {torvic::SETTING_DOMAIN_NAME, torvic::SETTING_HOST_NAME,
                        torvic::SETTING_PREW2K_HOST_NAME, torvic::SETTING_MACHINE_SITE, "schema",
                        "zone", torvic::SETTING_ZONE_REALNAME, torvic::SETTING_HOSTSID})
    torvic::saveSetting(k, "", 0, false);
  TORVIC_LOG(lg, torvic::Logger::INFO, "left %s", domain.c_str());
}
