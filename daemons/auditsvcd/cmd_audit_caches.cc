// The system-event list of wrappers and the two audited-session caches.
#include "daemons/auditsvcd/cmd_audit_caches.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "zolt/properties.h"

std::map<int32_t, SOCKINFO> CmdAuditSesswraps;
std::map<int32_t, AUDIT_SESSION_INFO> sidAuditSessions;
std::map<int32_t, AUDIT_SESSION_INFO> ppidAuditSessions;
zolt::Mutex CmdAuditSesswrapsMutex;
uint32_t cmdAuditCounters[CAC_COUNT];

namespace {

using zolt::Logger;

uint32_t& Counter(CmdAuditCounter c) { return cmdAuditCounters[c]; }

zolt::LoggerPtr ListLogger() { return zolt::getLogger("qvm.libaudit", false); }

// A copy of at most size - 1 characters, always terminated.
void CopyText(char* out, int32_t size, const char* text) {
  if (out == nullptr || size <= 0) return;
  size_t n = std::min(strlen(text), static_cast<size_t>(size) - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

// What tells the two caches apart: their table, counters, settings and
// wording.
struct Cache {
  std::map<int32_t, AUDIT_SESSION_INFO>& table;
  int64_t& lastRun;
  CmdAuditCounter add, replace, removeCalls, removed, get, getFound, size, sizeMax;
  const char* intervalKey;
  int intervalDefault;
  const char* addText;
  const char* replaceText;
  const char* removeText;
  void (*purge)(const zolt::LoggerPtr&, int64_t);
};

int64_t sidLastRun = 0, ppidLastRun = 0;

Cache& Sid() {
  static Cache c{sidAuditSessions,
                 sidLastRun,
                 CAC_SID_ADD,
                 CAC_SID_REPLACE,
                 CAC_SID_REMOVE_CALLS,
                 CAC_SID_REMOVED,
                 CAC_SID_GET,
                 CAC_SID_GET_FOUND,
                 CAC_SID_SIZE,
                 CAC_SID_SIZE_MAX,
                 "purge.audit.session.interval",
                 60,
                 "<cmdAuditSesswrap>Add session %d Sesswrap PID: %d GUID: %s to session cache.",
                 "<cmdAuditSesswrap>Replace session %d Sesswrap PID: %d GUID: %s in session cache.",
                 "<cmdAuditSesswrap>Remove session %d SesswrapPid %d from session cache",
                 purgeSidAuditSessions};
  return c;
}

Cache& Ppid() {
  static Cache c{
      ppidAuditSessions,
      ppidLastRun,
      CAC_PPID_ADD,
      CAC_PPID_REPLACE,
      CAC_PPID_REMOVE_CALLS,
      CAC_PPID_REMOVED,
      CAC_PPID_GET,
      CAC_PPID_GET_FOUND,
      CAC_PPID_SIZE,
      CAC_PPID_SIZE_MAX,
      "purge.ppid.audit.session.interval",
      30,
      "<cmdAuditSesswrap>Add ppid %d Sesswrap PID: %d GUID: %s to session cache based on ppid.",
      "<cmdAuditSesswrap>Replace ppid %d Sesswrap PID: %d GUID: %s in session cache based on "
      "ppid.",
      "<cmdAuditSesswrap>Remove ppid %d SesswrapPid %d from session cache",
      purgePpidAuditSessions};
  return c;
}

void Add(Cache& c, const zolt::LoggerPtr& logger, int32_t sesswrapPid, int32_t key,
         const char* guid, bool isNSSSession, int64_t now) {
  zolt::Lock l(CmdAuditSesswrapsMutex);
  ++Counter(c.add);
  if (guid == nullptr) guid = "";
  AUDIT_SESSION_INFO info{};
  info.sesswrapPid = sesswrapPid;
  CopyText(info.guid, sizeof info.guid, guid);
  info.isNSSSession = isNSSSession;
  info.timestamp = now;
  auto it = c.table.find(key);
  if (it == c.table.end()) {
    ZOLT_LOG(logger, Logger::DEBUG, c.addText, key, sesswrapPid, info.guid);
    c.table.emplace(key, info);
    if (++Counter(c.size) > Counter(c.sizeMax)) Counter(c.sizeMax) = Counter(c.size);
  } else {
    ZOLT_LOG(logger, Logger::DEBUG, c.replaceText, key, sesswrapPid, info.guid);
    it->second = info;
    ++Counter(c.replace);
  }
  int interval = zolt::Props(false, false).getInt(c.intervalKey, c.intervalDefault);
  if (c.lastRun + interval <= now) {
    c.purge(logger, now);
    c.lastRun = now;
  }
}

bool Get(Cache& c, int32_t key, int32_t* sesswrapPid, char* guid, int32_t guidLen,
         bool* isNSSSession, int64_t now) {
  zolt::Lock l(CmdAuditSesswrapsMutex);
  ++Counter(c.get);
  auto it = c.table.find(key);
  if (it == c.table.end()) return false;
  ++Counter(c.getFound);
  CopyText(guid, guidLen, it->second.guid);
  if (sesswrapPid) *sesswrapPid = it->second.sesswrapPid;
  if (isNSSSession) *isNSSSession = it->second.isNSSSession;
  it->second.timestamp = now;
  return true;
}

void RemoveByWrapper(Cache& c, const zolt::LoggerPtr& logger, int32_t pid) {
  ++Counter(c.removeCalls);
  for (auto it = c.table.begin(); it != c.table.end();) {
    if (it->second.sesswrapPid != pid) {
      ++it;
      continue;
    }
    ZOLT_LOG(logger, Logger::DEBUG, c.removeText, it->first, pid);
    ++Counter(c.removed);
    --Counter(c.size);
    it = c.table.erase(it);
  }
}

// Erases the entries older than their limit; the number erased.
template <class Limit, class Counted>
int Purge(std::map<int32_t, AUDIT_SESSION_INFO>& table, const zolt::LoggerPtr& logger,
          const char* text, int64_t now, Limit limit, Counted counted) {
  int purged = 0;
  for (auto it = table.begin(); it != table.end();) {
    const AUDIT_SESSION_INFO& e = it->second;
    if (e.timestamp + limit(it->first, e) >= now) {
      ++it;
      continue;
    }
    counted(it->first, e);
    ZOLT_LOG(logger, Logger::DEBUG, text, it->first, e.sesswrapPid, static_cast<long>(e.timestamp));
    ++purged;
    it = table.erase(it);
  }
  return purged;
}

void DumpCache(const zolt::LoggerPtr& logger, const std::map<int32_t, AUDIT_SESSION_INFO>& table,
               const char* title, const char* line) {
  zolt::Lock l(CmdAuditSesswrapsMutex);
  ZOLT_LOG(logger, Logger::INFO, title, static_cast<int>(table.size()));
  for (const auto& e : table)
    ZOLT_LOG(logger, Logger::INFO, line, static_cast<unsigned>(e.first),
             static_cast<unsigned>(e.second.sesswrapPid), e.second.guid,
             e.second.isNSSSession ? "Yes" : "No", static_cast<long>(e.second.timestamp));
}

}  // namespace

extern "C" {

void addCmdAuditSesswrap(int32_t pid, const char* sessionId) {
  zolt::LoggerPtr logger = ListLogger();
  zolt::Lock l(CmdAuditSesswrapsMutex);
  ++Counter(CAC_ADD);
  auto it = CmdAuditSesswraps.find(pid);
  if (it == CmdAuditSesswraps.end()) {
    ++Counter(CAC_LIST_SIZE);
    SOCKINFO entry{};
    entry.fd = entry.fd2 = -1;
    if (sessionId != nullptr) {
      ZOLT_LOG(logger, Logger::DEBUG,
               "<cmdAuditSesswrap>Add sesswrap %d (id:%s) to system event audit list "
               "successfully.",
               pid, sessionId);
      CopyText(entry.sessionId, sizeof entry.sessionId, sessionId);
    } else {
      ZOLT_LOG(logger, Logger::DEBUG, "<cmdAuditSesswrap>Sesswrap is added without session ID");
    }
    snprintf(entry.path, sizeof entry.path, "%s/%d", SESSION_EVENT_DIR, pid);
    CmdAuditSesswraps.emplace(pid, entry);
  } else if (sessionId != nullptr) {
    ZOLT_LOG(logger, Logger::DEBUG,
             "<cmdAuditSesswrap>Update sesswrap %d (id:%s) in system event audit list.", pid,
             sessionId);
    CopyText(it->second.sessionId, sizeof it->second.sessionId, sessionId);
  } else {
    ZOLT_LOG(logger, Logger::DEBUG,
             "<cmdAuditSesswrap>Add sesswrap %d (id:%s) to system event audit list failed. "
             "(Already exist)",
             pid, "");
  }
}

void removeCmdAuditSesswrap(int32_t pid) {
  zolt::LoggerPtr logger = ListLogger();
  zolt::Lock l(CmdAuditSesswrapsMutex);
  ++Counter(CAC_REMOVE);
  if (kill(pid, 0) == 0) {
    ZOLT_LOG(logger, Logger::DEBUG, "<cmdAuditSesswrap>Remove sesswrap %d to system event audit list.",
             pid);
  } else if (errno == ESRCH) {
    ZOLT_LOG(logger, Logger::DEBUG,
             "<cmdAuditSesswrap>Remove sesswrap %d to system event audit list.  Process exits "
             "already.",
             pid);
  } else {
    int err = errno;
    ZOLT_LOG(logger, Logger::DEBUG,
             "<cmdAuditSesswrap>Remove sesswrap %d to system event audit list.  Error in killing "
             "process: %d (%s)",
             pid, err, strerror(err));
  }
  auto it = CmdAuditSesswraps.find(pid);
  if (it != CmdAuditSesswraps.end()) {
    if (it->second.fd >= 0) close(it->second.fd);
    if (it->second.fd2 >= 0) close(it->second.fd2);
    unlink(it->second.path);
    CmdAuditSesswraps.erase(it);
    --Counter(CAC_LIST_SIZE);
  }
  removeSidAuditSessions(logger, pid);
  removePpidAuditSessions(logger, pid);
}

bool getSesswrapSessionID(int32_t pid, char* out, int32_t outLen) {
  zolt::Lock l(CmdAuditSesswrapsMutex);
  ++Counter(CAC_GET_ID);
  auto it = CmdAuditSesswraps.find(pid);
  if (it == CmdAuditSesswraps.end()) return false;
  ++Counter(CAC_GET_ID_FOUND);
  CopyText(out, outLen, it->second.sessionId);
  return true;
}

void addSidAuditSession(const zolt::LoggerPtr& logger, int32_t sesswrapPid, int32_t sid,
                        const char* guid, bool isNSSSession, int64_t now) {
  Add(Sid(), logger, sesswrapPid, sid, guid, isNSSSession, now);
}

void addPpidAuditSession(const zolt::LoggerPtr& logger, int32_t sesswrapPid, int32_t ppid,
                         const char* guid, bool isNSSSession, int64_t now) {
  Add(Ppid(), logger, sesswrapPid, ppid, guid, isNSSSession, now);
}

bool getSidAuditInfo(int32_t sid, int32_t* sesswrapPid, char* guid, int32_t guidLen,
                     bool* isNSSSession, int64_t now) {
  return Get(Sid(), sid, sesswrapPid, guid, guidLen, isNSSSession, now);
}

bool getPpidAuditInfo(int32_t ppid, int32_t* sesswrapPid, char* guid, int32_t guidLen,
                      bool* isNSSSession, int64_t now) {
  return Get(Ppid(), ppid, sesswrapPid, guid, guidLen, isNSSSession, now);
}

bool isPpidAuditing(int32_t ppid) {
  zolt::Lock l(CmdAuditSesswrapsMutex);
  return ppidAuditSessions.count(ppid) != 0;
}

void dumpCmdCacheCounters(const zolt::LoggerPtr& logger) {
  zolt::Lock l(CmdAuditSesswrapsMutex);
  const uint32_t* c = cmdAuditCounters;
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>CmdSessionCache statistics:  add: %u  remove: %u  cache "
           "size: %u ",
           c[CAC_ADD], c[CAC_REMOVE], c[CAC_LIST_SIZE]);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  getSesswrapSessionID calls: %u result from cache: %u ",
           c[CAC_GET_ID], c[CAC_GET_ID_FOUND]);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  addSidAuditSessions calls: %u new: %u update: %u ",
           c[CAC_SID_ADD], c[CAC_SID_ADD] - c[CAC_SID_REPLACE], c[CAC_SID_REPLACE]);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  removeSidAuditSession calls: %u sessions removed: %u "
           "cache size: %d(tracked: %u, max: %u) ",
           c[CAC_SID_REMOVE_CALLS], c[CAC_SID_REMOVED], static_cast<int>(sidAuditSessions.size()),
           c[CAC_SID_SIZE], c[CAC_SID_SIZE_MAX]);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  getSidAuditInfo calls: %u return value from cache: %u ",
           c[CAC_SID_GET], c[CAC_SID_GET_FOUND]);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  purgeSidAuditSessions calls: %u  sesswrap sessions "
           "purged: %u other sessions purge: %u",
           c[CAC_SID_PURGES], c[CAC_SID_PURGED_SESSWRAP], c[CAC_SID_PURGED_OTHER]);
  dumpSidAuditSessionsCache(logger);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  addPpidAuditSessions calls: %u new: %u update: %u ",
           c[CAC_PPID_ADD], c[CAC_PPID_ADD] - c[CAC_PPID_REPLACE], c[CAC_PPID_REPLACE]);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  removePpidAuditSession calls: %u sessions removed: %u "
           "cache size: %d(tracked: %u, max: %u) ",
           c[CAC_PPID_REMOVE_CALLS], c[CAC_PPID_REMOVED],
           static_cast<int>(ppidAuditSessions.size()), c[CAC_PPID_SIZE], c[CAC_PPID_SIZE_MAX]);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  getPpidAuditInfo calls: %u return value from cache: %u ",
           c[CAC_PPID_GET], c[CAC_PPID_GET_FOUND]);
  ZOLT_LOG(logger, Logger::INFO,
           "<libaudit_instrumentation>  purgePpidAuditSessions calls: %u  sesswrap sessions "
           "purged: %u",
           c[CAC_PPID_PURGES], c[CAC_PPID_PURGED]);
  dumpPpidAuditSessionsCache(logger);
}

}  // extern "C"

