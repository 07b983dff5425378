// The audit daemon's core object: the three on-disk spools (common,
// audit-trail, per-session), posting into them, the despooler thread that
// sends every record to the collector and removes it only after its
// acknowledgement, the continuation files of sessions, the one collector
// connection with the agent state, collector selection and status reports,
// and the tables of audited sessions.
//
// Lock order (all recursive): rebindMutex, connectionMutex, stateMutex;
// activeQueuesMutex and nudgeMutex after the connection or state lock;
// nothing is taken while nudgeMutex is held.
#ifndef OSTREL_AUDITSVCD_AUDITOR_H
#define OSTREL_AUDITSVCD_AUDITOR_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "daemons/auditsvcd/auditor_services.h"
#include "ravlo/dbq.h"
#include "ravlo/qvm_connection.h"
#include "ravlo/qvm_message.h"
#include "ravlo/scp.h"
#include "ravlo/secure_connection.h"
#include "ravlo/session_queue.h"
#include "ravlo/status.h"
#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/thread.h"

namespace zolt {
class IPCServer;
}

// The daemon's socket server while it runs (null otherwise); a fatal spool
// fault stops it.
extern std::atomic<zolt::IPCServer*> gServer;
// The spool file system is at or below its free-space minimum.
extern std::atomic<bool> gDiskFull;

// The one-shot log gate: false when the flag is set; otherwise true, and the
// flag is set while the disk is full. So a message is logged every time while
// the spool disk has room and once while it is full.
bool shouldPrintLog(bool& flag);

namespace Varmont {

// Spools and files below the data directory "/var/pellum".
constexpr const char* SESSIONS_SPOOL_KEY = "auditsvcd.sessions.spool";
constexpr const char* SESSIONS_SPOOL_DEFAULT = "spool-sessions";
constexpr const char* COMMON_SPOOL_KEY = "auditsvcd.spool";
constexpr const char* COMMON_SPOOL_DEFAULT = "spool-dbqc";
constexpr const char* TRAIL_SPOOL_KEY = "auditsvcd.at.spool";
constexpr const char* TRAIL_SPOOL_DEFAULT = "spool-atdbqc";
constexpr const char* CONTINUATION_DIR = "session";
// Records that cannot be decoded here, kept unchanged (root only).
constexpr const char* QUARANTINE_DIR = "quarantine";

// What collector discovery answers (the directory's view of this host).
struct DiscoveryResult {
  int state = 0;
  std::string message;
  std::string installation;
  bool fromGroupPolicy = false;
  std::string auditStore;
  bool siteAffinity = false;
  brisca::ServiceEndpointList collectors;
};

class Auditor : public AuditorServices {
 public:
  // Discovery with the cache age in seconds and the data directory.
  typedef std::function<void(int maxAge, const std::string& dataDir, DiscoveryResult& out)>
      CollectorFinder;
  // The collector connection; tests give one of their own.
  typedef std::function<std::shared_ptr<ravlo::QVMConnection>()> ConnectionFactory;

  Auditor();
  // `factory` makes the connection (and the probes of a rebind).
  explicit Auditor(ConnectionFactory factory);
  ~Auditor() noexcept override;
  Auditor(const Auditor&) = delete;
  Auditor& operator=(const Auditor&) = delete;

  // Opens the spools; the store's failures are thrown.
  void init(const std::string& sessionsDir, const std::string& commonDir,
            const std::string& trailDir);
  // Ends the despooler, closes the spools and the connection; once.
  void stop();

  // Spools.
  void postSessionData(const zolt::Guid& guid, const std::string& record) override;
  void postAuditTrailData(const std::string& record) override;
  void postMechanism(const std::shared_ptr<zolt::DBQ>& spool, const unsigned char* data,
                     uint32_t length);
  void nudgeDespooler();
  void resetLogIsPrinted();
  void flushDb();
  bool overDiskQuota() override;
  uint64_t getDbSize() override;
  uint64_t getDbSizeOnDisk() override;
  uint64_t getATDbSize() override;
  std::string getDbFile() const { return commonSpoolPath; }
  std::shared_ptr<ravlo::SessionQueueCollection> getSessionQueueCollectionPtr() override;
  uint64_t getDespoolRate() override { return despoolRate.load(); }
  void setSigned(bool v) { signed_ = v; }
  void setSealed(bool v) { sealed = v; }
  void setSymmetric(bool v) { symmetric = v; }
  void setServer(zolt::IPCServer* s) { server = s; }
  void verifyCollectorOnReconnect(bool forced) override;
  // Records that could not be decoded and were moved aside.
  uint32_t getQuarantinedCount() const { return quarantined.load(); }

