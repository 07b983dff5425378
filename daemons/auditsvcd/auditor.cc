// The auditor object: construction, the spools and posting into them, the
// disk quota, spool sizes, the agent state with its masked copy, the checked
// exchange with the collector and the back-off.
#include "daemons/auditsvcd/auditor.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "daemons/auditsvcd/cmd_audit_caches.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/host_paths.h"
#include "ravlo/login_records.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "zolt/clock.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

std::atomic<zolt::IPCServer*> gServer{nullptr};
std::atomic<bool> gDiskFull{false};

bool shouldPrintLog(bool& flag) {
  if (flag) return false;
  if (gDiskFull.load()) flag = true;
  return true;
}

namespace Varmont {

using zolt::Lock;
using zolt::Logger;

namespace {

const int kBlockSize = 512;
const char* const kFileLimitKey = "spool.max.single.file.size";
const unsigned kFileLimitDefaultKiB = 10240;

// The request type of a serialized record (its first two bytes, big-endian).
int RecordType(const std::string& record) {
  if (record.size() < 2) return -1;
  return (static_cast<unsigned char>(record[0]) << 8) | static_cast<unsigned char>(record[1]);
}

}  // namespace

Auditor::Auditor() : Auditor([] { return std::make_shared<ravlo::SecureConnection>(); }) {}

Auditor::Auditor(ConnectionFactory factory) : factory_(std::move(factory)) {
  logger = zolt::getLogger("qvm.auditsvcd.auditor", false);
  startedAt = zolt::Now();
  if (gettimeofday(&startupTime, nullptr) != 0) {
    startupTime.tv_sec = zolt::HostNow();
    startupTime.tv_usec = 0;
  }
  if (stat(ravlo::NSSWITCH_CONF, &nsswitchStat) != 0) nsswitchStat = {};
  nssHooked = ravlo::IsHooked();
  connection = factory_();
  finder_ = [this](int maxAge, const std::string& dataDir, DiscoveryResult& r) {
    scp.getCollectors(maxAge, dataDir, r.state, r.message, r.installation, r.fromGroupPolicy,
                      r.auditStore, r.siteAffinity, r.collectors);
  };
  stopping = false;
  despoolerThread = std::make_shared<zolt::Thread>();
  despoolerThread->start("Despooler", &Auditor::runDespooler, this, 0);
  resetLogIsPrinted();
}

Auditor::~Auditor() noexcept {
  try {
    stop();
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, Logger::WARN, "Error while stopping the auditor: %s", e.what());
  }
}

uint64_t Auditor::fileLimit() const {
  return static_cast<uint64_t>(
             zolt::Props(false, false).getUInt(kFileLimitKey, kFileLimitDefaultKiB)) *
         1024;
}

void Auditor::init(const std::string& sessionsDir, const std::string& commonDir,
                   const std::string& trailDir) {
  uint64_t limit = fileLimit();
  auto common = std::make_shared<zolt::DBQComposite>(kBlockSize);
  common->setDbqMaxSize(limit);
  auto trail = std::make_shared<zolt::DBQComposite>(kBlockSize);
  common->open(commonDir, zolt::DBQReadWrite, 0600, true, "Common");
  trail->open(trailDir, zolt::DBQReadWrite, 0600, true, "AT");
  commonSpool = common;
  trailSpool = trail;
  commonSpoolPath = commonDir;
  trailSpoolPath = trailDir;
  commonSpoolStatus = std::make_shared<zolt::Status>(zolt::Path(commonDir + ".status"));
  trailSpoolStatus = std::make_shared<zolt::Status>(zolt::Path(trailDir + ".status"));
  sessionQueues = std::make_shared<ravlo::SessionQueueCollection>(zolt::Path(sessionsDir), limit,
                                                                  zolt::DBQReadWrite);
  std::string dir = std::string(ravlo::DATA_DIR) + "/" + CONTINUATION_DIR;
  if (mkdir(dir.c_str(), 0600) != 0 && errno != EEXIST)
    ZOLT_LOG(logger, Logger::WARN, "Cannot create %s: %s", dir.c_str(), strerror(errno));
}

void Auditor::stop() {
  if (stopping.exchange(true)) return;
  nudgeDespooler();
  if (despoolerThread) despoolerThread->join();
  if (commonSpool) commonSpool->close();
  if (trailSpool) trailSpool->close();
  sessionQueues.reset();
  {
    Lock l(connectionMutex);
    if (connection) {
      connection->disconnect();
      connection.reset();
    }
  }
  Lock s(stateMutex);
  collector.clear();
  setState(ravlo::AgentState::STOPPED, "");
}

