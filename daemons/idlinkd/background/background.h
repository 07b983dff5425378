// The background work of idlinkd: its run queues, the four worker threads
// that serve them ("bg-MAIN", "bg-SECOND", "gpworker", "hlxworker") and
// what the start-up and the ordered shutdown call of them.
//
// Start-up, with background threads:
//   BackgroundWork work;            // the four thread objects, always built
//   work.agent = agent;             // the directory agent of the IPC server
//   work.privilegeEvents = ...;     // "hlxworker" only when true
//   StartBackgroundThreads(work);   // Thread::start(name, body, &work, 50)
// Without background threads (-S): torvic::updateKrb5Conf(agent) and
// torvic::CloudConnectorLocator::UpdateCloudConnectors(0) once, in line.
// Shutdown (first step, background threads only):
//   StopBackgroundThreads(work);    // deletes the queues, ending the workers
//
// The workers post their own initial tasks (bg-MAIN's start steps); nothing
// else needs posting by the start-up.
#ifndef OSTREL_DAEMONS_IDLINKD_BACKGROUND_H
#define OSTREL_DAEMONS_IDLINKD_BACKGROUND_H

#include "platform/libmirx/daemon_module.h"  // GP_RUN_QUEUE, HLX_RUN_QUEUE
#include "platform/libmirx/torvic_thread.h"

namespace torvic {

class ADAgent;

// What the workers share: the argument of every worker body, and the thread
// objects that serve the queues. bg-MAIN and bg-SECOND use only the agent.
struct BackgroundWork {
  ADAgent* agent = nullptr;
  bool privilegeEvents = false;
  Thread bgMain;
  Thread bgSecond;
  Thread gpWorker;
  Thread hlxWorker;
};

// Starts "bg-MAIN", "bg-SECOND", "gpworker" and, with privilegeEvents,
// "hlxworker", each with `work` as argument and 50 as priority.
void StartBackgroundThreads(BackgroundWork& work);

// Removes MAIN_RUN_QUEUE, SECOND_RUN_QUEUE, GP_RUN_QUEUE and (with
// privilegeEvents) HLX_RUN_QUEUE with their threads, in that order. Safe when
// a thread never started or already ended.
void StopBackgroundThreads(BackgroundWork& work);

// One Kerberos configuration refresh through the agent (not null); true when
// the trusted-domain discovery completed, or when a shutdown is in progress.
bool updateKrb5Conf(ADAgent* agent);

}  // namespace torvic

// Worker bodies; the argument is a torvic::BackgroundWork (ignored by the
// last two). Each returns null when its thread ends.
extern "C" {
void* timeWorker(void* arg);
void* secondRunQueueWorker(void* arg);
void* gpWorker(void* arg);
void* hlxWorker(void* arg);
}

#endif
