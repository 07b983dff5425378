#include "lib/client_common/log_buffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "lib/client_common/audit_client.h"
#include "lib/client_common/audit_socket.h"
#include "mirx/host_clock.h"

CLIENT_BUILD_BEGIN

namespace {

// Every client of this library speaks the newest protocol version.
constexpr uint32_t kProtocolVersion = 5;
// Log messages are created with room for the largest session header.
constexpr uint32_t kHeaderReserve = 48;

#ifdef CLIENT_DIRECTORY
constexpr MsgType kLogMsgType = 107;  // ControlLog2
#define LOG_DAEMON_NAME "idlinkd"
#else
#define LOG_DAEMON_NAME AUDITSVCD_DAEMON_NAME
#endif

char* CopyOrNull(const char* s) { return s == nullptr ? nullptr : strdup(s); }

const char* SessionText(MsgStatus status) {
  const char* text = SessionErr2Str(status);
  return text != nullptr ? text : "";
}

struct FacilityName {
  const char* name;
  int facility;
};

// "audit" has no facility of its own on this platform; it maps to LOG_AUTH.
const FacilityName kFacilities[] = {
    {"auth", LOG_AUTH},       {"cron", LOG_CRON},     {"daemon", LOG_DAEMON},
    {"kern", LOG_KERN},       {"lpr", LOG_LPR},       {"mail", LOG_MAIL},
    {"news", LOG_NEWS},       {"security", LOG_AUTH}, {"syslog", LOG_SYSLOG},
    {"user", LOG_USER},       {"uucp", LOG_UUCP},     {"local0", LOG_LOCAL0},
    {"local1", LOG_LOCAL1},   {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},
    {"local4", LOG_LOCAL4},   {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6},
    {"local7", LOG_LOCAL7},   {"audit", LOG_AUTH},
};

// No wait on the daemon is without limit: a time-out of 0 counts as 1 second.
int Bounded(uint32_t seconds) { return seconds != 0 ? static_cast<int>(seconds) : 1; }

// A session to the daemon, connected and handshaken within the connect
// time-out; none, at once, while the daemon is remembered as not answering,
// since log lines are worth no second wait on a hung daemon.
SessionClientData* Connect(LogBuffer* b, MsgStatus* status) {
  if (AuditClientRecentlySilent(b->socketPath)) {
    *status = SESS_CONNECT_TIMEOUT;
    return nullptr;
  }
  SessionClientData* s = SessionConnectWithTimeout(
      b->socketPath, b->table, static_cast<int>(b->connectTimeout), Bounded(b->connectTimeout),
      kProtocolVersion, b->signMode, status);
  if (*status == SESS_TIMEOUT || *status == SESS_CONNECT_TIMEOUT)
    AuditClientNoteSilence(b->socketPath);
  return s;
}

// Connects when there is no session, then sends the pending records with an
// end record. Any failure diverts the records to the emergency log, which
// stays in charge for the life of the buffer.
int ConnectAndSend(LogBuffer* b) {
  MsgStatus status = 0;
  if (b->session == nullptr) b->session = Connect(b, &status);
  if (b->session == nullptr) {
    if (status == 0) status = SESS_SOCKET_ERROR;
    ConfigureEmergencyLog(b);
    LogBufferWrite(b, LOGBUF_DEBUG,
                   "Failed to open logging connection to " LOG_DAEMON_NAME
                   " through '%s': %s",
                   b->socketPath ? b->socketPath : "", SessionText(status));
    if (b->pending != nullptr) {
      MsgComplete(b->pending);
      CopyToEmergencyLog(b, b->pending);
    }
  } else if (b->pending != nullptr) {
    MsgStatus built =
        WriteLogMessage2(b->pending, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr);
    if (built == 0) built = MsgComplete(b->pending);
    if (built != 0) {
      // Out of memory: the message cannot be completed and holds nothing
      // that could still be read.
      MsgFree(b->pending);
      b->pending = nullptr;
      return 1;
    }
    MsgData* reply =
        SessionSendWithTimeout(b->session, b->pending, Bounded(b->rpcTimeout), &status);
    MsgFree(reply);
    if (status != 0) {
      SessionClientClose(b->session);
      b->session = nullptr;
      ConfigureEmergencyLog(b);
      LogBufferWrite(b, LOGBUF_WARN, "Failed to send log message: %s", SessionText(status));
      CopyToEmergencyLog(b, b->pending);
    }
  }
  MsgFree(b->pending);
  b->pending = nullptr;
  return status;
}

}  // namespace