// ---------------------------------------------------------------- posting

void Auditor::onFatalSpoolFault(const std::shared_ptr<zolt::DBQ>& q,
                                const zolt::FatalErrorException& e) {
  q->handleFatalErrorException(e);
  zolt::IPCServer* s = gServer.load();
  if (!s) throw e;
  s->setStop();
}

template <class F>
void Auditor::guarded(const std::shared_ptr<zolt::DBQ>& q, F op) {
  try {
    op();
  } catch (const zolt::FatalErrorException& e) {
    onFatalSpoolFault(q, e);
  } catch (const ZOLTException& e) {
    q->handleException(e);
    op();
  }
}

void Auditor::getHeadGuarded(const std::shared_ptr<zolt::DBQ>& q, zolt::ByteArray& data,
                             unsigned int& length) {
  length = 0;
  guarded(q, [&] { q->getHead(data, length); });
}

void Auditor::dequeueGuarded(const std::shared_ptr<zolt::DBQ>& q) {
  guarded(q, [&] { q->dequeue(); });
}

void Auditor::postSessionData(const zolt::Guid& guid, const std::string& record) {
  IncrementActionCount(&ActionCount::postSessionData);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record.data());
  if (guid.isNull()) {
    postMechanism(commonSpool, bytes, static_cast<uint32_t>(record.size()));
    return;
  }
  std::string text = guid.toSwappedMSString();
  std::shared_ptr<zolt::DBQ> queue;
  {
    Lock l(activeQueuesMutex);
    auto it = activeQueues.find(guid);
    if (it != activeQueues.end()) {
      ZOLT_LOG(logger, Logger::DEBUG, "Using already active DBQ %s", text.c_str());
      queue = it->second;
    } else {
      ZOLT_LOG(logger, Logger::DEBUG, "DBQ %s is not currently active", text.c_str());
      std::string status = (sessionQueues->getDirectory() /
                            zolt::Path(ravlo::SessionQueueCollection::bucketName(guid)) /
                            zolt::Path(text + ravlo::SPOOL_STATUS_EXT))
                               .string('/', true);
      struct stat st;
      std::shared_ptr<ravlo::SessionQueue> sq;
      if (::stat(status.c_str(), &st) != 0) {
        ZOLT_LOG(logger, Logger::DEBUG, "Creating a session queue with GUID %s", text.c_str());
        sq = sessionQueues->add(guid, fileLimit());
      } else {
        ZOLT_LOG(logger, Logger::DEBUG, "Using existing session queue with GUID %s", text.c_str());
        sq = sessionQueues->getSessionQueue(guid);
      }
      queue = sessionQueues->getDBQ(sq, kBlockSize);
      activeQueues[guid] = queue;
    }
    // The despooler leaves this session's spool in place until the post is in.
    ++postsInFlight[guid];
  }
  try {
    postMechanism(queue, bytes, static_cast<uint32_t>(record.size()));
  } catch (...) {
    Lock l(activeQueuesMutex);
    if (--postsInFlight[guid] == 0) postsInFlight.erase(guid);
    throw;
  }
  Lock l(activeQueuesMutex);
  if (--postsInFlight[guid] == 0) postsInFlight.erase(guid);
  if (RecordType(record) == ravlo::EndTermSession) {
    ZOLT_LOG(logger, Logger::DEBUG, "Removing auditor's active DBQ reference for %s", text.c_str());
    activeQueues.erase(guid);
  }
}

void Auditor::postAuditTrailData(const std::string& record) {
  Lock l(stateMutex);
  if (state != ravlo::AgentState::SPOOL_DISK_FULL) {
    postMechanism(trailSpool, reinterpret_cast<const unsigned char*>(record.data()),
                  static_cast<uint32_t>(record.size()));
  } else if (shouldPrintLog(logPrintedFlags[LOG_AT_SKIPPED])) {
    ZOLT_LOG(logger, Logger::WARN, "Skipping audit trail data due to partition full");
  }
}

