#include "daemons/idlinkd/requests/control_requests.h"

#include <pthread.h>
#include <stdio.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "daemons/idlinkd/background/cache_flusher.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "daemons/idlinkd/front/ipc_client2.h"
#include "daemons/idlinkd/front/ipc_server.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "mirx/daemon_msg_table.h"
#include "platform/libmirx/daemon_module.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/config_update.h"
#include "platform/libulmo/krb5/user_keytab.h"
#include "platform/libulmo/objects/ignore_list.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ravlo/audit_trail_proxy_libloader.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

const char UNKNOWN_CLIENT_PROGRAM[] = "unknown";

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_CONTROL); }

enum ControlStatus : int32_t { DONE = 0, STOPPING = 1, FAILED = 3 };

enum DaemonState { RUNNING = 0, STARTING = 1, SHUTTING_DOWN = 2 };
enum BindingState { CONNECTED = 0, IDLE = 1, DISCONNECTED = 2, NON_EXISTENT = 3 };

const char* DaemonStateText(int state) {
  switch (state) {
    case RUNNING: return "running";
    case STARTING: return "starting";
    case SHUTTING_DOWN: return "shutting down";
    default: return "unknown";
  }
}

// The client's level numbering (0 TRACE, 1 DEBUG, 2 INFO, 3 WARN, 4 ERROR,
// 5 FATAL) on the logger's; anything else is INFO.
int GetLogLevel(int32_t clientLevel) {
  static const int kLevels[] = {Logger::TRACE, Logger::DEBUG, Logger::INFO,
                                Logger::WARN,  Logger::ERROR, Logger::FATAL};
  if (clientLevel < 0 || clientLevel >= static_cast<int32_t>(sizeof kLevels / sizeof kLevels[0]))
    return Logger::INFO;
  return kLevels[clientLevel];
}

bool ProgramChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

std::string ProgramName(const std::string& name) {
  if (name.empty() || name.size() > MAX_CLIENT_PROGRAM_NAME) return UNKNOWN_CLIENT_PROGRAM;
  for (char c : name) {
    if (!ProgramChar(c)) return UNKNOWN_CLIENT_PROGRAM;
  }
  // Any local process may send records: the names seen are bounded.
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard<std::mutex> lock(mutex);
  if (seen.count(name) != 0) return name;
  if (seen.size() >= MAX_CLIENT_PROGRAMS) return UNKNOWN_CLIENT_PROGRAM;
  seen.insert(name);
  return name;
}

// At most MAX_CLIENT_LOG_TEXT bytes, control characters replaced, so one
// record stays one line of the log.
std::string Printable(const std::string& text) {
  std::string out = text.substr(0, MAX_CLIENT_LOG_TEXT);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

// Runs one reload step that comes after the reply is fixed: a failure is
// logged and the next step runs.
template <typename Step>
void AfterReply(const char* what, Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "doControlReloadProps: %s: %s", what, e.what());
  }
}

}  // namespace

RequestTable ControlRequestTable() {
  return RequestTable({
      {MSG_CONTROL_PING, &IPCClient2::doControlPing, ROW_ANY_PEER, nullptr},
      {MSG_CONTROL_FLUSH_CACHE, &IPCClient2::doControlFlushCache, ROW_ROOT_ONLY,
       "Processing request to flush cache"},
      {MSG_CONTROL_SHUTDOWN, &IPCClient2::doControlShutdown, ROW_ROOT_ONLY, nullptr},
      {MSG_CONTROL_LOG, &IPCClient2::doControlLog, ROW_ANY_PEER, nullptr},
      {MSG_CONTROL_RELOAD_PROPS, &IPCClient2::doControlReloadProps, ROW_ROOT_ONLY, nullptr},
      {MSG_CONTROL_LOG2, &IPCClient2::doControlLog2, ROW_ANY_PEER, nullptr},
      {MSG_CONTROL_RELOAD_MODULE, &IPCClient2::doControlReloadModule, ROW_ROOT_ONLY, nullptr},
      {MSG_CONTROL_UPDATE_CONF_FILE, &IPCClient2::doControlUpdateConfFile, ROW_ROOT_ONLY,
       nullptr},
      {MSG_CONTROL_GET_LOCAL_ACCT_MGMT_STATUS, &IPCClient2::doControlGetLocalAcctMgmtStatus,
       ROW_ANY_PEER, nullptr},
      {MSG_CONTROL_RELOAD_LOCAL_ACCOUNT, &IPCClient2::doControlReloadLocalAccount, ROW_ROOT_ONLY,
       "Processing request to reload local account"},
      {MSG_CONTROL_LIST_LOCAL_ACCOUNT, &IPCClient2::doControlListLocalAccount, ROW_ROOT_ONLY,
       "Processing request to list local account"},
      {MSG_CONTROL_DUMP_LOCAL_ACCOUNT, &IPCClient2::doControlDumpLocalAccount, ROW_ROOT_ONLY,
       "Processing request to dump local account"},
  });
}

