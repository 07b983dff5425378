#include "daemons/idlinkd/background/background.h"

#include <cxxabi.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>
#include <string>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/background_cycles.h"
#include "daemons/idlinkd/background/krb5_conf_refresh.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/background/update_os.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/thread_data.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

const char* const kLogger = "daemon.main";
const char* const kPrestageMark = torvic::PRESTAGE_MARK_FILE;
constexpr int kSecondService = 30;
constexpr int kGpService = 30;
constexpr int kHlxService = 120;

enum class Outcome { NEXT, END };

// The handler around every cycle: the worker's tag begins each line.
template <class F>
Outcome Guarded(const char* tag, F body, bool queueInterruptEnds = true) {
  LoggerPtr lg = getLogger(kLogger);
  try {
    return body();
  } catch (const QueueInterrupted& e) {
    if (!queueInterruptEnds) {
      TORVIC_LOG(lg, Logger::DEBUG, "%s caught exception: %s", tag, e.what());
      return Outcome::NEXT;
    }
    TORVIC_LOG(lg, Logger::DEBUG, "%s caught QueueInterrupted exception. Terminating.", tag);
    return Outcome::END;
  } catch (const TORVICException& e) {
    TORVIC_LOG(lg, Logger::DEBUG, "%s caught exception: %s", tag, e.what());
  } catch (const std::bad_alloc&) {
    TORVIC_LOG(lg, Logger::WARN, "%s: No memory", tag);
  } catch (abi::__forced_unwind&) {
    // The thread is being cancelled: the unwinding must go on.
    TORVIC_LOG(lg, Logger::DEBUG, "%s thread cancelled", tag);
    throw;
  } catch (...) {
    TORVIC_LOG(lg, Logger::ERROR, "%s caught unexpected exception", tag);
  }
  return Outcome::NEXT;
}

void Started(const char* name, const char* format) {
  Logger::SetThreadName(name);
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, format,
             static_cast<unsigned long>(static_cast<uint32_t>(pthread_self())));
}

ADAgent* AgentOf(void* arg) {
  BackgroundWork* work = static_cast<BackgroundWork*>(arg);
  return work != nullptr && work->agent != nullptr ? work->agent : AgentServices::Get().agent();
}

// Under the queue table's lock: the shutdown test and the queue's creation.
RunQueue* ProcessorQueue(const char* name, const char* fatal) {
  Lock lock(RunQueue::gQueues.getMutex());
  if (ShutdownInProgress()) return nullptr;
  RunQueue* q = RunQueue::getRunQueue(name, true, 0);
  if (q == nullptr) TORVIC_LOG(getLogger(kLogger), Logger::FATAL, "%s", fatal);
  return q;
}

}  // namespace

void StartBackgroundThreads(BackgroundWork& work) {
  work.bgMain.start("bg-MAIN", timeWorker, &work, 50);
  work.bgSecond.start("bg-SECOND", secondRunQueueWorker, &work, 50);
  work.gpWorker.start("gpworker", gpWorker, &work, 50);
  if (work.privilegeEvents) work.hlxWorker.start("hlxworker", hlxWorker, &work, 50);
}

void StopBackgroundThreads(BackgroundWork& work) {
  RunQueue::delRunQueue(MAIN_RUN_QUEUE, work.bgMain);
  RunQueue::delRunQueue(SECOND_RUN_QUEUE, work.bgSecond);
  RunQueue::delRunQueue(GP_RUN_QUEUE, work.gpWorker);
  if (work.privilegeEvents) RunQueue::delRunQueue(HLX_RUN_QUEUE, work.hlxWorker);
}

}  // namespace torvic

using namespace torvic;  // NOLINT: the worker bodies have C linkage

