// The collector records that the session and audit-trail handlers post, as
// plain fields, and the one seam through which they become bytes: the
// record encoder of the collector protocol implements CollectorRecordEncoder;
// the handlers never see the encoding. Times are host timevals; a sequence
// number of 0 means none was sent.
#ifndef OSTREL_AUDITSVCD_COLLECTOR_RECORDS_H
#define OSTREL_AUDITSVCD_COLLECTOR_RECORDS_H

#include <stdint.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "zolt/guid.h"

// StartTermSession (collector request type 2).
struct StartTermSessionRecord {
  zolt::Guid guid;
  struct timeval time;
  std::string user;
  std::string displayName;
  std::string adName;
  std::string sid;
  std::string tty;
  std::string remoteAddress;
  std::string hostName;
  int32_t argc = 0;
  std::vector<std::string> args;  // the first argument and the further ones
  std::string actualUser;         // "name@source", or empty
  uint8_t videoCapture = 2;
  zolt::Guid clientGuid;
};

// TermData (type 4).
struct TermDataRecord {
  zolt::Guid guid;
  struct timeval time;
  uint8_t stream = 0;
  std::string data;
  uint64_t sequence = 0;
};

// WinSize (type 5).
struct WinSizeRecord {
  zolt::Guid guid;
  struct timeval time;
  int32_t width = 0, height = 0, pixelWidth = 0, pixelHeight = 0;
  uint64_t sequence = 0;
};

// EndTermSession (type 3).
struct EndTermSessionRecord {
  zolt::Guid guid;
  struct timeval time;
};

// An audit-trail event.
struct AuditTrailEventRecord {
  std::string productName;
  std::string categoryName;
  uint32_t eventId = 0;
  struct timeval time;
  std::string detailText;
  std::string userName;
  zolt::Guid sessionGuid;
  uint64_t processId = 0;
  std::string parameters;  // the parameter text ("7,-3,a\,b\;c")
};

class CollectorRecordEncoder {
 public:
  virtual ~CollectorRecordEncoder() = default;
  virtual std::string encode(const StartTermSessionRecord& r) = 0;
  virtual std::string encode(const TermDataRecord& r) = 0;
  virtual std::string encode(const WinSizeRecord& r) = 0;
  virtual std::string encode(const EndTermSessionRecord& r) = 0;
  virtual std::string encode(const AuditTrailEventRecord& r) = 0;
  // A serialized start record given the type ContinueTermSession (9);
  // throws zolt::BadDataException for bytes that are no start record.
  virtual std::string continueFrom(const std::string& startRecord) = 0;
  // The session GUID a serialized start record carries; false when the
  // bytes are no start record.
  virtual bool startRecordGuid(const std::string& startRecord, zolt::Guid& guid) = 0;
};

// The daemon's encoder, set before the IPC server runs. Without one the
// session and audit-trail types are refused.
extern CollectorRecordEncoder* gRecordEncoder;

#endif
