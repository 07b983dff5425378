// The stream of an audited session: resume, terminal data, window sizes,
// the shell's process group and the end. Every stream message needs the
// session started or resumed on this connection; a resume needs the
// session's owner (or root) and a start record of that session.
#include <sys/time.h>

#include <new>
#include <vector>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/record_encoder.h"
#include "daemons/auditsvcd/server/audit_request.h"
#include "daemons/auditsvcd/server/peer_process.h"
#include "daemons/auditsvcd/server/server_handlers.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"

namespace {

struct timeval now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

// Latin-1 bytes as UTF-8 into `out` (at most `capacity` bytes); the length.
size_t convertUTF8(const unsigned char* in, size_t length, unsigned char* out, size_t capacity) {
  size_t n = 0;
  for (size_t i = 0; i < length && n < capacity; ++i) {
    unsigned char b = in[i];
    if (b < 0x80) {
      out[n++] = b;
      continue;
    }
    if (n + 2 > capacity) break;
    out[n++] = b <= 0xBF ? 0xC2 : 0xC3;
    out[n++] = static_cast<unsigned char>((b & 0x3F) + 0x80);
  }
  return n;
}

// A stream message on a connection without an audited session: logged with
// the peer's identity; throws (no reply, the connection is dropped).
void requireSession(AuditRequest& c, int type) {
  if (c.connection.active && c.encoder != nullptr) return;
  long peerPid = -1, peerUid = -1;
  c.peer.credentials(peerPid, peerUid);
  ZOLT_LOG(c.logger, zolt::Logger::WARN,
           "Session message %d without a started session on this connection (peer pid %ld, uid %ld): dropped", type,
           peerPid, peerUid);
  ZOLT_THROW(SystemException, 0, "Session message %d without a session", type);
}

// The spool's state for a record: 0 room, 1 the disk below its minimum, 2
// the spool over its size limit (each with its warning).
int spoolShortage(AuditRequest& c, bool warnDisk) {
  if (c.auditor->overDiskQuota()) {
    if (warnDisk) {
      ZOLT_LOG(c.logger, zolt::Logger::WARN,
               "Varmont run out of disk space for spooling audit data. The spooling is done in %s. Please free "
               "some space from the partition.",
               c.server->getDataDir().c_str());
    }
    return 1;
  }
  uint64_t limit = c.server->getMaxDbSize();
  if (limit != 0 && c.auditor->getDbSizeOnDisk() > limit) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN,
             "Varmont's spooling database is growing too big. The size reached upper limit %lld bytes. Please make "
             "sure the environment allows Varmont to send audit data in order to keep the database small; or "
             "increase the maximum size limit.",
             static_cast<long long>(limit));
    return 2;
  }
  return 0;
}

}  // namespace

void HandleSessionResume(AuditRequest& c, int v) {
  AuditedSession& audited = c.connection.session;
  if (c.encoder == nullptr) ZOLT_THROW(SystemException, 0, "Session records cannot be encoded");
  long peerPid = -1, peerUid = -1;
  c.peer.credentials(peerPid, peerUid);
  std::string guidBlob = c.request.readBlob();
  std::string ttyName = c.request.readString();
  int sessionId = c.request.readInt32();
  std::string record = v >= 2 ? c.request.readBlob() : "";
  int wrapper = v >= 4 ? c.request.readInt32() : 0;
  int group = v >= 5 ? c.request.readInt32() : -1;
  if (guidBlob.size() != 16) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Resume with a session GUID of %u bytes from peer pid %ld uid %ld refused",
             static_cast<unsigned>(guidBlob.size()), peerPid, peerUid);
    ZOLT_THROW(SystemException, 0, "Resume refused: malformed session GUID");
  }
  zolt::Guid resumed(reinterpret_cast<const unsigned char*>(guidBlob.data()));
  std::string guidText = resumed.toSwappedMSString();
  uid_t owner = 0;
  bool known = c.server->owners.find(resumed, owner);
  std::string refusal;
  zolt::Guid inRecord;
  if (peerUid != 0 && !(known && peerUid >= 0 && owner == static_cast<uid_t>(peerUid))) {
    refusal = "the peer does not own the session";
  } else if (!record.empty() && (!c.encoder->startRecordGuid(record, inRecord) || inRecord != resumed)) {
    refusal = "the start record is not the session's";
  } else {
    refusal = CheckPeerClaims(peerPid, wrapper, 0, sessionId, ttyName);
  }
  if (!refusal.empty()) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Resume of session %s by peer pid %ld uid %ld refused: %s",
             guidText.c_str(), peerPid, peerUid, refusal.c_str());
    ZOLT_THROW(SystemException, 0, "Resume refused: %s", refusal.c_str());
  }
  int status = 0;
  try {
    if (c.connection.active && audited.guid != resumed) c.connection.end(c.server, nullptr);
    c.server->adoptOrphan(resumed);
    c.server->detachSession(resumed, &c.connection);
    audited.tty = ttyName;
    audited.psid = sessionId;
    audited.guid = resumed;
    c.connection.active = true;
    c.connection.rememberWrapper(c.peer);
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "session resumed for guid: %s.  tty: %s,  psid: %d", guidText.c_str(),
             audited.tty.c_str(), audited.psid);
    c.auditor->addTTY(audited.tty, guidText);
    c.auditor->addPSID(audited.psid, guidText);
    if (v >= 4) {
      audited.swrapPid = wrapper;
      c.auditor->addSwrapPID(audited.swrapPid, guidText);
      c.auditor->addCmdAuditSesswrap(audited.swrapPid, guidText);
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Pid %d was added back", audited.swrapPid);
    }
    if (v >= 5) {
      audited.pgPsid = group;
      c.auditor->addPSID(audited.pgPsid, guidText);
    }
    if (v >= 3) status = spoolShortage(c, true);
    if (status == 0 && v >= 2 && !record.empty()) {
      c.auditor->postSessionData(audited.guid, c.encoder->continueFrom(record));
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Error in resuming session for GUID %s: %s", guidText.c_str(), e.what());
  }
  if (v >= 3) c.reply.writeInt32(status);
}