const char* IPCClient2::dcStateToString(int state) {
  switch (state) {
    case CONNECTED: return "connected";
    case IDLE: return "idle";
    case DISCONNECTED: return "disconnected";
    case NON_EXISTENT: return "non-existent";
    default: return "unknown";
  }
}

void IPCClient2::getBindingInfo(const ADBindingState& binding, int& state, std::string& name) {
  if (binding.isConnected()) {
    state = CONNECTED;
  } else if (binding.isIdle()) {
    state = IDLE;
  } else {
    state = DISCONNECTED;
  }
  name = binding.getServerName();
}

void IPCClient2::doControlPing(RequestMsg&, ReplyMsg& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing 'ping' request.");
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  int daemonState = STARTING;
  if (server_ != nullptr && server_->getStop()) {
    daemonState = SHUTTING_DOWN;
  } else if (agent != nullptr && agent->isStartupComplete()) {
    daemonState = RUNNING;
  }
  // Without an agent the start-up has not made it yet: it has no bindings.
  int dcState = NON_EXISTENT, gcState = NON_EXISTENT;
  std::string dcName, gcName;
  if (agent != nullptr && !agent->isStartingUp()) {
    getBindingInfo(agent->getDCBinding(), dcState, dcName);
    getBindingInfo(agent->getGCBinding(), gcState, gcName);
  }
  reply.writeInt32(daemonState);
  reply.writeInt32(dcState);
  reply.writeString(dcName);
  reply.writeInt32(gcState);
  reply.writeString(gcName);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Ping reply information: idlinkdState = %s, dcState = %s, dcName = '%s', gcState = "
             "%s, gcName = '%s'",
             DaemonStateText(daemonState), dcStateToString(dcState), dcName.c_str(),
             dcStateToString(gcState), gcName.c_str());
}

void IPCClient2::doControlFlushCache(RequestMsg&, ReplyMsg& reply) {
  // The whole cache; the flush logs its outcome.
  ADObject none(nullptr);
  reply.writeInt32(flusher().flushCache(none, false) == 0 ? DONE : FAILED);
}

void IPCClient2::doControlShutdown(RequestMsg&, ReplyMsg& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to stop idlinkd");
  if (server_->setStop()) {
    reply.writeInt32(STOPPING);
  } else {
    ADAgent* agent = ADAgent::GetADAgent(false, true);
    if (agent != nullptr) agent->shutdown();
    reply.writeInt32(DONE);
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "idlinkd is stopping");
}