extern "C" void* timeWorker(void* arg) {
  Started("bg-MAIN", "thread ID: %lu");
  ThreadData::get().role = 3;
  LoggerPtr lg = getLogger(kLogger);
  ADAgent* agent = AgentOf(arg);
  time_t start = zolt::Now();
  srand(static_cast<unsigned int>(start));
  MainCycle cycle(start);
  TimeQueue* queue = TimeQueue::getTimeQueue(MAIN_RUN_QUEUE, true, 0);
  if (queue == nullptr) {
    TORVIC_LOG(lg, Logger::FATAL,
               "Quorvane Hestrane unable to create background time queue MAIN_RUN_QUEUE");
    return nullptr;
  }
  AgentServices& services = AgentServices::Get();
  Guarded("bg-MAIN", [&] {
    Logger::SetThreadName("bg-MAIN:uid_gid.ignore");
    services.updateIgnoreList(true);
    Logger::SetThreadName("bg-MAIN");
    TORVIC_LOG(lg, Logger::DEBUG, "thread started");
    QRefreshBindingsEvent(false);
    QDnsBackgroundEvent(1);
    Logger::SetThreadName("bg-MAIN:krb5.conf");
    UpdateTrustInfoAndKrb5Conf();
    Logger::SetThreadName("bg-MAIN:refreshCloudConnectorsInfo");
    CloudConnectorLocator::UpdateCloudConnectors(0);
    Logger::SetThreadName("bg-MAIN:refreshMfaGroups");
    services.refreshMfaGroups();
    Logger::SetThreadName("bg-MAIN");
    if (Props(false, false).getTime(PN::ALT_UPN_UPDATE_INTERVAL, 's', 0) > 0)
      queue->post(QueueAblePtr(new AltUPNUpdate()));
    Logger::SetThreadName("bg-MAIN:UpdateOS");
    UpdateOS();
    Logger::SetThreadName("bg-MAIN");
    services.scheduleAgeADNtlm();
    Logger::SetThreadName("bg-MAIN:UpdateInfoToComputerObject");
    QUpdateInfo2ComputerObject();
    Logger::SetThreadName("bg-MAIN");
    return Outcome::NEXT;
  }, false);
  for (;;) {
    Outcome o = Guarded("bg-MAIN", [&] {
      Logger::SetThreadName("bg-MAIN:run-queue");
      if (ShutdownInProgress()) return Outcome::END;
      long interval = BgMainInterval();
      TORVIC_LOG(lg, Logger::DEBUG, "thread %ld seconds sleep", interval);
      Thread::enableKill();
      queue->runQueue(static_cast<int>(interval));
      Logger::SetThreadName("bg-MAIN");
      Thread::disableKill();
      return cycle.run(zolt::Now(), agent) ? Outcome::NEXT : Outcome::END;
    });
    if (o == Outcome::END) break;
  }
  Thread::enableKill();
  return nullptr;
}

extern "C" void* secondRunQueueWorker(void* arg) {
  Started("bg-SECOND", "thread ID: %lu");
  ThreadData::get().role = 5;
  LoggerPtr lg = getLogger(kLogger);
  ADAgent* agent = AgentOf(arg);
  time_t start = zolt::Now();
  srand(static_cast<unsigned int>(start));
  SecondCycle cycle(start);
  TORVIC_LOG(lg, Logger::DEBUG, "thread started: %d seconds sleep", kSecondService);
  TimeQueue* queue = TimeQueue::getTimeQueue(SECOND_RUN_QUEUE, true, 0);
  if (queue == nullptr) {
    TORVIC_LOG(lg, Logger::FATAL,
               "Quorvane Hestrane unable to create background time queue SECOND_RUN_QUEUE");
    return nullptr;
  }
  if (access(kPrestageMark, F_OK) == 0) {
    TORVIC_LOG(lg, Logger::DEBUG,
               "Schedule refreshing pj cache after hostenlist with pre-staged cache.");
    Guarded("bg-SECOND", [&] {
      AgentServices::Get().scheduleRulesRefresh("bg-SECOND:pjRefresh", start, true, false);
      return Outcome::NEXT;
    });
  }
  for (;;) {
    Outcome o = Guarded("bg-SECOND", [&] {
      Logger::SetThreadName("bg-SECOND:run-queue");
      if (ShutdownInProgress()) return Outcome::END;
      Thread::enableKill();
      queue->runQueue(kSecondService);
      Logger::SetThreadName("bg-SECOND");
      Thread::disableKill();
      return cycle.run(zolt::Now(), agent) ? Outcome::NEXT : Outcome::END;
    });
    if (o == Outcome::END) break;
  }
  Thread::enableKill();
  return nullptr;
}