LogBuffer* LogBufferNew(const char* programName, const char* destination, uint32_t level,
                        const char* socketPath, uint32_t connectTimeout, uint32_t rpcTimeout,
#ifdef CLIENT_DIRECTORY
                        const MsgDefinitionTable* table, Mirx2MsgSignSetting signMode,
                        int* status) {
#else
                        const MsgDefinitionTable* table, int32_t logMsgType,
                        Mirx2MsgSignSetting signMode, int* status) {
#endif
  LogBuffer* b = static_cast<LogBuffer*>(calloc(1, sizeof(LogBuffer)));
  if (b != nullptr) {
    b->programName = CopyOrNull(programName);
    b->destination = CopyOrNull(destination);
    b->socketPath = CopyOrNull(socketPath);
    if ((programName && !b->programName) || (destination && !b->destination) ||
        (socketPath && !b->socketPath)) {
      free(b->programName);
      free(b->destination);
      free(b->socketPath);
      free(b);
      b = nullptr;
    }
  }
  if (b == nullptr) {
    if (status) *status = 2;
    return nullptr;
  }
  b->level = level;
  b->connectTimeout = connectTimeout;
  b->rpcTimeout = rpcTimeout;
  b->table = table;
#ifndef CLIENT_DIRECTORY
  b->logMsgType = logMsgType;
#endif
  b->signMode = signMode;
  if (status) *status = 0;
  return b;
}

int LogBufferIsLevelEnabled(const LogBuffer* buffer, uint32_t level) {
  return buffer != nullptr && level >= buffer->level;
}

int LogBufferWriteV(LogBuffer* b, uint32_t level, const char* file, int line,
                    const char* function, const char* format, va_list args) {
  if (!LogBufferIsLevelEnabled(b, level) || format == nullptr) return 0;
  char text[LOGBUF_TEXT_SIZE];
  vsnprintf(text, sizeof text, format, args);
  if (b->emergency != nullptr) {
    CLogWrite(b->emergency, level, "%s", text);
    return 0;
  }
  if (b->pending == nullptr) {
    b->pending = NewLogMessage(b, nullptr);
    if (b->pending == nullptr) return 1;
  }
  if (WriteLogMessage2(b->pending, static_cast<uint32_t>(zolt::HostNow()), b->programName,
                       static_cast<int32_t>(getpid()), static_cast<int32_t>(level), file, line,
                       function, text) != 0) {
    // Only memory can run out here, and a failed message takes no more
    // records: drop it so that later lines are collected again.
    MsgFree(b->pending);
    b->pending = nullptr;
    return 1;
  }
  if (b->sending) return ConnectAndSend(b);
  return 0;
}

int LogBufferWrite2(LogBuffer* buffer, uint32_t level, const char* file, int line,
                    const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int status = LogBufferWriteV(buffer, level, file, line, function, format, args);
  va_end(args);
  return status;
}

int LogBufferWrite(LogBuffer* buffer, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int status = LogBufferWriteV(buffer, level, nullptr, 0, nullptr, format, args);
  va_end(args);
  return status;
}

int LogBufferStartLogging(LogBuffer* b) {
  if (b == nullptr) return 0;
  b->sending = 1;
  if (b->emergency != nullptr) return 0;
  return ConnectAndSend(b);
}

int LogBufferReconnect(LogBuffer* b) {
  if (b == nullptr || b->session == nullptr) return 0;
  SessionClientClose(b->session);
  MsgStatus status = 0;
  b->session = Connect(b, &status);
  return status;
}

int LogBufferClose(LogBuffer* b) {
  if (b == nullptr) return 0;
  int status = 0;
  if (b->pending != nullptr) {
    ConfigureEmergencyLog(b);
    MsgComplete(b->pending);
    status = CopyToEmergencyLog(b, b->pending);
    MsgFree(b->pending);
  }
  SessionClientClose(b->session);
  CLogClose(b->emergency);
  free(b->programName);
  free(b->destination);
  free(b->socketPath);
  free(b);
  return status;
}

