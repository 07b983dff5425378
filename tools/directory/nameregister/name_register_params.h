// The parameters of one nameregister run: the host (short and fully
// qualified names, addresses), its DNS domain and servers, the records'
// lifetime, the Kerberos identity, the command and its options, and the
// listing text the list command collects.
#ifndef OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_NAME_REGISTER_PARAMS_H
#define OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_NAME_REGISTER_PARAMS_H

#include <cstdint>
#include <exception>
#include <list>
#include <string>

#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

enum NameRegisterCmd : int { NR_CMD_NONE = 0, NR_CMD_UPDATE = 1, NR_CMD_DELETE = 2, NR_CMD_ADD = 3, NR_CMD_LIST = 4 };

class NameRegisterParams {
 public:
  // Bits of getCmdLine: what came from the command line.
  enum : int32_t { CL_LONG_HOST = 1, CL_HOST_ADDR = 2, CL_TTL = 4 };

  NameRegisterParams();
  virtual ~NameRegisterParams();

  void setUser(const std::string& user);
  void setPassword(const std::string& password) { password_ = Shredder(password); }
  void addDnsServer(const std::string& s) { dnsServers_.push_back(s); }
  void setDnsDomain(const std::string& d) { dnsDomain_ = d; }
  void setShortHostName(const std::string& n) { shortHostName_ = n; }
  void setLongHostName(const std::string& n) {
    longHostName_ = n;
    cmdLine_ |= CL_LONG_HOST;
  }
  void addHostAddr(const std::string& a) {
    hostAddrs_.push_back(a);
    cmdLine_ |= CL_HOST_ADDR;
  }
  void setTTL(uint32_t ttl) {
    ttl_ = ttl;
    cmdLine_ |= CL_TTL;
  }
  void setCCNSource(CCNSource s) { ccnSource_ = s; }
  void setRefresh(bool v) { refresh_ = v; }
  void setForce(bool v) { force_ = v; }
  void setVerbose(bool v) { verbose_ = v; }
  void setCmd(NameRegisterCmd c) { cmd_ = c; }
  void setUseCreds(bool v) { useCreds_ = v; }
  void setUseSecure(bool v) { useSecure_ = v; }
  void setIgnorePTR(bool v) { ignorePTR_ = v; }
  // Tests and callers that bring their own cache.
  void setCredCacheName(const std::string& n) { credCacheName_ = n; }

  std::list<std::string>& getDnsServers() { return dnsServers_; }
  std::list<std::string>& getHostAddrs() { return hostAddrs_; }
  std::string getLongHostName() const { return longHostName_; }
  std::string getCredCacheName() const { return credCacheName_; }
  // Why no credential cache could be had (null when none was asked for or
  // one was had): thrown when a server then wants a signed update.
  std::exception_ptr getCredFailure() const { return credFailure_; }
  void* getKrb5ServerLocator() const { return krb5ServerLocator_; }
  NameRegisterCmd getCmd() const { return cmd_; }
  uint32_t getTTL() const { return ttl_; }
  int32_t getCmdLine() const { return cmdLine_; }
  bool isForce() const { return force_; }
  bool isVerbose() const { return verbose_; }
  bool isUseCreds() const { return useCreds_; }
  bool isUseSecure() const { return useSecure_; }
  bool isIgnorePTR() const { return ignorePTR_; }
  const std::string& getDnsDomain() const { return dnsDomain_; }
  const std::string& getUser() const { return user_; }

  void rDumpAdd(const std::string& text, bool newline) {
    rDump_ += text;
    if (newline) rDump_ += "\n";
  }
  void rDumpNewLine() { rDump_ += "\n"; }
  std::string rDumpGet() const { return rDump_; }

  // Completes names, domain, addresses and the credential cache; throws
  // NameRegisterException code 6 when a value cannot be found.
  void setDefaults();
  void getHostAndDomainInfo();

 private:
  std::string user_;
  Shredder password_;
  std::list<std::string> dnsServers_;
  std::string dnsDomain_;
  std::string shortHostName_;
  std::string longHostName_;
  std::list<std::string> hostAddrs_;
  std::string credCacheName_;
  std::exception_ptr credFailure_;
  void* krb5ServerLocator_ = nullptr;
  CCNSource ccnSource_ = CCN_USER;
  bool refresh_ = false;
  bool force_ = false;
  bool verbose_ = false;
  NameRegisterCmd cmd_ = NR_CMD_NONE;
  bool useCreds_ = true;
  bool useSecure_ = false;
  std::string rDump_;
  uint32_t ttl_ = 1200;
  int32_t cmdLine_ = 0;
  bool ignorePTR_ = false;
};

// The run's verbose mode (set by NameRegister::execute).
bool NameRegisterVerbose();
void SetNameRegisterVerbose(bool on);
// Logs at DEBUG on "cli.nameregister" and, in verbose mode, writes the same
// line to standard error.
void NameRegisterEcho(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Logs it and writes it to standard error in every mode.
void NameRegisterReport(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace torvic

#endif
