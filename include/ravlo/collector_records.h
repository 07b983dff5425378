// The field lists of the collector messages this system writes, and of the
// audit-trail event, each writer beside its reader.
//
// Messages (items after the 12-byte header; GUIDs in storage order):
//   RequestConnection (0): byte kind (1); GUID zone; string host; string agent version.
//   StartTermSession (2), ContinueTermSession (9): GUID session; timestamp start;
//     strings user, full name, directory name, SID, terminal, remote address, host;
//     int32 n; n strings arguments; string actual user; byte video capture; GUID
//     passed by the wrapper. Records written before the last three existed end
//     after the arguments: readers take them only while bytes remain.
//   EndTermSession (3): GUID session; timestamp end.
//   TermData (4): GUID session; timestamp; byte stream id; blob data.
//   WinSize (5): GUID session; timestamp; int32 width, height, pixel width, pixel height.
//   ActiveSessionList (7): int32 n; n GUIDs.
// Audit-trail event (byte-sequence items, GUID in the directory's order):
//   byte record type (2); strings product, category; int32 event id; timestamp;
//   strings machine, user, SID; GUID session; int32 pid (0 when it does not
//   fit); string parameters; int64 pid (absent in older records).
#ifndef OSTREL_RAVLO_COLLECTOR_RECORDS_H
#define OSTREL_RAVLO_COLLECTOR_RECORDS_H

#include <sys/time.h>

#include <string>
#include <vector>

#include "ravlo/byte_sequence.h"
#include "ravlo/qvm_message.h"
#include "zolt/guid.h"

namespace ravlo {

// The agent's product and version text of the connection request.
extern const char* const AGENT_VERSION_TEXT;  // "Pellum 3.7.0-172"

struct ConnectionRequestRecord {
  unsigned char kind = 1;
  zolt::Guid zone;
  std::string host;
  std::string agentVersion = AGENT_VERSION_TEXT;

  void writeTo(QVMMessage& m) const;
  static ConnectionRequestRecord readFrom(QVMMessage& m);
};

// Video capture values of a session start.
enum VideoCapture : unsigned char { VIDEO_DISABLED = 0, VIDEO_ENABLED = 1, VIDEO_DEFAULT = 2 };

struct SessionStartRecord {
  zolt::Guid session;
  timeval start{};
  std::string user, fullName, directoryName, sid, terminal, remoteAddress, host;
  std::vector<std::string> args;
  std::string actualUser;
  unsigned char videoCapture = VIDEO_DEFAULT;
  zolt::Guid wrapperGuid;
  // Reading: how many of the three trailing fields were present (0 to 3).
  int trailingFields = 3;

  void writeTo(QVMMessage& m) const;
  static SessionStartRecord readFrom(QVMMessage& m);
};

struct SessionEndRecord {
  zolt::Guid session;
  timeval end{};

  void writeTo(QVMMessage& m) const;
  static SessionEndRecord readFrom(QVMMessage& m);
};

struct TermDataRecord {
  zolt::Guid session;
  timeval time{};
  unsigned char stream = 0;
  std::string data;

  void writeTo(QVMMessage& m) const;
  static TermDataRecord readFrom(QVMMessage& m);
};

struct WinSizeRecord {
  zolt::Guid session;
  timeval time{};
  int width = 0, height = 0, pixelWidth = 0, pixelHeight = 0;

  void writeTo(QVMMessage& m) const;
  static WinSizeRecord readFrom(QVMMessage& m);
};

struct ActiveSessionListRecord {
  std::vector<zolt::Guid> sessions;

  void writeTo(QVMMessage& m) const;
  static ActiveSessionListRecord readFrom(QVMMessage& m);
};

struct AuditTrailEvent {
  static constexpr unsigned char RECORD_TYPE = 2;
  std::string product, category;
  int eventId = 0;
  timeval time{};
  std::string machine, user, sid;
  zolt::Guid session;
  std::string params;
  long pid = 0;
  // Reading: false when the record ends before the 64-bit pid; `pid` then
  // holds the 32-bit one.
  bool hasPid64 = true;

  void writeTo(ATMessage& m) const;
  static AuditTrailEvent readFrom(ATMessage& m);
};

}  // namespace ravlo

#endif