void removeSidAuditSessions(const zolt::LoggerPtr& logger, int32_t sesswrapPid) {
  RemoveByWrapper(Sid(), logger, sesswrapPid);
}

void removePpidAuditSessions(const zolt::LoggerPtr& logger, int32_t sesswrapPid) {
  RemoveByWrapper(Ppid(), logger, sesswrapPid);
}

void purgeSidAuditSessions(const zolt::LoggerPtr& logger, int64_t now) {
  ZOLT_LOG(logger, Logger::DEBUG, "<cmdAuditSesswrap>purgeSidAuditSessions start. current time: %ld",
           static_cast<long>(now));
  ++Counter(CAC_SID_PURGES);
  const zolt::Properties& props = zolt::Props(false, false);
  int age = props.getInt("purge.audit.session.age", 300);
  int sesswrapAge = props.getInt("purge.audit.sesswrap.session.age", 600);
  // A wrapper session: the wrapper leads its own process session.
  auto isWrapper = [](int32_t key, const AUDIT_SESSION_INFO& e) { return e.sesswrapPid == key; };
  int purged = Purge(
      sidAuditSessions, logger,
      "<cmdAuditSesswrap>Purge session %d SesswrapPid %d timestamp %ld from session cache", now,
      [&](int32_t key, const AUDIT_SESSION_INFO& e) { return isWrapper(key, e) ? sesswrapAge : age; },
      [&](int32_t key, const AUDIT_SESSION_INFO& e) {
        ++Counter(isWrapper(key, e) ? CAC_SID_PURGED_SESSWRAP : CAC_SID_PURGED_OTHER);
        ++Counter(CAC_SID_REMOVED);
        --Counter(CAC_SID_SIZE);
      });
  ZOLT_LOG(logger, Logger::DEBUG, "<cmdAuditSesswrap>%d sessions purged from cache based on sid.",
           purged);
}

