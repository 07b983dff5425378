// Start-up's entry points into the scheduled work: the worker threads share
// one set of thread objects for the life of the process.
#include "daemons/idlinkd/background_work.h"

#include "daemons/idlinkd/background.h"
#include "daemons/idlinkd/cloud_processor.h"
#include "daemons/idlinkd/ipc_server.h"

namespace idlinkd {
namespace {

torvic::BackgroundWork& Work() {
  static torvic::BackgroundWork* work = new torvic::BackgroundWork();
  return *work;
}

}  // namespace

void StartBackgroundThreads(torvic::IPCServer* server, bool logPrivEvents) {
  torvic::BackgroundWork& work = Work();
  work.agent = server != nullptr ? server->getAgent() : nullptr;
  work.privilegeEvents = logPrivEvents;
  torvic::StartBackgroundThreads(work);
}

void StopBackgroundThreads(bool logPrivEvents) {
  torvic::BackgroundWork& work = Work();
  work.privilegeEvents = logPrivEvents;
  torvic::StopBackgroundThreads(work);
}

void RunBackgroundOnce(torvic::ADAgent* agent) {
  if (agent != nullptr) torvic::updateKrb5Conf(agent);
  torvic::CloudConnectorLocator::UpdateCloudConnectors(0);
}

}  // namespace idlinkd
