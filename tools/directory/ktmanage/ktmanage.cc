#include "tools/directory/ktmanage/ktmanage.h"

#include <libgen.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/torvic_random.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/ktmanage/kerberos_keytab.h"
#include "zolt/osutil.h"
#include "zolt/zolt_string.h"

KtmanageException::KtmanageException(int code, const char* message, const char* file, int line,
                                     const char* className)
    : ULMOException(file, line, message, className, code) {}
KtmanageException::~KtmanageException() = default;

namespace torvic {

const P2S p2sTable[P2S_TABLE_SIZE] = {
    {P_ACCOUNT, "Account"},
    {P_DOMAIN, "Domain"},
    {P_SERVER, "Server"},
    {P_PRINCIPAL, "Principal"},
    {P_ENCTYPE, "Encryption Type"},
    {P_USER, "User"},
    {P_PASSWORD, "Password"},
    {P_NEW_PASSWORD, "New Password"},
    {P_CONTAINER, "Container"},
    {P_KEYTAB, "Keytab"},
    {P_SRC_KEYTAB, "Source Keytab"},
    {P_UPN, "UPN"},
    {P_DES, "DES"},
    {P_TRUST, "Trust"},
    {P_NFS_CHECK, "NFS Check"},
    {P_VERBOSE, "Verbose"},
    {P_FORCE, "Force"},
    {P_LOCAL, "Local"},
    {P_CCACHE_NAME, "CCache Name"},
    {P_ENTRIES, "Entries"},
    {P_VAZ_NAME, "VAZ Account Name"},
    {P_GC_SERVER, "Global Catalog Server"},
    {P_MACHINE_CREDS, "Computer Account Credentials"},
    {P_COMPUTER_OBJECT, "Computer Object"},
    {P_PASSWD_NEVER_EXPIRE, "Password Never Expire"},
    {P_LOCAL_CONFIG, "Local Config"},
    {P_CCACHE_UNIXUSERS, "CCache Unixusers"},
    {P_SET_ACCT_ENCTYPE, "Set Account Encryption Type"},
};

bool ktmVerbose = false;

namespace {

const char kLogger[] = "base.ktmanage";

std::string Format(const char* format, const std::string& value) {
  char buf[512];
  snprintf(buf, sizeof buf, format, value.c_str());
  return buf;
}

[[noreturn]] void Refuse(int code, const std::string& text) {
  throw KtmanageException(code, text.c_str(), __FILE__, __LINE__);
}

// Items of `text` split at blanks, tabs and commas, empty ones kept.
std::vector<std::string> SplitItems(const char* text) {
  std::vector<std::string> out;
  zolt::StringSplit(" \t,", text != nullptr ? text : "", out);
  return out;
}

void SortUnique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::string Str(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

Ktmanage::Ktmanage() {
  hostShortName_ = zolt::lower(zolt::shortLocalHostName());
  hostLongName_ = zolt::lower(zolt::longLocalHostName());
  hostVazName_ = zolt::upper(hostShortName_.substr(0, 15)) + "$";
}

void Ktmanage::progress(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "%s", buf);
  if (ktmVerbose) fprintf(stderr, "%s\n", buf);
}

void Ktmanage::setCommand(KTMCommand command) {
  if (command_ != KTM_NONE) Refuse(2, "Only one command can be specifed at a time");
  command_ = command;
}

void Ktmanage::setAccount(const char* account) {
  account_ = Str(account);
  flags_ |= P_ACCOUNT;
  if (account_.empty() || account_ == hostShortName_)
    Refuse(4, Format("Error: Account name cannot be the local computer name: %s", account_));
}

void Ktmanage::addPrincipal(const char* text) {
  for (const std::string& item : SplitItems(text)) {
    if (item.empty()) Refuse(25, "The principal name is empty.");
    principals_.push_back(item);
    SortUnique(principals_);
  }
  flags_ |= P_PRINCIPAL;
}

void Ktmanage::addEncType(const char* type) {
  encTypes_.push_back(Str(type));
  SortUnique(encTypes_);
  flags_ |= P_ENCTYPE;
}

void Ktmanage::setUser(const char* user) {
  user_ = Str(user);
  flags_ |= P_USER;
  ccnSource_ = CCN_NEW_CACHE;
}

void Ktmanage::setPassword(const char* password) {
  password_ = Shredder(password);
  flags_ |= P_PASSWORD;
  ccnSource_ = CCN_NEW_CACHE;
}

void Ktmanage::setNewPassword(const char* password) {
  newPassword_ = Shredder(password);
  flags_ |= P_NEW_PASSWORD;
}

void Ktmanage::setCCNSource(CCNSource source) {
  ccnSource_ = source;
  flags_ |= P_MACHINE_CREDS;
}

void Ktmanage::setCreateComputerObject() {
  createComputerObject_ = true;
  flags_ |= P_COMPUTER_OBJECT;
}

void Ktmanage::setPasswdNeverExpire() {
  passwdNeverExpire_ = true;
  flags_ |= P_PASSWD_NEVER_EXPIRE;
}

void Ktmanage::setKeyTabEntries(int entries) {
  keytabEntries_ = entries;
  flags_ |= P_ENTRIES;
}

void Ktmanage::setCCacheUnixusers(const char* text) {
  std::string missing;
  for (const std::string& item : SplitItems(text)) {
    if (item.empty()) Refuse(23, "The user name is empty.");
    if (getpwnam(item.c_str()) == nullptr) missing += (missing.empty() ? "" : ", ") + item;
  }
  if (!missing.empty()) Refuse(23, Format("Can't find users: %s", missing));
  ccacheUnixusers_ = Str(text);
  flags_ |= P_CCACHE_UNIXUSERS;
}

void Ktmanage::setAccountVazName(const char* name) {
  accountVazName_ = Str(name);
  flags_ |= P_VAZ_NAME;
}
void Ktmanage::setDomain(const char* domain) {
  domain_ = Str(domain);
  flags_ |= P_DOMAIN;
}
void Ktmanage::setServer(const char* server) {
  server_ = Str(server);
  flags_ |= P_SERVER;
}
void Ktmanage::setGCServer(const char* server) {
  gcServer_ = Str(server);
  flags_ |= P_GC_SERVER;
}
void Ktmanage::setContainer(const char* container) {
  container_ = Str(container);
  flags_ |= P_CONTAINER;
}
void Ktmanage::setKeyTab(const char* keytab) {
  keytab_ = Str(keytab);
  flags_ |= P_KEYTAB;
}
void Ktmanage::setSrcKeyTab(const char* keytab) {
  srcKeytab_ = Str(keytab);
  flags_ |= P_SRC_KEYTAB;
}
void Ktmanage::setCCacheName(const char* name) {
  ccacheName_ = Str(name);
  flags_ |= P_CCACHE_NAME;
}
void Ktmanage::setUPN(const std::string& upn) {
  upn_ = upn;
  flags_ |= P_UPN;
}

bool Ktmanage::keyTabExists() const { return access(keytab_.c_str(), F_OK) == 0; }
bool Ktmanage::srcKeyTabExists() const { return access(srcKeytab_.c_str(), F_OK) == 0; }

void Ktmanage::initKeyTab() {
  if (!keytab_.empty()) return;
  keytab_ = account_.empty() ? std::string("/etc/krb5.keytab") : props_.getKeyTab(account_);
  if (!keytab_.empty()) progress("Using keytab file %s", keytab_.c_str());
}

bool Ktmanage::chkRequiredParams() {
  unsigned int mask = 0;
  switch (command_) {
    case KTM_NEW: mask = 0x301; break;
    case KTM_ADOPT:
      mask = !isLocal() ? 0x201 : (isAllowPrompt() ? 0x800201 : 0x281);
      break;
    case KTM_DELETE: mask = 0x1; break;
    case KTM_COPY: mask = 0x20000208; break;
    case KTM_ADDSPN:
    case KTM_DELSPN: mask = 0x8; break;
    case KTM_CHANGE_PASSWORD: mask = isLocal() ? 0x10080 : 0; break;
    case KTM_RESET:
    case KTM_PWDTIME: mask = 0; break;
    default: Refuse(1, "Unknown command was specified");
  }
  chkRequiredParams(mask);
  return true;
}

void Ktmanage::chkRequiredParams(unsigned int mask) {
  if ((flags_ & mask) == mask) return;
  Refuse(3, Format("Cannot execute command %s: missing parameters", cmdToString()));
}

std::string Ktmanage::chkUnneededParams() {
  uint32_t allowed = 0;
  switch (command_) {
    case KTM_NEW: allowed = 0x135EFFFF; break;
    case KTM_ADOPT:
      allowed = isLocal() ? 0x104FE2E7 : (isLocalConfig() ? 0x0C0C4689 : 0x104EFEFF);
      break;
    case KTM_DELETE: allowed = 0x004AE267; break;
    case KTM_COPY: allowed = 0x20004208; break;
    case KTM_ADDSPN: allowed = 0x004A667F; break;
    case KTM_DELSPN: allowed = 0x004E666F; break;
    case KTM_CHANGE_PASSWORD: allowed = isLocal() ? 0x004F62E7 : 0x004E62E7; break;
    case KTM_RESET: allowed = 0x000E6267; break;
    case KTM_PWDTIME: allowed = 0; break;
    default: Refuse(1, "Unknown command was specified");
  }
  if (command_ == KTM_CHANGE_PASSWORD && !isLocal() && isLocalMachineAccount()) {
    allowed &= ~(P_USER | P_PASSWORD);
    setCCNSource(CCN_MACHINE_CACHE);
  }
  const uint32_t extra = flags_ & ~allowed;
  std::string out;
  for (const P2S& row : p2sTable) {
    if ((extra & row.flag) == 0) continue;
    if (!out.empty()) out += ", ";
    out += row.name;
  }
  return out;
}

std::string Ktmanage::cmdToString() const {
  static const char* const kWords[] = {"(None Specified)", "New Account", "Adopt Account",
                                       "Delete Account", "Copy KeyTab", "Add SPNs", "Del SPNs",
                                       "Change Password", "Reset Password",
                                       "Password Change Time and Status"};
  return command_ <= KTM_PWDTIME ? kWords[command_] : kWords[0];
}

void Ktmanage::execute() {
  ktmVerbose = isVerbose();
  switch (command_) {
    case KTM_COPY: copyKeyTab(); return;
    case KTM_PWDTIME: pwdChangeTime(); return;
    case KTM_CHANGE_PASSWORD:
      if (isLocalMachineAccount() && !isLocal()) {
        changePassword();
        return;
      }
      Refuse(1, Format("Command %s is not available on this host for a service account", cmdToString()));
    case KTM_NEW:
    case KTM_ADOPT:
    case KTM_DELETE:
    case KTM_ADDSPN:
    case KTM_DELSPN:
    case KTM_RESET:
      Refuse(1, Format("Command %s is not available on this host", cmdToString()));
    default: Refuse(1, "No command was specified");
  }
}

void Ktmanage::checkKeyTabFile(std::string& path) {
  if (isIgnoreRisk() || getuid() != 0) return;
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  const std::string dir = dirname(copy.data());
  const std::string checked = CheckAllLevelNonWorldWritable(dir);
  if (checked.empty())
    Refuse(22, Format("operation aborted as the directory %s or some of its upper level "
                      "directories are world-writable or the path is invalid.", dir));
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  path = (checked == "/" ? "" : checked) + "/" + base;
}

void Ktmanage::copyKeyTab() {
  checkKeyTabFile(srcKeytab_);
  checkKeyTabFile(keytab_);
  if (realm_.empty()) realm_ = zolt::upper(domain_);
  // The principals with realm: a bare service class names the account's
  // short and long host names.
  std::vector<std::string> wanted;
  for (const std::string& p : principals_) {
    std::string name = p;
    if (name.find('/') == std::string::npos && name.find('@') == std::string::npos) {
      wanted.push_back(name + "/" + getAccountShortName() + "@" + realm_);
      wanted.push_back(name + "/" + getAccountLongName() + "@" + realm_);
      continue;
    }
    if (name.find('@') == std::string::npos) name += "@" + realm_;
    wanted.push_back(name);
  }
  KerberosContextAutoPtr ctx(NewKerberosContext());
  std::vector<ktfile::KeytabEntry> kept;
  {
    KerberosKeytab source(ctx, GetKeytabPath(srcKeytab_).c_str());
    KerberosKeytabCursor cursor = source.getCursor();
    int dropped = 0;
    while (krb5_keytab_entry* e = cursor.getNextEntry()) {
      char* name = nullptr;
      bool keep = false;
      if (krb5_unparse_name(ctx, e->principal, &name) == 0) {
        char type[100] = "unknown";
        krb5_enctype_to_string(e->key.enctype, type, sizeof type);
        for (const std::string& w : wanted) {
          if (w != name) continue;
          progress("Found key %u %s (%s)", e->vno, name, type);
          keep = true;
        }
        if (keep) {
          ktfile::KeytabEntry k;
          k.principal = name;
          k.vno = e->vno;
          k.enctype = e->key.enctype;
          k.key.assign(reinterpret_cast<const char*>(e->key.contents), e->key.length);
          kept.push_back(k);
        }
        krb5_free_unparsed_name(ctx, name);
      }
      if (!keep) ++dropped;
      source.freeEntry(e);
    }
    if (dropped > 0)
      TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
                 "Removing %d keys that do not match the specified principal from keytab file %s.",
                 dropped, srcKeytab_.c_str());
  }
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Writing output keytab file %s", keytab_.c_str());
  // Written beside the keytab and renamed over it, never in place.
  ktfile::ReplaceKeytab(ctx, keytab_, kept, 0600);
  ++changes_;
}

std::string Ktmanage::keyTabUPN() const {
  if (upn_.empty()) return accountPrincipalName_;
  for (const std::string& p : keytabPrincipals_)
    if (strcasecmp(p.c_str(), upn_.c_str()) == 0) return accountPrincipalName_;
  return upn_;
}

unsigned int Ktmanage::checkPrincipalNameInKeytab(const std::string& name) const {
  const std::string full = name.find('@') == std::string::npos ? name + "@" + realm_ : name;
  KerberosContextAutoPtr ctx(NewKerberosContext());
  const krb5_kvno kvno = lastKvnoKrb5Keytab(ctx, keytab_, full);
  if (kvno == 0) {
    char buf[512];
    snprintf(buf, sizeof buf, "The Principal name '%s' does not exist in keytab file '%s'", full.c_str(),
             keytab_.c_str());
    Refuse(24, buf);
  }
  return kvno;
}

void Ktmanage::setAcctEnctype() {
  acctEnctypeBits_ = 0;
  for (const std::string& word : encTypes_) {
    unsigned int bit = 0;
    if (!EncStrToADSupportedEnctype(word, bit))
      Refuse(26, Format("Enctype '%s' is not valid or not supported by Active Directory", word));
    acctEnctypeBits_ |= bit;
  }
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Will set enctypes 0x%X to msDS-SupportedEncryptionTypes attribute while "
             "creating/activating account",
             acctEnctypeBits_);
}

