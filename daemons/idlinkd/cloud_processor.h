// The cloud processor, the HTTP library's initialisation and the cloud
// connector locator, as far as idlinkd's start-up, tasks and worker threads
// use them. The cloud service itself is not handled yet: the processor logs
// that its calls do nothing.
#ifndef OSTREL_DAEMONS_IDLINKD_CLOUD_PROCESSOR_H
#define OSTREL_DAEMONS_IDLINKD_CLOUD_PROCESSOR_H

#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "platform/libmirx/daemon_module.h"  // HLX_RUN_QUEUE

namespace torvic {

class CurlObject {
 public:
  // The HTTP library's process-wide initialisation; once, before any thread.
  static void Initialize();
};

class HLXProcessor {
 public:
  // Rebuilds the HTTP proxy setting from the settings; never throws.
  static void UpdateCloudHttpProxy();
  static void CreateHLXP();
  // The processor; HLXException 1 "HLX is not ready." when none was created.
  static HLXProcessor* GetHLXP();
  static void DeleteHLXP();

  void initProc(std::string& cloudUrl);
  // Queues a privilege event (its key/value pairs) for the cloud service;
  // with no cloud service yet the queue is only logged and kept.
  void handleLogPrivEvent(std::list<std::pair<std::string, std::string>>& event);
  // The privilege events queued.
  size_t pendingPrivEvents();
  // The proxy as "host:port" ("" for none) and the authentication type.
  static std::string proxy();
  static std::string proxyAuth();

 private:
  std::mutex pendingMutex_;
  std::list<std::list<std::pair<std::string, std::string>>> pending_;
};

// The pool of cloud connections. No connection is made yet, so the pool is
// always empty.
class CloudConnPool {
 public:
  static CloudConnPool* getCloudConnPoolHandle();
  // Frees the idle connections and marks the busy ones (`freeOnRelease`) to
  // be freed when they are given back; here there are none (said at DEBUG).
  void reapCurls(bool freeOnRelease);
  // The pool's connections as text (none yet).
  std::string dumpConns() const;
};

class CloudConnectorLocator {
 public:
  // Multi-factor authentication is not enabled here (no zone data yet), so
  // this logs that no refresh is needed.
  static void UpdateCloudConnectors(long delay);
  static CloudConnectorLocator* GetCloudConnectorLocator();
  std::string getCurrentConnector() const;
  // The connectors known, as text (none without multi-factor authentication).
  static std::string DumpInfo();
};

}  // namespace torvic

#endif
