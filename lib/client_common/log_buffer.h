// Client log forwarding: a client of the procedural library does not write
// its own log. Each line becomes a record of a log message (type 107 in the
// auditing build) that goes to the daemon, which writes it under the logger
// "client.<program>". Lines written before LogBufferStartLogging are collected
// and sent as one message. The first failure to reach the daemon switches the
// buffer for good to its emergency log (a C log on a file or on syslog, chosen
// by the destination setting), which also receives the unsent records.
//
// Log record, as items of the message, in this order:
//   uint32 time (seconds since 1970), string program name, int32 pid,
//   int32 level, string source file (null when not given), int32 line,
//   string function (null when not given), string text (<= 1023 characters).
// Before a message is sent it gets one end record: time 0, null strings, 0s.
//
// A buffer is used by one thread at a time.
#ifndef OSTREL_LIB_CLIENT_COMMON_LOG_BUFFER_H
#define OSTREL_LIB_CLIENT_COMMON_LOG_BUFFER_H

#include "lib/client_common/client_build.h"
#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include "lib/client_common/clog.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"

CLIENT_BUILD_BEGIN

// Levels of the client library's scale.
enum : uint32_t {
  LOGBUF_TRACE = 0,
  LOGBUF_DEBUG = 1,
  LOGBUF_INFO = 2,
  LOGBUF_WARN = 3,
  LOGBUF_ERROR = 4,
};

// Longest text of one record, its terminating zero included.
enum { LOGBUF_TEXT_SIZE = 1024 };

struct LogBuffer {
  char* programName;               // sent in every record
  char* destination;               // "syslog", "file /abs/path" or a facility name
  uint32_t level;                  // lowest level passed on
  char* socketPath;                // the daemon's socket
  uint32_t connectTimeout;         // seconds
  uint32_t rpcTimeout;             // seconds
  MsgData* pending;                // records not yet sent
  const MsgDefinitionTable* table;
#ifndef CLIENT_DIRECTORY
  int32_t logMsgType;
#endif
  SessionClientData* session;
  Mirx2MsgSignSetting signMode;
  uint32_t sending;                // 0 collect, 1 send each record at once
  CLog* emergency;                 // set once the daemon failed, or on close
};

// A buffer that has connected to nothing yet, or null with *status 2 when
// memory runs out (status may be null).
// The directory-client build (CLIENT_DIRECTORY) always logs in type 107
// (ControlLog2) to idlinkd and takes no message type.
#ifdef CLIENT_DIRECTORY
LogBuffer* LogBufferNew(const char* programName, const char* destination, uint32_t level,
                        const char* socketPath, uint32_t connectTimeout, uint32_t rpcTimeout,
                        const MsgDefinitionTable* table, Mirx2MsgSignSetting signMode,
                        int* status);
#else
LogBuffer* LogBufferNew(const char* programName, const char* destination, uint32_t level,
                        const char* socketPath, uint32_t connectTimeout, uint32_t rpcTimeout,
                        const MsgDefinitionTable* table, int32_t logMsgType,
                        Mirx2MsgSignSetting signMode, int* status);
#endif

// 1 when the buffer exists and `level` is at least its level.
int LogBufferIsLevelEnabled(const LogBuffer* buffer, uint32_t level);

// Log one line. Results: 0, 1 when the record could not be built (the line is
// dropped), or the session status of a send.
int LogBufferWriteV(LogBuffer* buffer, uint32_t level, const char* file, int line,
                    const char* function, const char* format, va_list args);
int LogBufferWrite2(LogBuffer* buffer, uint32_t level, const char* file, int line,
                    const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
int LogBufferWrite(LogBuffer* buffer, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Switches to sending and sends what is pending; returns the session status.
int LogBufferStartLogging(LogBuffer* buffer);

// With a session: closes it and connects again (no session on failure).
// Without one: nothing, 0.
int LogBufferReconnect(LogBuffer* buffer);

// Copies pending records to the emergency log, closes the session and the
// emergency log and frees the buffer. Returns the status of the copy.
int LogBufferClose(LogBuffer* buffer);

// Sets up the emergency log from the destination (once; nothing when set).
void ConfigureEmergencyLog(LogBuffer* buffer);

// Writes every record of the completed `msg` that has a text to the emergency
// log at the record's level. Returns 0, or the read failure that stopped it.
int CopyToEmergencyLog(LogBuffer* buffer, MsgData* msg);

// Syslog facility of a destination name (compared exactly); -1 when illegal.
int Str2Facility(const char* name);

// An empty log message of the buffer's type, or null.
MsgData* NewLogMessage(LogBuffer* buffer, MsgStatus* status);

// Append one record; 0 or the message status of the failing write.
MsgStatus WriteLogMessage2(MsgData* msg, uint32_t time, const char* program, int32_t pid,
                           int32_t level, const char* file, int32_t line, const char* function,
                           const char* text);
MsgStatus WriteLogMessage(MsgData* msg, uint32_t time, const char* program, int32_t pid,
                          int32_t level, const char* text);

// One record read off a log message; strings are owned (FreeLogRecord).
struct LogRecord {
  uint32_t time;
  char* program;
  int32_t pid;
  int32_t level;
  char* file;
  int32_t line;
  char* function;
  char* text;
};

// Reads the next record. On failure nothing stays allocated in `record`.
MsgStatus ReadLogMessage(MsgData* msg, LogRecord* record);
void FreeLogRecord(LogRecord* record);

CLIENT_BUILD_END

#endif
