// The keytab tool's one object per run: the parameters the command line
// gave (each recorded in a flag word), the selected command, the checks of
// required and unneeded parameters for it, and its dispatch. Refusals are
// KtmanageException with the codes below; the command line words and
// numbers them for the user.
#ifndef OSTREL_TOOLS_DIRECTORY_KTMANAGE_KTMANAGE_H
#define OSTREL_TOOLS_DIRECTORY_KTMANAGE_KTMANAGE_H

#include <krb5/krb5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/directory/ktmanage/prop_utils.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"

class KtmanageException : public ULMOException {
 public:
  KtmanageException(int code, const char* message, const char* file, int line,
                    const char* className = "KtmanageException");
  ~KtmanageException() override;
};

namespace torvic {

enum KTMCommand : uint32_t {
  KTM_NONE = 0,
  KTM_NEW = 1,
  KTM_ADOPT = 2,
  KTM_DELETE = 3,
  KTM_COPY = 4,
  KTM_ADDSPN = 5,
  KTM_DELSPN = 6,
  KTM_CHANGE_PASSWORD = 7,
  KTM_RESET = 8,
  KTM_PWDTIME = 9,
};

// Where the credentials that bind to the directory come from.
enum CCNSource : int {
  CCN_USER_CACHE = 0,     // the invoking user's default cache
  CCN_MACHINE_CACHE = 1,  // the host's machine credentials
  CCN_NEW_CACHE = 2,      // a new in-memory cache from user and password
};

// Parameter flags.
enum KtmFlag : uint32_t {
  P_ACCOUNT = 0x00000001,
  P_DOMAIN = 0x00000002,
  P_SERVER = 0x00000004,
  P_PRINCIPAL = 0x00000008,
  P_ENCTYPE = 0x00000010,
  P_USER = 0x00000020,
  P_PASSWORD = 0x00000040,
  P_NEW_PASSWORD = 0x00000080,
  P_CONTAINER = 0x00000100,
  P_KEYTAB = 0x00000200,
  P_UPN = 0x00000400,
  P_DES = 0x00000800,
  P_TRUST = 0x00001000,
  P_NFS_CHECK = 0x00002000,
  P_VERBOSE = 0x00004000,
  P_FORCE = 0x00008000,
  P_LOCAL = 0x00010000,
  P_CCACHE_NAME = 0x00020000,
  P_ENTRIES = 0x00040000,
  P_VAZ_NAME = 0x00080000,
  P_GC_SERVER = 0x00100000,
  P_IGNORE_RISK = 0x00200000,
  P_MACHINE_CREDS = 0x00400000,
  P_ALLOW_PROMPT = 0x00800000,
  P_COMPUTER_OBJECT = 0x01000000,
  P_PASSWD_NEVER_EXPIRE = 0x02000000,
  P_LOCAL_CONFIG = 0x04000000,
  P_CCACHE_UNIXUSERS = 0x08000000,
  P_SET_ACCT_ENCTYPE = 0x10000000,
  P_SRC_KEYTAB = 0x20000000,
};

struct P2S {
  uint32_t flag;
  const char* name;
};
// The display names of the parameters, in report order.
constexpr int P2S_TABLE_SIZE = 28;
extern const P2S p2sTable[P2S_TABLE_SIZE];

// The tool-wide progress switch (set by execute from --verbose).
extern bool ktmVerbose;

class Ktmanage {
 public:
  Ktmanage();
  Ktmanage(const Ktmanage&) = delete;
  Ktmanage& operator=(const Ktmanage&) = delete;