void purgePpidAuditSessions(const zolt::LoggerPtr& logger, int64_t now) {
  ZOLT_LOG(logger, Logger::DEBUG,
           "<cmdAuditSesswrap>purgePpidAuditSessions start. current time: %ld",
           static_cast<long>(now));
  ++Counter(CAC_PPID_PURGES);
  int age = zolt::Props(false, false).getInt("purge.ppid.audit.session.age", 30);
  int purged = Purge(
      ppidAuditSessions, logger,
      "<cmdAuditSesswrap>Purge ppid %d SesswrapPid %d timestamp %ld from session cache", now,
      [age](int32_t, const AUDIT_SESSION_INFO&) { return age; },
      [](int32_t, const AUDIT_SESSION_INFO&) {
        ++Counter(CAC_PPID_PURGED);
        ++Counter(CAC_PPID_REMOVED);
        --Counter(CAC_PPID_SIZE);
      });
  ZOLT_LOG(logger, Logger::DEBUG, "<cmdAuditSesswrap>%d sessions purged from cache based on ppid.",
           purged);
}

void dumpSidAuditSessionsCache(const zolt::LoggerPtr& logger) {
  DumpCache(logger, sidAuditSessions, "<libaudit_instrumentation>sidAuditSessions size: %d",
            "<libaudit_instrumentation>SessionId: %u Sesswrap: %u guid: %s isNSSSession: %s, "
            "timestamp: %ld ");
}

void dumpPpidAuditSessionsCache(const zolt::LoggerPtr& logger) {
  DumpCache(logger, ppidAuditSessions, "<libaudit_instrumentation>ppidAuditSessions size: %d",
            "<libaudit_instrumentation>ppid: %u Sesswrap: %u guid: %s isNSSSession: %s, "
            "timestamp: %ld ");
}