void HandleSessionData(AuditRequest& c, int v) {
  AuditedSession& audited = c.connection.session;
  requireSession(c, 49 + v);
  int stream = c.request.readInt32();
  std::string data = c.request.readBlob();
  struct timeval stamp = v == 3 ? TimeFromBlob(c.request.readBlob()) : now();
  uint64_t sequence = ReadSequenceNumber(c.request);
  uint8_t streamByte = stream >= 0 && stream <= 2 ? static_cast<uint8_t>(stream) : 0;
  int status = 0;
  bool haveData = true;
  if (gSrcEncoding != "utf8") {
    std::vector<unsigned char> out;
    try {
      out.resize(2 * data.size());
    } catch (const std::bad_alloc&) {
      status = 3;
      haveData = false;
      ZOLT_LOG(c.logger, zolt::Logger::WARN, "Memory allocation(%d bytes) failure for code page conversion.",
               static_cast<int>(2 * data.size()));
    }
    if (haveData) {
      size_t n = convertUTF8(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), out.size());
      ZOLT_LOG(c.logger, zolt::Logger::TRACE, "Convert session data from %s to %s", gSrcEncoding.c_str(), "utf8");
      if (c.logger && c.logger->isLevelEnabled(zolt::Logger::TRACE)) {
        c.logger->hexData(zolt::Logger::TRACE, "Original:", data.data(), data.size());
        c.logger->hexData(zolt::Logger::TRACE, "Result:", out.data(), n);
      }
      data.assign(reinterpret_cast<const char*>(out.data()), n);
    }
  }
  std::string guidText = audited.guid.toSwappedMSString();
  try {
    int shortage = spoolShortage(c, c.connection.collecting);
    if (shortage == 1) {
      status = 1;
      c.connection.collecting = false;
      ZOLT_LOG(c.logger, zolt::Logger::TRACE,
               "Too less disk space, cannot post data. Guid: %s; Stream: %d; Data size: %d", guidText.c_str(), stream,
               static_cast<int>(data.size()));
    } else if (shortage == 2) {
      status = 2;
    } else if (haveData) {
      if (!c.connection.collecting) {
        c.connection.collecting = true;
        ZOLT_LOG(c.logger, zolt::Logger::INFO, "Audit data collection is resuming on stream %d.", stream);
      }
      ravlo::TermDataRecord record;
      record.session = audited.guid;
      record.time = stamp;
      record.stream = streamByte;
      record.data = data;
      c.auditor->postSessionData(audited.guid, c.encoder->encode(record, sequence));
      ZOLT_LOG(c.logger, zolt::Logger::TRACE, "Session data for guid: %s on stream %d, sequence number: %llu data:",
               guidText.c_str(), stream, static_cast<unsigned long long>(sequence));
    } else {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Request to send session data but no data to be sent");
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Problem processing %d bytes of session data for GUID %s on stream %d: %s",
             static_cast<int>(data.size()), guidText.c_str(), stream, e.what());
  }
  if (v >= 2) c.reply.writeInt32(status);
}

void HandleSessionWSizeChange(AuditRequest& c, int v) {
  AuditedSession& audited = c.connection.session;
  requireSession(c, 59 + v);
  ravlo::WinSizeRecord record;
  record.session = audited.guid;
  record.time = v == 3 ? TimeFromBlob(c.request.readBlob()) : now();
  record.width = c.request.readInt32();
  record.height = c.request.readInt32();
  record.pixelWidth = c.request.readInt32();
  record.pixelHeight = c.request.readInt32();
  uint64_t sequence = ReadSequenceNumber(c.request);
  std::string guidText = audited.guid.toSwappedMSString();
  int status = 0;
  try {
    if (v >= 2) status = spoolShortage(c, true);
    if (status == 0) {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Window size change on guid %s", guidText.c_str());
      c.auditor->postSessionData(audited.guid, c.encoder->encode(record, sequence));
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Unable to process window size change for GUID %s: %s", guidText.c_str(),
             e.what());
  }
  if (v >= 2) c.reply.writeInt32(status);
}

void HandleSessionPGID(AuditRequest& c) {
  AuditedSession& audited = c.connection.session;
  requireSession(c, 65);
  audited.pgPsid = c.request.readInt32();
  std::string guidText = audited.guid.toSwappedMSString();
  try {
    c.auditor->addPSID(audited.pgPsid, guidText);
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Error in processing process group information for GUID %s: %s",
             guidText.c_str(), e.what());
  }
}

void HandleSessionEnd(AuditRequest& c, int v) {
  AuditedSession& audited = c.connection.session;
  requireSession(c, v == 1 ? 70 : 74);
  struct timeval end;
  if (v == 2) end = TimeFromBlob(c.request.readBlob());
  std::string guidText = audited.guid.toSwappedMSString();
  try {
    c.connection.end(c.server, v == 2 ? &end : nullptr);
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Error in processing the end of session for GUID %s: %s", guidText.c_str(),
             e.what());
  }
}