  // Setters; each records its flag.
  void setCommand(KTMCommand command);
  void setAccount(const char* account);
  void addPrincipal(const char* text);
  void addEncType(const char* type);
  void clrEncTypes() { encTypes_.clear(); }
  void setUser(const char* user);
  void setPassword(const char* password);
  void setNewPassword(const char* password);
  void setCCNSource(CCNSource source);
  void setCreateComputerObject();
  void setPasswdNeverExpire();
  void setKeyTabEntries(int entries);
  void setCCacheUnixusers(const char* text);
  void setAccountVazName(const char* name);
  void setDomain(const char* domain);
  void setServer(const char* server);
  void setGCServer(const char* server);
  void setContainer(const char* container);
  void setKeyTab(const char* keytab);
  void setSrcKeyTab(const char* keytab);
  void setCCacheName(const char* name);
  void setUPN(const std::string& upn);
  void setTrust() { flags_ |= P_TRUST; }
  void setDES() { flags_ |= P_DES; }
  void setNFSCheck() { flags_ |= P_NFS_CHECK; }
  void setVerbose() { flags_ |= P_VERBOSE; }
  void setForce() { flags_ |= P_FORCE; }
  void setLocal() { flags_ |= P_LOCAL; }
  void setIgnoreRisk() { flags_ |= P_IGNORE_RISK; }
  void setAllowPrompt() { flags_ |= P_ALLOW_PROMPT; }
  void setLocalConfig() { flags_ |= P_LOCAL_CONFIG; }
  void setAcctEnctypeParam() { flags_ |= P_SET_ACCT_ENCTYPE; }
  void setCurPrincipal(const char* p) { curPrincipal_ = p != nullptr ? p : ""; }
  void setRealm(const std::string& realm) { realm_ = realm; }

  KTMCommand getCommand() const { return command_; }
  uint32_t getFlags() const { return flags_; }
  std::string getAccount() const { return account_; }
  std::string getDomain() const { return domain_; }
  std::string getServer() const { return server_; }
  std::string getGCServer() const { return gcServer_; }
  std::string getContainer() const { return container_; }
  std::string getUser() const { return user_; }
  std::string getKeyTab() const { return keytab_; }
  std::string getSrcKeyTab() const { return srcKeytab_; }
  std::string getCurPrincipal() const { return curPrincipal_; }
  std::string getUPN() const { return upn_; }
  std::string getCCacheUnixusers() const { return ccacheUnixusers_; }
  std::string getRealm() const { return realm_; }
  Shredder getPassword() const { return password_; }
  Shredder getNewPassword() const { return newPassword_; }
  const std::vector<std::string>& getPrincipals() const { return principals_; }
  const std::vector<std::string>& getEncTypes() const { return encTypes_; }
  int getKeyTabEntries() const { return keytabEntries_; }
  std::string getHostShortName() const { return hostShortName_; }
  std::string getHostLongName() const { return hostLongName_; }
  std::string getHostVazName() const { return hostVazName_; }
  std::string getHostDN() const { return hostDN_; }
  std::string getAccountShortName() const { return account_.empty() ? hostShortName_ : account_; }
  std::string getAccountLongName() const { return accountLongName_.empty() ? hostLongName_ : accountLongName_; }
  std::string getAccountVazName() const { return accountVazName_.empty() ? hostVazName_ : accountVazName_; }
  std::string getAccountDN() const { return accountDN_.empty() ? hostDN_ : accountDN_; }
  int getChanges() const { return changes_; }
  CCNSource getCCNSource() const { return ccnSource_; }

  bool isAccountVazName() const { return (flags_ & P_VAZ_NAME) != 0; }
  bool isTrust() const { return (flags_ & P_TRUST) != 0; }
  bool isDES() const { return (flags_ & P_DES) != 0; }
  bool isUPN() const { return (flags_ & P_UPN) != 0; }
  bool isNFSCheck() const { return (flags_ & P_NFS_CHECK) != 0; }
  bool isVerbose() const { return (flags_ & P_VERBOSE) != 0; }
  bool isForce() const { return (flags_ & P_FORCE) != 0; }
  bool isLocal() const { return (flags_ & P_LOCAL) != 0; }
  bool isIgnoreRisk() const { return (flags_ & P_IGNORE_RISK) != 0; }
  bool isAllowPrompt() const { return (flags_ & P_ALLOW_PROMPT) != 0; }
  bool isLocalConfig() const { return (flags_ & P_LOCAL_CONFIG) != 0; }
  bool isSettingAcctEnctypeParam() const { return (flags_ & P_SET_ACCT_ENCTYPE) != 0; }
  bool isCreatingComputerObject() const { return createComputerObject_; }
  bool isPasswdNeverExpire() const { return passwdNeverExpire_; }
  bool isRemoteForce() const { return isForce() && !isLocal(); }
  bool isLocalMachineAccount() const { return account_.empty(); }
  bool keyTabExists() const;
  bool srcKeyTabExists() const;
  // The configuration holds settings of the account.
  bool propsExists() const { return props_.accountExists(account_); }
  PropUtils& props() { return props_; }
  // Without -K: the keytab the configuration records for the account, or
  // the system keytab for the host's own account.
  void initKeyTab();