void IPCClient2::doControlReloadProps(RequestMsg&, ReplyMsg& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to reload properties");
  if (!Props(false, false).reload()) {
    reply.writeInt32(FAILED);
    TORVIC_LOG(Log(), Logger::WARN, "Properties reload failed");
    return;
  }
  HLXProcessor::UpdateCloudHttpProxy();
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent != nullptr) agent->updateMachineCookie(std::string());
  CloudConnPool::getCloudConnPoolHandle()->reapCurls(true);
  gNoCacheMode.reset();
  UpdateIgnoreList(false);
  if (agent != nullptr) {
    agent->reloadDomainsFile();
    agent->cleanNonFIPSCompliantKeys();
  }
  reply.writeInt32(DONE);
  TORVIC_LOG(Log(), Logger::DEBUG, "Properties reloaded");

  // The reply is fixed: what fails from here on is logged, not answered.
  AfterReply("zone schema", [] {
    std::shared_ptr<const ZoneSchema> schema =
        ZoneHierarchy::GetZoneHierarchy()->getSchema(1, nullptr);
    if (schema != nullptr) schema->supportsUnixObjects();
  });
  AfterReply("Kerberos configuration", [] {
    RunQueue* queue = RunQueue::getRunQueue(MAIN_RUN_QUEUE, false, 0);
    if (queue == nullptr) {
      checkKcmAndUpdateKrbConfig();
      return;
    }
    try {
      queue->post(std::make_shared<Krb5ConfUpdate>());
    } catch (const EndOfFileException&) {
      // The queue is shutting down: the update is not needed any more.
    }
  });
  AfterReply("user keytabs", [] { CleanUnusedInfiniteRenewalUserKeytab(); });
  AfterReply("audit trail targets", [] { SetAuditTrailTargets(-1); });
}

void IPCClient2::doControlReloadModule(RequestMsg&, ReplyMsg& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to reload module: VN audit trail library");
  // A thread sending an event keeps its (counted) loader, and the library,
  // until it is done; the next user loads the library anew.
  ravlo::GetTrailproxyLibLoader()->clearDynamicLoader();
  ravlo::GetTrailproxyLibLoader();
  reply.writeInt32(DONE);
  TORVIC_LOG(Log(), Logger::DEBUG, "VN audit trail library reloaded");
}

void IPCClient2::doControlUpdateConfFile(RequestMsg& request, ReplyMsg& reply) {
  std::string path = request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to update config file: %s", path.c_str());
  int result = ConfigUpdateManager::getConfigUpdateManager()->updateConfig(path);
  TORVIC_LOG(Log(), Logger::DEBUG, "Finished processing request to update config file: %s result:%d",
             path.c_str(), result);
  reply.writeInt32(result != 0 ? FAILED : DONE);
}

void IPCClient2::doControlLog(RequestMsg& request, ReplyMsg& reply) {
  logClientRecords(request, reply, false);
}

void IPCClient2::doControlLog2(RequestMsg& request, ReplyMsg& reply) {
  logClientRecords(request, reply, true);
}

void IPCClient2::logClientRecords(RequestMsg& request, ReplyMsg& reply, bool full) {
  bool complete = true;
  try {
    for (int records = 0;; ++records) {
      uint32_t time = 0;
      try {
        time = request.readUInt32();
      } catch (const EndOfFileException&) {
        break;
      }
      if (time == 0) break;
      if (records == MAX_CLIENT_LOG_RECORDS) {
        TORVIC_LOG(Log(), Logger::DEBUG, "Client log batch cut after %d records", records);
        complete = false;
        break;
      }
      std::string program = ProgramName(request.readString());
      request.readInt32();  // the sender's own word for its pid: the socket's is used
      int level = GetLogLevel(request.readInt32());
      std::string file, function;
      int line = 0;
      if (full) {
        file = Printable(request.readString());
        line = request.readInt32();
        function = Printable(request.readString());
      }
      std::string text = Printable(request.readString());
      LoggerPtr logger = getLogger(std::string("client.") + program);
      char name[64];
      snprintf(name, sizeof name, "fd:%d %s(%d)", fd_, program.c_str(),
               static_cast<int>(peer_.pid));
      Logger::SetThreadName(name);
      if (logger && logger->isLevelEnabled(level)) {
        logger->log(level, full ? file.c_str() : nullptr, line, full ? function.c_str() : nullptr,
                    "%s", text.c_str());
      }
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Problem logging message from client: %s", e.what());
    complete = false;
  }
  reply.writeBool(complete);
}

}  // namespace torvic
