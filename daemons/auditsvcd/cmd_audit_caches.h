// The process-wide tables about the wrapper processes of audited sessions,
// for the system-event auditing of commands: the system-event list
// (wrapper pid -> its session id and event file), two audited-session caches
// keyed by process session id and by parent pid (entries purged by age,
// measured only with the callers' `now`), and 26 counters that a dump logs
// with the caches.
//
// One mutex guards all three tables and the counters; every exported
// function holds it for its whole run. The copies into callers' buffers are
// always NUL-terminated (at most len - 1 characters).
#ifndef OSTREL_AUDITSVCD_CMD_AUDIT_CACHES_H
#define OSTREL_AUDITSVCD_CMD_AUDIT_CACHES_H

#include <stdint.h>

#include <map>

#include "zolt/log.h"
#include "zolt/mutex.h"

// One entry of the system-event list.
struct SOCKINFO {
  int32_t fd;
  int32_t fd2;
  char path[1024];  // "<event directory>/<pid>"
  char sessionId[37];
};

// One entry of either cache.
struct AUDIT_SESSION_INFO {
  int32_t sesswrapPid;
  char guid[37];
  bool isNSSSession;
  int64_t timestamp;  // last added, replaced or looked up
};

// The wrappers' event files live here.
constexpr const char* SESSION_EVENT_DIR = "/var/pellum/session-event";

enum CmdAuditCounter {
  CAC_ADD,
  CAC_REMOVE,
  CAC_GET_ID,
  CAC_GET_ID_FOUND,
  CAC_LIST_SIZE,
  CAC_SID_ADD,
  CAC_PPID_ADD,
  CAC_SID_REPLACE,
  CAC_PPID_REPLACE,
  CAC_SID_REMOVE_CALLS,
  CAC_PPID_REMOVE_CALLS,
  CAC_SID_REMOVED,
  CAC_PPID_REMOVED,
  CAC_SID_GET,
  CAC_PPID_GET,
  CAC_SID_GET_FOUND,
  CAC_PPID_GET_FOUND,
  CAC_SID_SIZE,
  CAC_PPID_SIZE,
  CAC_SID_SIZE_MAX,
  CAC_PPID_SIZE_MAX,
  CAC_SID_PURGES,
  CAC_PPID_PURGES,
  CAC_SID_PURGED_OTHER,
  CAC_SID_PURGED_SESSWRAP,
  CAC_PPID_PURGED,
  CAC_COUNT
};

extern std::map<int32_t, SOCKINFO> CmdAuditSesswraps;
extern std::map<int32_t, AUDIT_SESSION_INFO> sidAuditSessions;
extern std::map<int32_t, AUDIT_SESSION_INFO> ppidAuditSessions;
extern zolt::Mutex CmdAuditSesswrapsMutex;
extern uint32_t cmdAuditCounters[CAC_COUNT];

extern "C" {
// Adds the wrapper's entry, or replaces its session id when one is given.
void addCmdAuditSesswrap(int32_t pid, const char* sessionId);
// Removes the wrapper's entry (closing its descriptors, removing its event
// file) and every cache entry that names the wrapper.
void removeCmdAuditSesswrap(int32_t pid);
// False when the wrapper has no entry.
bool getSesswrapSessionID(int32_t pid, char* out, int32_t outLen);
// Add or replace an entry, then purge the cache when its interval passed.
void addSidAuditSession(const zolt::LoggerPtr& logger, int32_t sesswrapPid, int32_t sid,
                        const char* guid, bool isNSSSession, int64_t now);
void addPpidAuditSession(const zolt::LoggerPtr& logger, int32_t sesswrapPid, int32_t ppid,
                         const char* guid, bool isNSSSession, int64_t now);
// Copy the entry out and move its timestamp to `now`; false (outputs
// untouched) when absent.
bool getSidAuditInfo(int32_t sid, int32_t* sesswrapPid, char* guid, int32_t guidLen,
                     bool* isNSSSession, int64_t now);
bool getPpidAuditInfo(int32_t ppid, int32_t* sesswrapPid, char* guid, int32_t guidLen,
                      bool* isNSSSession, int64_t now);
bool isPpidAuditing(int32_t ppid);
// The counters and both caches at INFO.
void dumpCmdCacheCounters(const zolt::LoggerPtr& logger);
}

// With CmdAuditSesswrapsMutex held.
void removeSidAuditSessions(const zolt::LoggerPtr& logger, int32_t sesswrapPid);
void removePpidAuditSessions(const zolt::LoggerPtr& logger, int32_t sesswrapPid);
void purgeSidAuditSessions(const zolt::LoggerPtr& logger, int64_t now);
void purgePpidAuditSessions(const zolt::LoggerPtr& logger, int64_t now);
// Take the mutex themselves.
void dumpSidAuditSessionsCache(const zolt::LoggerPtr& logger);
void dumpPpidAuditSessionsCache(const zolt::LoggerPtr& logger);

#endif