  // The despooler thread.
  static void* runDespooler(void* auditor);

  // Continuation files (despooler only).
  std::string continueMessageFilePath(zolt::Guid guid) const;
  void saveContinueMessage(const zolt::Guid& guid, ravlo::QVMRequestMessage message);
  bool getContinueMessage(const zolt::Guid& guid, ravlo::QVMRequestMessage& message);
  void deleteContinueMessage(const zolt::Guid& guid);

  // Agent state.
  void setState(int newState, const std::string& description);
  // A running agent enters the disk-full state when the spool's disk is
  // `full` and leaves it when it is not; no other state changes.
  void followDiskState(bool full);
  void updateMaskedState();
  bool isStateDiffer();
  void getCurrentInfo(CurrentInfo& info) override;
  int getState();
  std::string currentCollector() override;
  std::shared_ptr<std::list<std::shared_ptr<ravlo::ConnectionInfo>>> getConnectionInfoList()
      override;
  bool isOnline();
  bool isATOnline();
  bool isOnlineMasked() override;
  bool isATOnlineMasked() override;
  int getHeartbeatFailureCount();
  bool isGuidInIPCServerClientList(const zolt::Guid& guid);
  void shutdownConnection();
  // The caller holds connectionMutex.
  void sendMessageCheckReply(ravlo::QVMRequestMessage& request, bool unused);
  void backoff(const char* reason, int seconds);

  // Collector selection.
  void setCollectorFinder(CollectorFinder finder) { finder_ = std::move(finder); }
  void getCollectorList(std::list<std::string>& siteList, std::list<std::string>& remoteList,
                        int& discoveryState, std::string& description);
  int rebindToBestSCP();
  void reconnect();
  int performRebind(std::string& before, std::string& after) override;

  // Repairs the name-service hook of auditing when it was lost and no
  // administrator switched it off (scheduler only). Throws
  // zolt::SystemException when "/etc/nsswitch.conf" cannot be examined.
  void monitorNssConf();

  // Status reports and spool control.
  void updateAgentStatus();
  void prepareSessionPingPayload(ravlo::SessionPingPayload& payload);
  void sendActiveList();
  void resumePausedSpools();
  int resumeSpool(std::string name) override;
  std::shared_ptr<std::list<std::shared_ptr<ravlo::SpoolInfo>>> getSpoolInfoList() override;
  int flushScpCache() override;

  // Tables of audited sessions.
  bool addTTY(const std::string& tty, const std::string& sessionId) override;
  bool addPSID(int psid, const std::string& sessionId) override;
  bool addSwrapPID(int pid, const std::string& sessionId) override;
  void removeTTY(const std::string& tty) override;
  void removePSID(int psid) override;
  void removeSwrapPID(int pid) override;
  bool isTTYAuditing(const std::string& tty) override;
  bool isPSIDAuditing(int psid) override;
  bool isSwrapAuditing(int pid) override;
  std::string getSessionIDFromTTY(const std::string& tty) override;
  std::string getSessionIDFromPSID(int psid) override;
  std::string getSessionIDFromSwrapPID(int pid) override;
  bool addUtmpEntity(const std::string& key, const std::string& tty,
                     const std::string& slaveTty) override;
  bool removeUtmpEntity(const std::string& key) override;
  void addCmdAuditSesswrap(int pid, const std::string& sessionId) override;
  void removeCmdAuditSesswrap(int pid) override;

 private:
  // Where the despooler stands within one pass.
  struct Cursor {
    int spool = 0;  // 0 common, 1 audit trail, 2 session spools
    std::shared_ptr<zolt::DBQ> queue;
    std::string label;
    ravlo::SessionQueueCollection::iterator position;
    std::shared_ptr<ravlo::SessionQueueCollection> sessions;
    std::shared_ptr<ravlo::SessionQueue> session;
    zolt::Guid guid;
  };
  // How the handling of one record ended.
  enum RecordOutcome { SENT, MOVE_ON, END_PASS };

  void despoolMechanism();
  void despool();
  RecordOutcome despoolRecord(Cursor& cursor, uint64_t& bytes);
  // False when the cursor has passed the last session spool.
  bool moveOn(Cursor& cursor);
  bool despoolOneSessionData(const std::shared_ptr<zolt::DBQ>& spool, const std::string& record);
  void despoolOneAuditTrailData(const std::string& record);
  void pauseSpool(Cursor& cursor, const std::string& text);
  // Deletes the spool of a session unless a post holds it or it has records.
  bool deleteSessionSpool(const zolt::Guid& guid, const std::shared_ptr<zolt::DBQ>& queue,
                          const std::string& label, const char* reason);
  // Moves a record that cannot be decoded aside and removes it from its spool.
  void quarantine(const std::shared_ptr<zolt::DBQ>& spool, const std::string& record,
                  const char* why);

