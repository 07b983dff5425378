// Tasks and timed events that idlinkd hands to its run queues. Most re-post
// themselves, so each forms a chain that lives until the daemon shuts down
// (or its interval setting is 0). All ask the queue for de-duplication by
// identifier; timed events go to MAIN_RUN_QUEUE.
#ifndef OSTREL_DAEMONS_IDLINKD_RUN_QUEUE_TASKS_H
#define OSTREL_DAEMONS_IDLINKD_RUN_QUEUE_TASKS_H

#include <string>

#include "platform/libmirx/torvic_runqueue.h"

namespace torvic {
class ADAgent;
}

// Periodic refresh of the locally stored alternative UPN data; due every
// ALT_UPN_UPDATE_INTERVAL seconds, never (2147440447) when that is 0 or less.
class AltUPNUpdate : public torvic::QueueAble {
 public:
  static const std::string g_id;  // "AltUPNUpdate"
  AltUPNUpdate();
  void run() override;
  const std::string& getID() override { return g_id; }
  bool dedupMe() override { return true; }
  long getTimeout() override { return due_; }
  // False once a shutdown has begun.
  bool periodic() override;
  void updateTimeout() override { setTimeout(); }
  void setTimeout();

 private:
  long due_ = 0;
};

// Runs checkKcmAndUpdateKrbConfig at the next service of the main queue.
class Krb5ConfUpdate : public torvic::QueueAble {
 public:
  Krb5ConfUpdate() : id_("krb5ConfUpdate") {}
  void run() override;
  const std::string& getID() override { return id_; }
  bool dedupMe() override { return true; }

 private:
  std::string id_;
};

namespace torvic {

// A task with an identifier, due at a fixed time, de-duplicated by identifier.
template <class Base>
class DueTask : public Base {
 public:
  DueTask(const std::string& id, long due) : id_(id), due_(due) {}
  const std::string& getID() override { return id_; }
  bool dedupMe() override { return true; }
  long getTimeout() override { return due_; }

 private:
  std::string id_;
  long due_;
};

class UpdateInfoToComputerObj : public DueTask<RandomDelayQueueAble> {
 public:
  // Due `delay` seconds from now.
  explicit UpdateInfoToComputerObj(long delay);
  void run() override;
};

class TrustUpdate : public DueTask<QueueAble> {
 public:
  TrustUpdate(const std::string& id, long delay);
  void run() override;
};

class BackgroundReconnect : public DueTask<QueueAble> {
 public:
  BackgroundReconnect(const std::string& id, int delay, ADAgent* agent);
  void run() override;

 private:
  ADAgent* agent_;  // kept for the network-change handling; not used by run
};

// Post the timed events; nothing during a shutdown.
void QRefreshBindingsEvent(bool soon);
void QUpdateOSEvent();
void QDnsBackgroundEvent(long delay);
// Event callbacks (argument unused).
void RefreshBindingsEvent(void*);
void UpdateOSEvent(void*);
void DnsBackgroundEvent(void*);

// Records the bound controller and the cloud connector on the computer
// object, then schedules the next run after DEPLOY_REPORT_UPDATE_INTERVAL.
void QUpdateInfo2ComputerObject();

// Dynamic DNS refresh of the host's records; the library's (not here yet).
void DynamicDnsUpdate();

}  // namespace torvic

// Kerberos configuration check after a settings reload.
void checkKcmAndUpdateKrbConfig();

#endif