void ConfigureEmergencyLog(LogBuffer* b) {
  if (b == nullptr || b->emergency != nullptr) return;
  int status = 0;
  const char* dest = b->destination;
  if (dest == nullptr || dest[0] == '\0') {
    b->emergency = OpenDefaultNullLog(&status);
  } else if (strcmp(dest, "syslog") == 0) {
    // The process's own syslog settings; the library does not change them.
    b->emergency = OpenDefaultSysLog(&status);
    if (b->emergency == nullptr) b->emergency = OpenDefaultNullLog(&status);
  } else if (strncmp(dest, "file ", 5) == 0) {
    const char* path = dest + 5;
    b->emergency = OpenFileLog(b->programName, path, &status);
    if (b->emergency == nullptr) {
      int openStatus = status;
      b->emergency = OpenDefaultNullLog(&status);
      LogBufferWrite(b, LOGBUF_DEBUG, "Failed to open file log '%s': %s", path,
                     CLogErr2Str(openStatus));
    }
  } else {
    int facility = Str2Facility(dest);
    if (facility < 0) {
      b->emergency = OpenDefaultNullLog(&status);
      LogBufferWrite(b, LOGBUF_ERROR,
                     "Illegal value for log destination '%s': Illegal syslog facility name", dest);
    } else {
      b->emergency = OpenSysLog(b->programName, facility, &status);
      if (b->emergency == nullptr) {
        int openStatus = status;
        b->emergency = OpenDefaultNullLog(&status);
        LogBufferWrite(b, LOGBUF_ERROR, "Failed to open syslog facility '%s': %s", dest,
                       CLogErr2Str(openStatus));
      }
    }
  }
  if (b->emergency != nullptr) CLogSetLevel(b->emergency, b->level);
}

int CopyToEmergencyLog(LogBuffer* b, MsgData* msg) {
  if (b == nullptr || msg == nullptr) return 0;
  ConfigureEmergencyLog(b);
  for (;;) {
    LogRecord rec;
    MsgStatus status = ReadLogMessage(msg, &rec);
    if (status == MSG_AT_END) return 0;
    if (status != 0) return status;
    if (rec.text != nullptr && b->emergency != nullptr)
      CLogWrite(b->emergency, static_cast<uint32_t>(rec.level), "%s", rec.text);
    FreeLogRecord(&rec);
  }
}

int Str2Facility(const char* name) {
  if (name == nullptr) return -1;
  for (const FacilityName& f : kFacilities)
    if (strcmp(f.name, name) == 0) return f.facility;
  return -1;
}

MsgData* NewLogMessage(LogBuffer* b, MsgStatus* status) {
  MsgStatus st = 0;
  MsgData* msg = b == nullptr ? nullptr
#ifdef CLIENT_DIRECTORY
                              : MsgNew(kLogMsgType, 0, b->table,
#else
                              : MsgNew(static_cast<MsgType>(b->logMsgType), 0, b->table,
#endif
                                       kHeaderReserve, &st);
  if (status) *status = b == nullptr ? MSG_INVALID : st;
  return msg;
}

MsgStatus WriteLogMessage2(MsgData* msg, uint32_t time, const char* program, int32_t pid,
                           int32_t level, const char* file, int32_t line, const char* function,
                           const char* text) {
  MsgStatus st;
  if ((st = MsgWriteUInt32(msg, time)) != 0) return st;
  if ((st = MsgWriteString(msg, program)) != 0) return st;
  if ((st = MsgWriteInt32(msg, pid)) != 0) return st;
  if ((st = MsgWriteInt32(msg, level)) != 0) return st;
  if ((st = MsgWriteString(msg, file)) != 0) return st;
  if ((st = MsgWriteInt32(msg, line)) != 0) return st;
  if ((st = MsgWriteString(msg, function)) != 0) return st;
  return MsgWriteString(msg, text);
}

MsgStatus WriteLogMessage(MsgData* msg, uint32_t time, const char* program, int32_t pid,
                          int32_t level, const char* text) {
  return WriteLogMessage2(msg, time, program, pid, level, nullptr, 0, nullptr, text);
}

MsgStatus ReadLogMessage(MsgData* msg, LogRecord* r) {
  if (r == nullptr) return MSG_INVALID;
  memset(r, 0, sizeof *r);
  MsgStatus st;
  if ((st = MsgReadUInt32(msg, &r->time)) == 0 && (st = MsgReadString(msg, &r->program)) == 0 &&
      (st = MsgReadInt32(msg, &r->pid)) == 0 && (st = MsgReadInt32(msg, &r->level)) == 0 &&
      (st = MsgReadString(msg, &r->file)) == 0 && (st = MsgReadInt32(msg, &r->line)) == 0 &&
      (st = MsgReadString(msg, &r->function)) == 0 && (st = MsgReadString(msg, &r->text)) == 0)
    return 0;
  FreeLogRecord(r);
  return st;
}

void FreeLogRecord(LogRecord* r) {
  if (r == nullptr) return;
  FreeString(r->program, 0);
  FreeString(r->file, 0);
  FreeString(r->function, 0);
  FreeString(r->text, 0);
  memset(r, 0, sizeof *r);
}

CLIENT_BUILD_END