  // True when the command's required parameters were given; otherwise
  // raises code 3.
  bool chkRequiredParams();
  void chkRequiredParams(unsigned int mask);
  // The display names of given parameters the command does not use, joined
  // by ", "; empty when none. For a change of the host's own password it
  // switches to the machine credentials.
  std::string chkUnneededParams();
  std::string cmdToString() const;
  // Runs the selected command.
  void execute();

  // The keytab checks of a path (world-writable directories, code 22);
  // may rewrite it to the checked directory's path.
  void checkKeyTabFile(std::string& path);
  // Copies the keys of the given principals from the source keytab into
  // the keytab.
  void copyKeyTab();
  // Prints the daemon's report of the last machine password change.
  void pwdChangeTime();
  // The host's own password, set by the daemon (which rewrites its keytab).
  void changePassword();
  void changePwdWithMachineCreds();
  // The user principal name to give the account: the given UPN, unless it
  // names one of the keytab principals (ignoring case) or none was given,
  // then the account principal name.
  std::string keyTabUPN() const;
  // The principal's last key version in the keytab ("@" and the realm added
  // to a name without one); code 24 when it has none.
  unsigned int checkPrincipalNameInKeytab(const std::string& name) const;
  // The msDS-SupportedEncryptionTypes bits of the encryption types (code 26
  // for a word without one).
  void setAcctEnctype();
  // Refuses (code 26) a type the account's bits do not allow; bits 0 allow
  // all.
  void checkAcctEnctype() const;

  // Values the initialisation derives for the account.
  void setAccountPrincipalName(const std::string& name) { accountPrincipalName_ = name; }
  std::string getAccountPrincipalName() const { return accountPrincipalName_; }
  void setKeyTabPrincipals(const std::vector<std::string>& names) { keytabPrincipals_ = names; }
  const std::vector<std::string>& getKeyTabPrincipals() const { return keytabPrincipals_; }
  void setAcctEnctypeBits(unsigned int bits) { acctEnctypeBits_ = bits; }
  unsigned int getAcctEnctypeBits() const { return acctEnctypeBits_; }

 private:
  void progress(const char* format, ...) __attribute__((format(printf, 2, 3)));

  PropUtils props_;
  KTMCommand command_ = KTM_NONE;
  uint32_t flags_ = 0;
  std::string keytab_;
  std::string srcKeytab_;
  std::string ccacheName_;
  std::string user_;
  Shredder password_;
  Shredder newPassword_;
  std::string hostShortName_;
  std::string hostLongName_;
  std::string hostVazName_;
  std::string hostDN_;
  std::string account_;
  std::string accountLongName_;
  std::string accountVazName_;
  std::string accountDN_;
  std::string realm_;
  std::string domain_;
  std::string server_;
  std::string gcServer_;
  std::string container_;
  std::vector<std::string> principals_;
  std::string upn_;
  std::vector<std::string> encTypes_;
  int keytabEntries_ = 0;
  int changes_ = 0;
  CCNSource ccnSource_ = CCN_USER_CACHE;
  std::string curPrincipal_;
  bool createComputerObject_ = false;
  bool passwdNeverExpire_ = false;
  std::string ccacheUnixusers_;
  std::string accountPrincipalName_;
  std::vector<std::string> keytabPrincipals_;
  unsigned int acctEnctypeBits_ = 0;
};

}  // namespace torvic

#endif
