// The daemon's background work as start-up and shutdown see it: the four
// worker threads that serve the run queues, and the one-time in-line work
// of a start without background threads. The bodies of the threads and of
// their tasks live with the scheduled work; start-up only calls these.
#ifndef OSTREL_IDLINKD_BACKGROUND_WORK_H
#define OSTREL_IDLINKD_BACKGROUND_WORK_H

namespace torvic {
class ADAgent;
class IPCServer;
}  // namespace torvic

namespace idlinkd {

// Starts "bg-MAIN" and "bg-SECOND" (with the server), "gpworker", and
// "hlxworker" when privilege events are logged.
void StartBackgroundThreads(torvic::IPCServer* server, bool logPrivEvents);
// Removes the run queues and ends their threads, in that order of queues:
// main, second, group policy, and the cloud queue when privilege events are
// logged. Nothing for threads that were never started.
void StopBackgroundThreads(bool logPrivEvents);
// Without background threads: the Kerberos configuration update and the
// cloud connector refresh, once.
void RunBackgroundOnce(torvic::ADAgent* agent);

}  // namespace idlinkd

#endif
