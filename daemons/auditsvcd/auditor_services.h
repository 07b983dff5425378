// What the IPC server asks of the audit daemon core: its tables of audited
// sessions, its spools and its collector link, behind one interface. The
// daemon core implements it; tests put an auditor of their own behind it.
//
// Session records reach the core already serialized (the collector request's
// bytes): postSessionData appends them as one record to the session's spool
// (the common spool for the null GUID).
#ifndef OSTREL_AUDITSVCD_AUDITOR_SERVICES_H
#define OSTREL_AUDITSVCD_AUDITOR_SERVICES_H

#include <stdint.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "ravlo/connection_info.h"
#include "ravlo/session_queue.h"
#include "ravlo/spool_info.h"
#include "zolt/guid.h"

namespace Varmont {

// The daemon's state as message 91 reports it.
struct CurrentInfo {
  int state = 0;
  std::string detail;
  std::string installation;
  bool fromGroupPolicy = false;
  std::string auditStore;
  std::string collector;
};

class AuditorServices {
 public:
  virtual ~AuditorServices() = default;

  // Tables of audited sessions: true when added (not listed before).
  virtual bool addTTY(const std::string& tty, const std::string& sessionId) = 0;
  virtual bool addPSID(int psid, const std::string& sessionId) = 0;
  virtual bool addSwrapPID(int pid, const std::string& sessionId) = 0;
  virtual void removeTTY(const std::string& tty) = 0;
  virtual void removePSID(int psid) = 0;
  virtual void removeSwrapPID(int pid) = 0;
  virtual bool isTTYAuditing(const std::string& tty) = 0;
  virtual bool isPSIDAuditing(int psid) = 0;
  virtual bool isSwrapAuditing(int pid) = 0;
  virtual std::string getSessionIDFromTTY(const std::string& tty) = 0;
  virtual std::string getSessionIDFromPSID(int psid) = 0;
  virtual std::string getSessionIDFromSwrapPID(int pid) = 0;
  virtual bool addUtmpEntity(const std::string& key, const std::string& tty,
                             const std::string& slaveTty) = 0;
  virtual bool removeUtmpEntity(const std::string& key) = 0;
  virtual void addCmdAuditSesswrap(int pid, const std::string& sessionId) = 0;
  virtual void removeCmdAuditSesswrap(int pid) = 0;

  // Spools.
  virtual void postSessionData(const zolt::Guid& guid, const std::string& record) = 0;
  virtual void postAuditTrailData(const std::string& record) = 0;
  virtual bool overDiskQuota() = 0;
  virtual uint64_t getDbSize() = 0;
  virtual uint64_t getATDbSize() = 0;
  virtual uint64_t getDbSizeOnDisk() = 0;
  virtual uint64_t getDespoolRate() = 0;
  virtual std::shared_ptr<ravlo::SessionQueueCollection> getSessionQueueCollectionPtr() = 0;
  virtual std::shared_ptr<std::list<std::shared_ptr<ravlo::SpoolInfo>>> getSpoolInfoList() = 0;
  // 0, or 502 when no session spool has the GUID.
  virtual int resumeSpool(std::string name) = 0;

  // The collector link.
  virtual bool isOnlineMasked() = 0;
  virtual bool isATOnlineMasked() = 0;
  virtual std::string currentCollector() = 0;
  virtual void getCurrentInfo(CurrentInfo& info) = 0;
  // A copy of the collector connection's list of records (empty without a
  // connection), as message 92 reports them.
  virtual std::shared_ptr<std::list<std::shared_ptr<ravlo::ConnectionInfo>>> getConnectionInfoList() = 0;
  // 0 changed, 1 to 5 as the rebind ended; fills the collectors before and after.
  virtual int performRebind(std::string& before, std::string& after) = 0;
  virtual int flushScpCache() = 0;
  virtual void verifyCollectorOnReconnect(bool verify) = 0;
};

}  // namespace Varmont

// The daemon's single auditor, set before the IPC server runs.
extern Varmont::AuditorServices* gAuditor;
// Set after a reload: the core checks the settings in its next cycle.
extern volatile unsigned char gPropsCheck;

// The source encoding of terminal data, set at start-up; "utf8" means no
// conversion.
extern std::string gSrcEncoding;

// Set while this process serves the audit daemon's socket: the name-service
// module, loaded into this process too, then answers from the local files
// and never asks the daemon (whose workers would wait on themselves).
extern "C" volatile int pellum_nss_guard;

// The fourteen action counters (message 190) and their lock.
struct ActionCount {
  uint32_t checkConnection, sendActiveList, updateAgentStatus, rebindToBestScp;
  uint32_t tryToConnectCollector, postSessionData, flushScpCache, collectorConnect;
  uint32_t updateAgentStatusFailed, despoolFailed, nssCallsByName, nssCallsByUid;
  uint32_t sesswrapConnect, sesswrapDisconnect;
};
extern ActionCount actionCount;
extern std::mutex actionCountMutex;

// Adds one to a counter under actionCountMutex.
void IncrementActionCount(uint32_t ActionCount::*counter);

#endif