void Auditor::postMechanism(const std::shared_ptr<zolt::DBQ>& spool, const unsigned char* data,
                            uint32_t length) {
  if (!data || length == 0 || !spool) return;
  zolt::ByteArray buffer(new unsigned char[length]);
  memcpy(buffer.get(), data, length);
  try {
    spool->enqueue(buffer, length);
  } catch (const zolt::FatalErrorException& e) {
    onFatalSpoolFault(spool, e);
  } catch (const ZOLTException& e) {
    if (!overDiskQuota()) {
      spool->handleException(e);
      spool->enqueue(buffer, length);
    } else if (shouldPrintLog(logPrintedFlags[LOG_DROPPED])) {
      ZOLT_LOG(logger, Logger::ERROR,
               "Error in pushing data to spool file because disk quota is full. Data is dropped. "
               "Please check the disk space.");
    }
  }
  nudgeDespooler();
}

void Auditor::nudgeDespooler() {
  Lock l(nudgeMutex);
  nudged = true;
  l.signalAll();
}

void Auditor::resetLogIsPrinted() {
  for (bool& f : logPrintedFlags) f = false;
}

bool Auditor::overDiskQuota() {
  if (commonSpoolPath.empty()) return false;
  std::string minimum = zolt::Props(false, false).getProperty("spool.diskspace.min", "10");
  int64_t freeBytes = static_cast<int64_t>(ravlo::freeSpaceOnFS(commonSpoolPath.c_str()));
  int64_t total = static_cast<int64_t>(ravlo::totalSpaceOnFS(commonSpoolPath.c_str()));
  if (total <= 0) return false;
  int percentFree =
      static_cast<int>(static_cast<float>(freeBytes) / static_cast<float>(total) * 100.0f);
  long long value = 0;
  int kind = 0;
  ravlo::parseNumberType(minimum, value, kind);
  if (kind == 1 && value >= freeBytes) {
    ZOLT_LOG(logger, Logger::DEBUG, "overDiskQuota - ByteFree: %lld minimum: %lld, returning true",
             static_cast<long long>(freeBytes), value);
    return true;
  }
  if (kind == 0 && value >= percentFree) {
    ZOLT_LOG(logger, Logger::DEBUG, "overDiskQuota - percentFree: %d minimum: %d, returning true",
             percentFree, static_cast<int>(value));
    return true;
  }
  return false;
}

void Auditor::flushDb() {
  if (overDiskQuota() && !commonSpoolPath.empty()) {
    uint64_t freeBytes = ravlo::freeSpaceOnFS(commonSpoolPath.c_str());
    if (freeBytes <= 10239) {
      if (shouldPrintLog(logPrintedFlags[LOG_FLUSH]))
        ZOLT_LOG(logger, Logger::WARN,
                 "Skipping DB flush because the filesystem is too full to recreate the database. "
                 "Free bytes: %llu",
                 static_cast<unsigned long long>(freeBytes));
      return;
    }
  }
  ZOLT_LOG(logger, Logger::DEBUG, "Attempting to reclaim spool disk space");
  if (commonSpool) commonSpool->flushDb();
  if (trailSpool) trailSpool->flushDb();
}

uint64_t Auditor::getDbSize() {
  uint64_t size = 0;
  if (commonSpool) guarded(commonSpool, [&] { size = commonSpool->getDataSize(); });
  auto sessions = sessionQueues;
  return size + (sessions ? sessions->getDataSize() : 0);
}

