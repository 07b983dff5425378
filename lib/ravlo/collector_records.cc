#include "ravlo/collector_records.h"

#include <stdint.h>

namespace ravlo {

const char* const AGENT_VERSION_TEXT = "Pellum 3.7.0-172";

void ConnectionRequestRecord::writeTo(QVMMessage& m) const {
  m.writeByte(kind);
  m.writeGUID(zone);
  m.writeString(host);
  m.writeString(agentVersion);
}

ConnectionRequestRecord ConnectionRequestRecord::readFrom(QVMMessage& m) {
  ConnectionRequestRecord r;
  r.kind = m.readByte();
  r.zone = m.readGUID();
  r.host = m.readString();
  r.agentVersion = m.readString();
  return r;
}

void SessionStartRecord::writeTo(QVMMessage& m) const {
  m.writeGUID(session);
  m.writeTimestamp(start);
  for (const std::string* s :
       {&user, &fullName, &directoryName, &sid, &terminal, &remoteAddress, &host})
    m.writeString(*s);
  m.writeInt32(static_cast<int>(args.size()));
  for (const std::string& a : args) m.writeString(a);
  m.writeString(actualUser);
  m.writeByte(videoCapture);
  m.writeGUID(wrapperGuid);
}

SessionStartRecord SessionStartRecord::readFrom(QVMMessage& m) {
  SessionStartRecord r;
  r.session = m.readGUID();
  r.start = m.readTimestamp();
  for (std::string* s :
       {&r.user, &r.fullName, &r.directoryName, &r.sid, &r.terminal, &r.remoteAddress, &r.host})
    *s = m.readString();
  int n = m.readInt32();
  // Each argument takes at least its 4-byte length: a count beyond that is refused
  // before anything is reserved for it.
  if (n < 0 || static_cast<unsigned long>(n) > m.remaining() / 4)
    QVM_THROW(QVMException, "Session start record holds a bad argument count: %d", n);
  r.args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) r.args.push_back(m.readString());
  r.trailingFields = 0;
  r.videoCapture = VIDEO_DEFAULT;
  if (m.remaining() == 0) return r;
  r.actualUser = m.readString();
  r.trailingFields = 1;
  if (m.remaining() == 0) return r;
  r.videoCapture = m.readByte();
  r.trailingFields = 2;
  if (m.remaining() == 0) return r;
  r.wrapperGuid = m.readGUID();
  r.trailingFields = 3;
  return r;
}

void SessionEndRecord::writeTo(QVMMessage& m) const {
  m.writeGUID(session);
  m.writeTimestamp(end);
}

SessionEndRecord SessionEndRecord::readFrom(QVMMessage& m) {
  SessionEndRecord r;
  r.session = m.readGUID();
  r.end = m.readTimestamp();
  return r;
}

void TermDataRecord::writeTo(QVMMessage& m) const {
  m.writeGUID(session);
  m.writeTimestamp(time);
  m.writeByte(stream);
  m.writeBlob(data.data(), data.size());
}

TermDataRecord TermDataRecord::readFrom(QVMMessage& m) {
  TermDataRecord r;
  r.session = m.readGUID();
  r.time = m.readTimestamp();
  r.stream = m.readByte();
  r.data = m.readBlob();
  return r;
}

void WinSizeRecord::writeTo(QVMMessage& m) const {
  m.writeGUID(session);
  m.writeTimestamp(time);
  m.writeInt32(width);
  m.writeInt32(height);
  m.writeInt32(pixelWidth);
  m.writeInt32(pixelHeight);
}

WinSizeRecord WinSizeRecord::readFrom(QVMMessage& m) {
  WinSizeRecord r;
  r.session = m.readGUID();
  r.time = m.readTimestamp();
  r.width = m.readInt32();
  r.height = m.readInt32();
  r.pixelWidth = m.readInt32();
  r.pixelHeight = m.readInt32();
  return r;
}

void ActiveSessionListRecord::writeTo(QVMMessage& m) const {
  m.writeInt32(static_cast<int>(sessions.size()));
  for (const zolt::Guid& g : sessions) m.writeGUID(g);
}

ActiveSessionListRecord ActiveSessionListRecord::readFrom(QVMMessage& m) {
  ActiveSessionListRecord r;
  int n = m.readInt32();
  if (n < 0 || static_cast<unsigned long>(n) > m.remaining() / zolt::xGUID_SIZE)
    QVM_THROW(QVMException, "Active session list holds a bad count: %d", n);
  r.sessions.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) r.sessions.push_back(m.readGUID());
  return r;
}

void AuditTrailEvent::writeTo(ATMessage& m) const {
  m.writeByte(RECORD_TYPE);
  m.writeString(product);
  m.writeString(category);
  m.writeInt32(eventId);
  m.writeTimestamp(time);
  m.writeString(machine);
  m.writeString(user);
  m.writeString(sid);
  m.writeGuid(session);
  bool fits = pid >= INT32_MIN && pid <= INT32_MAX;
  m.writeInt32(fits ? static_cast<int>(pid) : 0);
  m.writeString(params);
  m.writeInt64(pid);
}

AuditTrailEvent AuditTrailEvent::readFrom(ATMessage& m) {
  AuditTrailEvent e;
  unsigned char type = m.readByte();
  if (type != RECORD_TYPE)
    throw brisca::BriscaException(
        0, zolt::ExceptionText("Audit trail record has type %u, not 2", type).c_str(), __FILE__,
        __LINE__, "ByteSequenceModelerException", true);
  e.product = m.readString();
  e.category = m.readString();
  e.eventId = m.readInt32();
  e.time = m.readTimestamp();
  e.machine = m.readString();
  e.user = m.readString();
  e.sid = m.readString();
  e.session = m.readGuid();
  e.pid = m.readInt32();
  e.params = m.readString();
  e.hasPid64 = m.remaining() != 0;
  if (e.hasPid64) e.pid = m.readInt64();
  return e;
}

}  // namespace ravlo
