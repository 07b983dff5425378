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
#include "daemons/idlinkd/front/ipc_client.h"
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

const char* dcStateToString(int state) {
  switch (state) {
    case CONNECTED: return "connected";
    case IDLE: return "idle";
    case DISCONNECTED: return "disconnected";
    case NON_EXISTENT: return "non-existent";
    default: return "unknown";
  }
}

// The binding's state (0 connected, 1 idle, 2 disconnected) and server.
void getBindingInfo(const ADBindingState& binding, int& state, std::string& name) {
  if (binding.isConnected()) {
    state = CONNECTED;
  } else if (binding.isIdle()) {
    state = IDLE;
  } else {
    state = DISCONNECTED;
  }
  name = binding.getServerName();
}

}  // namespace

std::vector<RequestRow> ControlRequestRows() {
  constexpr DispatchAccess kRoot = DispatchAccess::ROOT_ONLY;
  return {
      {MSG_CONTROL_PING, doControlPing},
      {MSG_CONTROL_FLUSH_CACHE, doControlFlushCache, kRoot, "Processing request to flush cache"},
      {MSG_CONTROL_SHUTDOWN, doControlShutdown, kRoot},
      {MSG_CONTROL_LOG, doControlLog},
      {MSG_CONTROL_RELOAD_PROPS, doControlReloadProps, kRoot},
      {MSG_CONTROL_LOG2, doControlLog2},
      {MSG_CONTROL_RELOAD_MODULE, doControlReloadModule, kRoot},
      {MSG_CONTROL_UPDATE_CONF_FILE, doControlUpdateConfFile, kRoot},
  };
}

void doControlPing(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing 'ping' request.");
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  int daemonState = STARTING;
  if (c.server != nullptr && c.server->getStop()) {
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
  c.reply.writeInt32(daemonState);
  c.reply.writeInt32(dcState);
  c.reply.writeString(dcName);
  c.reply.writeInt32(gcState);
  c.reply.writeString(gcName);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Ping reply information: idlinkdState = %s, dcState = %s, dcName = '%s', gcState = "
             "%s, gcName = '%s'",
             DaemonStateText(daemonState), dcStateToString(dcState), dcName.c_str(),
             dcStateToString(gcState), gcName.c_str());
}

void doControlFlushCache(RequestContext& c) {
  // The whole cache; the flush logs its outcome.
  ADObject none(nullptr);
  c.reply.writeInt32(c.conn.flusher().flushCache(none, false) == 0 ? DONE : FAILED);
}

void doControlShutdown(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to stop idlinkd");
  if (c.server->setStop()) {
    c.reply.writeInt32(STOPPING);
  } else {
    ADAgent* agent = ADAgent::GetADAgent(false, true);
    if (agent != nullptr) agent->shutdown();
    c.reply.writeInt32(DONE);
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "idlinkd is stopping");
}

void doControlReloadProps(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to reload properties");
  if (!Props(false, false).reload()) {
    c.reply.writeInt32(FAILED);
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
  c.reply.writeInt32(DONE);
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

void doControlReloadModule(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to reload module: VN audit trail library");
  // A thread sending an event keeps its (counted) loader, and the library,
  // until it is done; the next user loads the library anew.
  ravlo::GetTrailproxyLibLoader()->clearDynamicLoader();
  ravlo::GetTrailproxyLibLoader();
  c.reply.writeInt32(DONE);
  TORVIC_LOG(Log(), Logger::DEBUG, "VN audit trail library reloaded");
}

void doControlUpdateConfFile(RequestContext& c) {
  std::string path = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to update config file: %s", path.c_str());
  int result = ConfigUpdateManager::getConfigUpdateManager()->updateConfig(path);
  TORVIC_LOG(Log(), Logger::DEBUG, "Finished processing request to update config file: %s result:%d",
             path.c_str(), result);
  c.reply.writeInt32(result != 0 ? FAILED : DONE);
}

namespace {

// Forwarded log records (103 with `full` false, 107 with it true).
void LogClientRecords(RequestContext& c, bool full) {
  RequestMsg& request = c.request;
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
      snprintf(name, sizeof name, "fd:%d %s(%d)", c.conn.fd(), program.c_str(),
               static_cast<int>(c.peer.pid));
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
  c.reply.writeBool(complete);
}

}  // namespace

void doControlLog(RequestContext& c) { LogClientRecords(c, false); }

void doControlLog2(RequestContext& c) { LogClientRecords(c, true); }

}  // namespace torvic
