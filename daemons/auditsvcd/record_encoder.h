// The one seam through which the session and audit-trail handlers' records
// become bytes. The records are the collector protocol's own
// (ravlo/collector_records.h); the daemon's encoder, QVMRecordEncoder,
// writes them as collector request messages (the session spools' record
// format) and audit-trail events.
#ifndef OSTREL_AUDITSVCD_RECORD_ENCODER_H
#define OSTREL_AUDITSVCD_RECORD_ENCODER_H

#include <stdint.h>

#include <string>

#include "ravlo/collector_records.h"
#include "zolt/guid.h"

class CollectorRecordEncoder {
 public:
  virtual ~CollectorRecordEncoder() = default;
  virtual std::string encode(const ravlo::SessionStartRecord& r) = 0;
  // `sequence`: the wrapper's sequence number of the request (0 for none).
  virtual std::string encode(const ravlo::TermDataRecord& r, uint64_t sequence) = 0;
  virtual std::string encode(const ravlo::WinSizeRecord& r, uint64_t sequence) = 0;
  virtual std::string encode(const ravlo::SessionEndRecord& r) = 0;
  virtual std::string encode(const ravlo::AuditTrailEvent& e) = 0;
  // A serialized start record given the type ContinueTermSession (9);
  // throws zolt::BadDataException for bytes that are no start record.
  virtual std::string continueFrom(const std::string& startRecord) = 0;
  // The session GUID a serialized start record carries; false when the
  // bytes are no start record.
  virtual bool startRecordGuid(const std::string& startRecord, zolt::Guid& guid) = 0;
};

// Session records as collector request messages (StartTermSession 2,
// TermData 4 and WinSize 5 with the wrapper's sequence number in the
// header, EndTermSession 3, ContinueTermSession 9), audit-trail events as
// the bytes of an ATMessage.
class QVMRecordEncoder : public CollectorRecordEncoder {
 public:
  std::string encode(const ravlo::SessionStartRecord& r) override;
  std::string encode(const ravlo::TermDataRecord& r, uint64_t sequence) override;
  std::string encode(const ravlo::WinSizeRecord& r, uint64_t sequence) override;
  std::string encode(const ravlo::SessionEndRecord& r) override;
  std::string encode(const ravlo::AuditTrailEvent& e) override;
  std::string continueFrom(const std::string& startRecord) override;
  bool startRecordGuid(const std::string& startRecord, zolt::Guid& guid) override;
};

// The daemon's encoder: a QVMRecordEncoder unless replaced before the IPC
// server runs. Set to null, the session and audit-trail types are refused.
extern CollectorRecordEncoder* gRecordEncoder;

#endif