void Ktmanage::checkAcctEnctype() const {
  if (acctEnctypeBits_ == 0) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "The msDS-SupportedEncryptionTypes attribute is not set or its value is zero, do nothing");
    return;
  }
  for (const std::string& word : encTypes_) {
    unsigned int bit = 0;
    if (!EncStrToADSupportedEnctype(word, bit))
      Refuse(26, Format("Enctype '%s' is not valid or not supported by Active Directory", word));
    if ((acctEnctypeBits_ & bit) == 0) Refuse(26, Format("Enctype '%s' is not supported by this account", word));
  }
}

void Ktmanage::pwdChangeTime() {
  LocalRpcSession session(LEGACY_SOCKET_PATH, false, false);
  session.authenticateProcess();
  const std::string text = session.pwdChangeStatus();
  ++changes_;
  std::cout << text << std::endl;
}

void Ktmanage::changePassword() {
  if (newPassword_.empty()) newPassword_ = Random::newPassword();
  changePwdWithMachineCreds();
  ++changes_;
}

void Ktmanage::changePwdWithMachineCreds() {
  progress("Changing account '%s' password with machine credentials.", getAccountShortName().c_str());
  LocalRpcSession session(LEGACY_SOCKET_PATH, false, false);
  session.authenticateProcess();
  // The request takes a plain string: wipe that copy on every path.
  std::string pw(newPassword_.c_str(), newPassword_.size());
  int rc = 0;
  try {
    rc = session.setMachinePassword(pw);
  } catch (...) {
    if (!pw.empty()) WipeBytes(&pw[0], pw.size());
    throw;
  }
  if (!pw.empty()) WipeBytes(&pw[0], pw.size());
  if (rc == 0) return;
  if (rc == 34)
    throw BaseException(1039, "Password change verification is in progress", __FILE__, __LINE__, "BaseException");
  char buf[512];
  snprintf(buf, sizeof buf, "%s", LocalRpcSession::errorString(rc).c_str());
  throw BaseException(1009, buf, __FILE__, __LINE__, "BaseException");
}

}  // namespace torvic
