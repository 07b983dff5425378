// The update object of nameregister: one command (update, delete, add,
// list) for the host that the parameters describe, through one name-server
// client per server address, under the run's update lock.
#ifndef OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_NAME_REGISTER_H
#define OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_NAME_REGISTER_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "tools/directory/nameregister/name_register_params.h"
#include "tools/directory/nameregister/ns_updater.h"

namespace torvic {

class NameRegister {
 public:
  // The lock files: root's runs lock where other users cannot write.
  static constexpr const char* kLockFile = "/tmp/nameregister.lock";
  static constexpr const char* kRootLockFile = "/var/run/nameregister.lock";

  NameRegister();
  virtual ~NameRegister();
  NameRegister(const NameRegister&) = delete;
  NameRegister& operator=(const NameRegister&) = delete;

  // 0 when a command ran, -1 for a command outside 1..4.
  int execute(NameRegisterParams& params);
  void ddnsUpdate(NameRegisterParams& params);
  void ddnsDelete(NameRegisterParams& params);
  void ddnsAdd(NameRegisterParams& params);
  void ddnsList(NameRegisterParams& params);
  void checkRefresh(NameRegisterParams& params, unsigned int& bits);
  bool doList(NameRegisterParams& params, int section);

  // Server connection and zone discovery.
  NSUpdaterPtr connectToServer(NameRegisterParams& params);
  NSUpdaterPtr connect(NameRegisterParams& params, const std::string& address, const std::string& hostName,
                       const std::string& realm);
  bool isValidZone(NSUpdaterPtr updater, const std::string& host);
  static std::string parseDnsServerName(const std::string& serverText, std::string& realm);
  static std::string genPtrSOAName(const std::string& addr);

  // Host and pointer record maintenance.
  bool checkHostRecsChange(NSUpdaterPtr u, const std::string& host, const std::list<std::string>& addrs);
  bool checkPtrRecsChange(NSUpdaterPtr u, const std::string& host, const std::list<std::string>& addrs);
  bool checkRecsExists(NSUpdaterPtr u, const std::string& host, const std::list<std::string>& addrs);
  void deleteHostRecs(NSUpdaterPtr u, NameRegisterParams& params);
  void deletePtrRecs(NSUpdaterPtr u, NameRegisterParams& params, bool alsoWanted);
  int updateHostRecs(NSUpdaterPtr u, NameRegisterParams& params);
  void updatePtrRecs(NSUpdaterPtr u, NameRegisterParams& params);
  void addPtrRecs(NSUpdaterPtr u, NameRegisterParams& params);
  int updateHostRec(std::list<DnsRecordPtr> servers, const std::string& zone, const std::string& host,
                    NameRegisterParams& params);
  int updatePtrRec(std::list<DnsRecordPtr> servers, const std::string& zone, const std::string& ptrName,
                   NameRegisterParams& params);
  int deleteRecs(std::list<DnsRecordPtr> servers, const std::string& zone, const std::string& owner,
                 DnsType type, const NetBuf* data, NameRegisterParams& params);

  // Listing.
  void dumpHeader(NameRegisterParams& params, const std::string& title);
  void dumpRecordList(NameRegisterParams& params, const DnsRecordList& records, const std::shared_ptr<NetBuf>& msg);
  static std::string dsnExcept2Str(int code);

  // The update lock (an flock on the lock file, freed with its holder).
  void getLock(int64_t waitSeconds);
  void relLock();
  // The lock file of this run (kRootLockFile for root).
  std::string lockPath() const;
  void setLockPath(const std::string& path) { lockPath_ = path; }

  NSUpdaterPtr getCurrentUpdater() const { return currentUpdater; }
  // True once a server refused or failed a record change of this run.
  bool recordFailed() const { return recordFailed_; }

 private:
  void addPtrFor(NSUpdaterPtr u, NameRegisterParams& params, const std::string& addr);
  void deletePtrOf(NSUpdaterPtr u, NameRegisterParams& params, const std::string& addr, const NetBuf* data,
                   const char* deletedText);
  void dumpCommon(NameRegisterParams& params, const DnsRecord& r, const std::string& label);
  void dumpPair(NameRegisterParams& params, const std::string& label, const std::string& value);
  // One loop over the zone's address records: `send` through each server's
  // client until one answers 0.
  template <typename Send>
  int sendToZone(const char* function, std::list<DnsRecordPtr>& servers, NameRegisterParams& params, Send send);

  std::map<std::string, NSUpdaterPtr> updaterCache;
  NSUpdaterPtr currentUpdater;
  bool recordFailed_ = false;
  int lockFd = -1;
  std::string lockPath_;
  std::string heldPath_;
};

}  // namespace torvic

#endif