uint64_t Auditor::getDbSizeOnDisk() {
  int64_t size = commonSpool ? commonSpool->getQueueSizeOnDisk() : 0;
  auto sessions = sessionQueues;
  if (sessions) size += sessions->getQueueSizeOnDisk();
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

uint64_t Auditor::getATDbSize() { return trailSpool ? trailSpool->getDataSize() : 0; }

std::shared_ptr<ravlo::SessionQueueCollection> Auditor::getSessionQueueCollectionPtr() {
  return sessionQueues;
}

void Auditor::verifyCollectorOnReconnect(bool forced) {
  verifyCollector = true;
  forcedRebind = forced;
}

// ---------------------------------------------------------------- agent state

void Auditor::setState(int newState, const std::string& description) {
  Lock l(stateMutex);
  if (description != stateDescription) {
    ZOLT_LOG(logger, Logger::DEBUG, "Changing state description from '%s' to '%s'",
             stateDescription.c_str(), description.c_str());
    stateDescription = description;
  }
  if (newState != state) {
    ZOLT_LOG(logger, Logger::DEBUG, "Changing state from '%s' to '%s'",
             ravlo::AgentState::EnumToString(state).c_str(),
             ravlo::AgentState::EnumToString(newState).c_str());
    state = newState;
  }
  updateMaskedState();
  if (state == ravlo::AgentState::RUNNING) {
    heartbeatFailureCount = 0;
    ZOLT_LOG(logger, Logger::DEBUG, "Heartbeat failure count was updated to %d",
             heartbeatFailureCount);
  }
}

bool Auditor::isStateDiffer() {
  Lock l(stateMutex);
  return stateMasked != state || stateDescriptionMasked != stateDescription ||
         installationMasked != installation ||
         installationFromGroupPolicyMasked != installationFromGroupPolicy ||
         auditStoreMasked != auditStore || collectorMasked != collector ||
         onlineMasked != isOnline() || atOnlineMasked != isATOnline();
}

void Auditor::updateMaskedState() {
  Lock l(stateMutex);
  int tolerance = zolt::Props(false, false).getInt("agent.max.missed.update.tolerance", 4);
  if (state == ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR && heartbeatFailureCount != -1 &&
      heartbeatFailureCount < tolerance) {
    ZOLT_LOG(logger, Logger::DEBUG, "Masked state is not updated");
    return;
  }
  if (!isStateDiffer()) return;
  if (state == ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR &&
      stateMasked != ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR && !collectorMasked.empty() &&
      heartbeatFailureCount != -1) {
    ZOLT_LOG(logger, Logger::WARN, "Unable to connect to collector: %s", collectorMasked.c_str());
  } else if (state == ravlo::AgentState::RUNNING && stateMasked != ravlo::AgentState::RUNNING &&
             heartbeatFailureCount != -1) {
    ZOLT_LOG(logger, Logger::INFO, "Connected to collector: %s", collector.c_str());
  }
  stateMasked = state;
  stateDescriptionMasked = stateDescription;
  installationMasked = installation;
  installationFromGroupPolicyMasked = installationFromGroupPolicy;
  auditStoreMasked = auditStore;
  collectorMasked = collector;
  onlineMasked = isOnline();
  atOnlineMasked = isATOnline();
  ZOLT_LOG(logger, Logger::DEBUG,
           "Masked state updated: state = \"%s\", stateDescription = \"%s\", installation = "
           "\"%s\", auditStore = \"%s\", collector = \"%s\", online = %s, ATOnline = %s",
           ravlo::AgentState::EnumToString(stateMasked).c_str(), stateDescriptionMasked.c_str(),
           installationMasked.c_str(), auditStoreMasked.c_str(), collectorMasked.c_str(),
           onlineMasked ? "true" : "false", atOnlineMasked ? "true" : "false");
}

void Auditor::getCurrentInfo(CurrentInfo& info) {
  Lock l(stateMutex);
  info.state = stateMasked;
  info.detail = stateDescriptionMasked;
  info.installation = installationMasked;
  info.fromGroupPolicy = installationFromGroupPolicyMasked;
  info.auditStore = auditStoreMasked;
  info.collector = collectorMasked;
}

int Auditor::getState() {
  Lock l(stateMutex);
  return state;
}

int Auditor::getHeartbeatFailureCount() {
  Lock l(stateMutex);
  return heartbeatFailureCount;
}

// The connection pointer is replaced only by stop, under the connection lock;
// the status readers take a copy of it.
std::string Auditor::currentCollector() {
  Lock l(connectionMutex);
  return connection ? connection->getCollector() : "";
}

std::shared_ptr<std::list<std::shared_ptr<ravlo::ConnectionInfo>>>
Auditor::getConnectionInfoList() {
  Lock l(connectionMutex);
  if (!connection) return std::make_shared<std::list<std::shared_ptr<ravlo::ConnectionInfo>>>();
  return connection->getConnectionInfoList();
}

bool Auditor::isOnline() {
  std::shared_ptr<ravlo::QVMConnection> c = connection;
  return c && c->isConnected();
}

bool Auditor::isATOnline() {
  std::shared_ptr<ravlo::QVMConnection> c = connection;
  return c && c->isConnectedAT();
}

bool Auditor::isOnlineMasked() {
  Lock l(stateMutex);
  return onlineMasked;
}

bool Auditor::isATOnlineMasked() {
  Lock l(stateMutex);
  return atOnlineMasked;
}

bool Auditor::isGuidInIPCServerClientList(const zolt::Guid& guid) {
  if (!server) return false;
  std::vector<zolt::Guid> guids;
  server->getClientGuids(guids);
  for (const zolt::Guid& g : guids)
    if (g == guid) return true;
  return false;
}

void Auditor::shutdownConnection() {
  std::shared_ptr<ravlo::QVMConnection> c = connection;
  if (c) c->shutdownFd();
}

void Auditor::sendMessageCheckReply(ravlo::QVMRequestMessage& request, bool) {
  // Without a connection nothing was sent: the caller must not take the
  // record for delivered.
  if (!connection) QVM_THROW(QVMException, "No collector connection to send on");
  ravlo::QVMResponseMessage reply = connection->sendMessageGetResponse(request);
  if (reply.getType() == ravlo::RESPONSE_EXCEPTION) {
    if (shouldPrintLog(logPrintedFlags[LOG_EXCEPTION_REPLY]))
      ZOLT_LOG(logger, Logger::INFO,
               "Varmont agent received exception reply from Collector. Data is stored locally "
               "and will be re-submitted later.");
    reply.readUInt64();
    unsigned int code = reply.readUInt32();
    std::string text;
    switch (code) {
      case ravlo::COLLECTOR_FATAL_ERROR:
        text = "Fatal error (" + reply.readString() + ")";
        break;
      case ravlo::COLLECTOR_TOO_BUSY:
        text = "Server is too busy to accept this connection.";
        break;
      case ravlo::COLLECTOR_SQL_ERROR:
        text = "SQL Database error (" + reply.readString() + ")";
        break;
      case ravlo::COLLECTOR_SESSION_PACKET_ERROR:
        text = "Session packet error (" + reply.readString() + ")";
        break;
      default:
        text = "Unknown or unexpected exception type";
    }
    if (code == ravlo::COLLECTOR_SESSION_PACKET_ERROR)
      QVM_THROW(QVMSessionException, "Exception from collector while despooling: %s", text.c_str());
    connection->markTransmissionError(text);
    QVM_THROW(QVMException, "Exception from collector while despooling: %s", text.c_str());
  }
  if (reply.getType() == ravlo::RESPONSE_ACK) {
    long seq = reply.readInt64();
    if (static_cast<unsigned long>(seq) != request.getSequenceNumber())
      QVM_THROW(QVMException,
                "While despooling we received an ACK (acknowledge) code for the wrong packet.");
    connection->markTransmissionSuccess();
    return;
  }
  QVM_THROW(QVMException, "Unknown response type received");
}

void Auditor::backoff(const char* reason, int seconds) {
  if (connection) {
    connection->markCollectorOffLimits(seconds);
    connection->markTransmissionError(reason ? reason : "");
    connection->disconnect();
    Lock l(stateMutex);
    collector.clear();
    setState(ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR, "");
  }
  despoolRate = 0;
}

// ---------------------------------------------------------------- session tables

namespace {

template <class K>
bool TableAdd(zolt::Mutex& m, std::map<K, std::string>& t, const K& k, const std::string& id) {
  Lock l(m);
  return t.emplace(k, id).second;
}

template <class K>
bool TableHas(zolt::Mutex& m, std::map<K, std::string>& t, const K& k) {
  Lock l(m);
  return t.count(k) > 0;
}

template <class K>
bool TableErase(zolt::Mutex& m, std::map<K, std::string>& t, const K& k) {
  Lock l(m);
  return t.erase(k) > 0;
}

template <class K>
std::string TableGet(zolt::Mutex& m, std::map<K, std::string>& t, const K& k) {
  Lock l(m);
  auto it = t.find(k);
  return it == t.end() ? "" : it->second;
}

}  // namespace

// The three id tables log alike: `kind` names the table ("tty", "psid",
// "pid") and `key` is the key as text.
bool Auditor::tableTest(bool found, const char* kind, const std::string& key) {
  if (found) {
    if (strcmp(kind, "tty") == 0)
      ZOLT_LOG(logger, Logger::TRACE, "tty: %s already in audited list", key.c_str());
    else
      ZOLT_LOG(logger, Logger::TRACE, "%s %s is already being audited", kind, key.c_str());
  } else {
    ZOLT_LOG(logger, Logger::TRACE, "%s %s isn't currently audited.", kind, key.c_str());
  }
  return found;
}

bool Auditor::tableAdded(bool added, const char* kind, const std::string& key,
                         const std::string& id) {
  if (added)
    ZOLT_LOG(logger, Logger::TRACE,
             "%s %s (VN Session ID: %s) isn't currently audited. Adding it to list of audited %s's",
             kind, key.c_str(), id.c_str(), kind);
  else
    ZOLT_LOG(logger, Logger::TRACE, "%s %s is already being audited", kind, key.c_str());
  return added;
}

namespace {

std::string Checking(const std::string& tty) {
  return "checking to see if " + tty + " is being audited";
}
std::string Checking(int id, const char* kind) {
  return zolt::VS("checking to see if %d %s is being audited", id, kind);
}

}  // namespace

bool Auditor::isTTYAuditing(const std::string& tty) {
  ZOLT_LOG(logger, Logger::TRACE, "%s", Checking(tty).c_str());
  return tableTest(TableHas(ttyMutex, ttyMap, tty), "tty", tty);
}

bool Auditor::isPSIDAuditing(int psid) {
  ZOLT_LOG(logger, Logger::TRACE, "%s", Checking(psid, "psid").c_str());
  return tableTest(TableHas(psidMutex, psidMap, psid), "psid", std::to_string(psid));
}

bool Auditor::isSwrapAuditing(int pid) {
  ZOLT_LOG(logger, Logger::TRACE, "%s", Checking(pid, "pid").c_str());
  return tableTest(TableHas(swrapPidMutex, swrapPidMap, pid), "pid", std::to_string(pid));
}

bool Auditor::addTTY(const std::string& tty, const std::string& id) {
  ZOLT_LOG(logger, Logger::TRACE, "%s", Checking(tty).c_str());
  return tableAdded(TableAdd(ttyMutex, ttyMap, tty, id), "tty", tty, id);
}

bool Auditor::addPSID(int psid, const std::string& id) {
  ZOLT_LOG(logger, Logger::TRACE, "%s", Checking(psid, "psid").c_str());
  return tableAdded(TableAdd(psidMutex, psidMap, psid, id), "psid", std::to_string(psid), id);
}

bool Auditor::addSwrapPID(int pid, const std::string& id) {
  ZOLT_LOG(logger, Logger::TRACE, "%s", Checking(pid, "pid").c_str());
  return tableAdded(TableAdd(swrapPidMutex, swrapPidMap, pid, id), "pid", std::to_string(pid), id);
}

void Auditor::removeTTY(const std::string& tty) {
  ZOLT_LOG(logger, Logger::TRACE, "looking for tty: %s in audited list", tty.c_str());
  if (TableErase(ttyMutex, ttyMap, tty))
    ZOLT_LOG(logger, Logger::TRACE, "removing tty: %s from audited list", tty.c_str());
}

void Auditor::removePSID(int psid) {
  ZOLT_LOG(logger, Logger::TRACE, "Removing %d from list of audited psid's", psid);
  if (!TableErase(psidMutex, psidMap, psid))
    ZOLT_LOG(logger, Logger::TRACE, "psid %d wasn't being audited", psid);
}

void Auditor::removeSwrapPID(int pid) {
  ZOLT_LOG(logger, Logger::TRACE, "Removing %d from list of audited pid's", pid);
  if (!TableErase(swrapPidMutex, swrapPidMap, pid))
    ZOLT_LOG(logger, Logger::TRACE, "pid %d wasn't being audited", pid);
}

std::string Auditor::getSessionIDFromTTY(const std::string& tty) {
  return TableGet(ttyMutex, ttyMap, tty);
}

std::string Auditor::getSessionIDFromPSID(int psid) { return TableGet(psidMutex, psidMap, psid); }

std::string Auditor::getSessionIDFromSwrapPID(int pid) {
  return TableGet(swrapPidMutex, swrapPidMap, pid);
}

bool Auditor::addUtmpEntity(const std::string& key, const std::string& tty,
                            const std::string& slaveTty) {
  Lock l(utmpMutex);
  bool ok = ravlo::AddIntoUtmp(tty, slaveTty);
  if (ok) utmpEntityMap[key] = slaveTty;
  ZOLT_LOG(logger, Logger::DEBUG, "Add utmp entity associated with %s pty %s.", slaveTty.c_str(),
           ok ? "success" : "failure");
  return ok;
}

bool Auditor::removeUtmpEntity(const std::string& key) {
  Lock l(utmpMutex);
  auto it = utmpEntityMap.find(key);
  if (it == utmpEntityMap.end()) return true;
  std::string pty = it->second;
  bool ok = ravlo::RemoveFromUtmp(pty);
  utmpEntityMap.erase(it);
  ZOLT_LOG(logger, Logger::DEBUG, "Remove utmp entity associated with %s pty %s.", pty.c_str(),
           ok ? "success" : "failure");
  return ok;
}

void Auditor::addCmdAuditSesswrap(int pid, const std::string& id) {
  ::addCmdAuditSesswrap(pid, id.empty() ? nullptr : id.c_str());
}

void Auditor::removeCmdAuditSesswrap(int pid) { ::removeCmdAuditSesswrap(pid); }

}  // namespace Varmont
