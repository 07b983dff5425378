#include "daemons/auditsvcd/record_encoder.h"

#include "ravlo/byte_sequence.h"
#include "ravlo/qvm_message.h"
#include "zolt/error_util.h"

namespace {

// The request type of serialized message bytes (big-endian at offset 0);
// false when the bytes hold no body.
bool MessageType(const std::string& bytes, unsigned short& type) {
  if (bytes.size() <= ravlo::QVM_HEADER_SIZE) return false;
  type = static_cast<unsigned short>((static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]));
  return true;
}

template <class Record>
std::string Serialized(ravlo::RequestType type, uint64_t sequence, const Record& r) {
  ravlo::QVMRequestMessage m(type, sequence);
  r.writeTo(m);
  return m.serialize();
}

}  // namespace

QVMRecordEncoder gQVMRecordEncoder;
CollectorRecordEncoder* gRecordEncoder = &gQVMRecordEncoder;

std::string QVMRecordEncoder::encode(const ravlo::SessionStartRecord& r) {
  return Serialized(ravlo::StartTermSession, 0, r);
}

std::string QVMRecordEncoder::encode(const ravlo::TermDataRecord& r, uint64_t sequence) {
  return Serialized(ravlo::TermData, sequence, r);
}

std::string QVMRecordEncoder::encode(const ravlo::WinSizeRecord& r, uint64_t sequence) {
  return Serialized(ravlo::WinSize, sequence, r);
}

std::string QVMRecordEncoder::encode(const ravlo::SessionEndRecord& r) {
  return Serialized(ravlo::EndTermSession, 0, r);
}

std::string QVMRecordEncoder::encode(const ravlo::AuditTrailEvent& e) {
  ravlo::ATMessage m;
  e.writeTo(m);
  return m.getData();
}

std::string QVMRecordEncoder::continueFrom(const std::string& startRecord) {
  zolt::Guid session;
  if (!startRecordGuid(startRecord, session)) ZOLT_THROW(BadDataException, 0, "Not a session start record");
  ravlo::QVMRequestMessage m(startRecord);
  m.setType(ravlo::ContinueTermSession);
  return m.serialize();
}

bool QVMRecordEncoder::startRecordGuid(const std::string& startRecord, zolt::Guid& guid) {
  unsigned short type = 0;
  if (!MessageType(startRecord, type) || type != ravlo::StartTermSession) return false;
  try {
    ravlo::QVMRequestMessage m(startRecord);
    ravlo::SessionStartRecord r = ravlo::SessionStartRecord::readFrom(m);
    if (!m.isEnd()) return false;
    guid = r.session;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