extern "C" void* gpWorker(void*) {
  Started("gpworker", "gpworker thread ID: %lu");
  LoggerPtr lg = getLogger(kLogger);
  try {
    Logger::SetThreadName("bg:gp-init");
    Thread::disableKill();
    GroupPolicyProcessor::CreateGPP();
    Logger::SetThreadName("gpworker");
    Thread::enableKill();
  } catch (const TORVICException& e) {
    Thread::enableKill();
    TORVIC_LOG(lg, Logger::DEBUG, "worker thread can't create gp processor: %s", e.what());
    return nullptr;
  }
  TORVIC_LOG(lg, Logger::DEBUG, "gpworker thread started: %d seconds sleep", kGpService);
  RunQueue* queue =
      ProcessorQueue(GP_RUN_QUEUE, "Quorvane Hestrane unable to create background GP run queue GP_RUN_QUEUE");
  if (queue == nullptr) return nullptr;
  bool initialised = false;
  for (;;) {
    Outcome o = Guarded("gpWorker", [&] {
      Logger::SetThreadName("bg:gp-init");
      Properties& props = Props(false, false);
      bool off = props.getBool(PN::GP_ALL_DISABLED, false) ||
                 (props.getBool(PN::GP_USER_DISABLED, true) &&
                  props.getBool(PN::GP_MACHINE_DISABLED, false));
      if (!off) {
        Thread::disableKill();
        if (!initialised) {
          TORVIC_LOG(lg, Logger::DEBUG, "Initialize group policies with boot mode.");
          GroupPolicyProcessor::GetGPP()->initPolicy(GP::BOOT);
          initialised = true;
        }
        Logger::SetThreadName("gpworker");
        time_t now = zolt::Now();
        TORVIC_LOG(lg, Logger::DEBUG, "gp running = %s, ", strtime(&now).c_str());
        try {
          GroupPolicyProcessor::GetGPP()->updateMonitoredPolicies(GP::REFRESH, false);
        } catch (const GPException& e) {
          TORVIC_LOG(lg, Logger::DEBUG, "skip to update monitored policies: %s", e.what());
        } catch (const TORVICException& e) {
          TORVIC_LOG(lg, Logger::DEBUG, "update group policies failed: %s", e.what());
        }
      }
      Thread::enableKill();
      Logger::SetThreadName("gp:run-queue");
      queue->runQueue(kGpService);
      return Outcome::NEXT;
    });
    if (o == Outcome::END) break;
  }
  Thread::enableKill();
  return nullptr;
}

extern "C" void* hlxWorker(void*) {
  Started("hlxworker", "hlxworker thread ID: %lu");
  LoggerPtr lg = getLogger(kLogger);
  for (bool created = false; !created;) {
    try {
      Logger::SetThreadName("bg:hlx-init");
      Thread::disableKill();
      HLXProcessor::CreateHLXP();
      Logger::SetThreadName("hlxworker");
      Thread::enableKill();
      created = true;
    } catch (const TORVICException& e) {
      Thread::enableKill();
      TORVIC_LOG(lg, Logger::DEBUG, "worker thread can't create hlx processor: %s", e.what());
      return nullptr;
    } catch (const std::bad_alloc&) {
      TORVIC_LOG(lg, Logger::WARN, "hlxWorker: No memory");
      created = true;
    } catch (abi::__forced_unwind&) {
      TORVIC_LOG(lg, Logger::DEBUG, "hlxWorker thread cancelled");
      throw;
    } catch (...) {
      TORVIC_LOG(lg, Logger::ERROR, "hlxWorker caught unexpected exception");
      created = true;
    }
  }
  TORVIC_LOG(lg, Logger::DEBUG, "hlxworker thread started: %d seconds sleep", kHlxService);
  RunQueue* queue =
      ProcessorQueue(HLX_RUN_QUEUE, "Quorvane Hestrane unable to create background HLX run queue");
  if (queue == nullptr) return nullptr;
  bool initialised = false;
  for (;;) {
    Outcome o = Guarded("hlxWorker", [&] {
      Logger::SetThreadName("bg:hlx-init");
      Thread::disableKill();
      queue->runQueue(kHlxService);
      if (!initialised) {
        TORVIC_LOG(lg, Logger::DEBUG, "Initialize HLX.");
        std::string url;  // no zone data: no cloud URL
        HLXProcessor::GetHLXP()->initProc(url);
        initialised = true;
      }
      Logger::SetThreadName("hlxworker");
      time_t now = zolt::Now();
      TORVIC_LOG(lg, Logger::DEBUG, "hlx running = %s, ", strtime(&now).c_str());
      Thread::enableKill();
      Logger::SetThreadName("hlx:run-queue");
      queue->runQueue(kHlxService);
      return Outcome::NEXT;
    });
    if (o == Outcome::END) break;
  }
  Thread::enableKill();
  return nullptr;
}