  // The guarded spool operations.
  void getHeadGuarded(const std::shared_ptr<zolt::DBQ>& q, zolt::ByteArray& data,
                      unsigned int& length);
  void dequeueGuarded(const std::shared_ptr<zolt::DBQ>& q);
  template <class F>
  void guarded(const std::shared_ptr<zolt::DBQ>& q, F op);
  void onFatalSpoolFault(const std::shared_ptr<zolt::DBQ>& q, const zolt::FatalErrorException& e);

  bool tableTest(bool found, const char* kind, const std::string& key);
  bool tableAdded(bool added, const char* kind, const std::string& key, const std::string& id);
  void applyOptions(ravlo::QVMConnection& c);
  void markConnected();
  void growHeartbeatFailures();
  uint64_t fileLimit() const;

  ConnectionFactory factory_;
  CollectorFinder finder_;

  std::shared_ptr<zolt::Thread> despoolerThread;
  std::atomic<bool> stopping{false};
  std::shared_ptr<zolt::DBQ> commonSpool;
  std::shared_ptr<ravlo::SessionQueueCollection> sessionQueues;
  std::map<zolt::Guid, std::shared_ptr<zolt::DBQ>, ravlo::GuidLess> activeQueues;
  // Posts between taking a session's queue and finishing the enqueue.
  std::map<zolt::Guid, int, ravlo::GuidLess> postsInFlight;
  zolt::Mutex activeQueuesMutex;
  std::shared_ptr<zolt::DBQ> trailSpool;
  zolt::Mutex ttyMutex, psidMutex, swrapPidMutex;
  zolt::Mutex connectionMutex;
  zolt::Mutex utmpMutex;
  std::map<std::string, std::string> ttyMap;
  std::map<int, std::string> psidMap;
  std::map<int, std::string> swrapPidMap;
  std::map<std::string, std::string> utmpEntityMap;
  bool nudged = false;
  zolt::Mutex nudgeMutex;
  zolt::Mutex rebindMutex;

  int state = 0;
  std::string stateDescription, installation;
  bool installationFromGroupPolicy = false;
  std::string auditStore, collector;
  zolt::Mutex stateMutex;
  int stateMasked = 0;
  std::string stateDescriptionMasked, installationMasked;
  bool installationFromGroupPolicyMasked = false;
  std::string auditStoreMasked, collectorMasked;
  bool onlineMasked = false, atOnlineMasked = false;
  int heartbeatFailureCount = -1;

  std::shared_ptr<ravlo::QVMConnection> connection;
  bool signed_ = true, sealed = true, symmetric = true;
  ravlo::SCP scp;
  std::set<zolt::Guid, ravlo::GuidLess> sessionsInfoSent;
  std::atomic<uint32_t> despoolRate{0};
  std::shared_ptr<zolt::Status> commonSpoolStatus, trailSpoolStatus;
  std::atomic<bool> verifyCollector{false}, forcedRebind{false}, rebindRequested{false};
  zolt::IPCServer* server = nullptr;
  std::string commonSpoolPath, trailSpoolPath;
  timeval startupTime{};
  // The start on the one clock, for the rules that wait until the sessions
  // of before the start are known.
  time_t startedAt = 0;
  zolt::LoggerPtr logger;
  int previousDiscoveryState = 0;
  // One-shot messages: skipped flush, paused spool, back-off, exception
  // reply, three of collector selection, skipped audit-trail event, dropped
  // data.
  enum {
    LOG_FLUSH,
    LOG_PAUSED,
    LOG_BACKOFF,
    LOG_EXCEPTION_REPLY,
    LOG_EMPTY_LIST,
    LOG_CONFIGURED,
    LOG_NOT_CONFIGURED,
    LOG_AT_SKIPPED,
    LOG_DROPPED,
    LOG_FLAGS
  };
  bool logPrintedFlags[LOG_FLAGS] = {};
  std::atomic<uint32_t> quarantined{0};
  // The name-service monitor's last view of "/etc/nsswitch.conf" and of the
  // hook state.
  struct stat nsswitchStat {};
  bool nssHooked = false;
};

}  // namespace Varmont

#endif
