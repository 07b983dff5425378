// The stream of an audited session: resume, terminal data, window sizes,
// the shell's process group and the end. Every stream message needs the
// session started or resumed on this connection; a resume needs the
// session's owner (or root) and a start record of that session.
#include <string.h>

#include <new>
#include <vector>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/zolt_ipc_server.h"
#include "daemons/auditsvcd/peer_process.h"
#include "daemons/auditsvcd/server_session.h"
#include "daemons/auditsvcd/record_encoder.h"

namespace {

struct timeval now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

}  // namespace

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

struct timeval TimeFromBlob(const std::string& blob) {
  struct timeval tv;
  if (blob.size() == 16) {
    int64_t parts[2];
    memcpy(parts, blob.data(), sizeof parts);
    tv.tv_sec = static_cast<time_t>(parts[0]);
    tv.tv_usec = static_cast<suseconds_t>(parts[1]);
  } else if (blob.size() == 8) {
    int32_t parts[2];
    memcpy(parts, blob.data(), sizeof parts);
    tv.tv_sec = parts[0];
    tv.tv_usec = parts[1];
  } else {
    tv = now();
  }
  return tv;
}

void MIRX2ServerSession::rememberWrapper() {
  long peerPid = -1, peerUid = -1;
  peerCredentials(peerPid, peerUid);
  ProcessFacts facts;
  wrapperPid = static_cast<int>(peerPid);
  wrapperStart = ReadProcessFacts(wrapperPid, facts) ? facts.startTime : 0;
}

void MIRX2ServerSession::requireSession(int type) {
  if (sessionActive && gRecordEncoder != nullptr) return;
  long peerPid = -1, peerUid = -1;
  peerCredentials(peerPid, peerUid);
  ZOLT_LOG(logger, zolt::Logger::WARN,
           "Session message %d without a started session on this connection (peer pid %ld, uid %ld): dropped", type,
           peerPid, peerUid);
  ZOLT_THROW(SystemException, 0, "Session message %d without a session", type);
}

// The spool's state for a record: 0 room, 1 the disk below its minimum, 2
// the spool over its size limit (each with its warning).
static int spoolShortage(zolt::IPCServer* server, const zolt::LoggerPtr& logger, bool warnDisk) {
  if (gAuditor->overDiskQuota()) {
    if (warnDisk) {
      ZOLT_LOG(logger, zolt::Logger::WARN,
               "Varmont run out of disk space for spooling audit data. The spooling is done in %s. Please free "
               "some space from the partition.",
               server->getDataDir().c_str());
    }
    return 1;
  }
  uint64_t limit = server->getMaxDbSize();
  if (limit != 0 && gAuditor->getDbSizeOnDisk() > limit) {
    ZOLT_LOG(logger, zolt::Logger::WARN,
             "Varmont's spooling database is growing too big. The size reached upper limit %lld bytes. Please make "
             "sure the environment allows Varmont to send audit data in order to keep the database small; or "
             "increase the maximum size limit.",
             static_cast<long long>(limit));
    return 2;
  }
  return 0;
}

void MIRX2ServerSession::HandleSessionResume(RequestMsg& req, ReplyMsg& rep, int v) {
  if (gRecordEncoder == nullptr) ZOLT_THROW(SystemException, 0, "Session records cannot be encoded");
  long peerPid = -1, peerUid = -1;
  peerCredentials(peerPid, peerUid);
  std::string guidBlob = req.readBlob();
  std::string ttyName = req.readString();
  int sessionId = req.readInt32();
  std::string record = v >= 2 ? req.readBlob() : "";
  int wrapper = v >= 4 ? req.readInt32() : 0;
  int group = v >= 5 ? req.readInt32() : -1;
  if (guidBlob.size() != 16) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Resume with a session GUID of %u bytes from peer pid %ld uid %ld refused",
             static_cast<unsigned>(guidBlob.size()), peerPid, peerUid);
    ZOLT_THROW(SystemException, 0, "Resume refused: malformed session GUID");
  }
  zolt::Guid resumed(reinterpret_cast<const unsigned char*>(guidBlob.data()));
  std::string guidText = resumed.toSwappedMSString();
  uid_t owner = 0;
  bool known = server->owners.find(resumed, owner);
  std::string refusal;
  zolt::Guid inRecord;
  if (peerUid != 0 && !(known && peerUid >= 0 && owner == static_cast<uid_t>(peerUid))) {
    refusal = "the peer does not own the session";
  } else if (!record.empty() && (!gRecordEncoder->startRecordGuid(record, inRecord) || inRecord != resumed)) {
    refusal = "the start record is not the session's";
  } else {
    refusal = CheckPeerClaims(peerPid, wrapper, 0, sessionId, ttyName);
  }
  if (!refusal.empty()) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Resume of session %s by peer pid %ld uid %ld refused: %s",
             guidText.c_str(), peerPid, peerUid, refusal.c_str());
    ZOLT_THROW(SystemException, 0, "Resume refused: %s", refusal.c_str());
  }
  int status = 0;
  try {
    if (sessionActive && guid != resumed) endSession(nullptr);
    server->adoptOrphan(resumed);
    server->detachSession(resumed, this);
    tty = ttyName;
    psid = sessionId;
    guid = resumed;
    sessionActive = true;
    rememberWrapper();
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "session resumed for guid: %s.  tty: %s,  psid: %d", guidText.c_str(),
             tty.c_str(), psid);
    gAuditor->addTTY(tty, guidText);
    gAuditor->addPSID(psid, guidText);
    if (v >= 4) {
      swrapPid = wrapper;
      gAuditor->addSwrapPID(swrapPid, guidText);
      gAuditor->addCmdAuditSesswrap(swrapPid, guidText);
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Pid %d was added back", swrapPid);
    }
    if (v >= 5) {
      pgPsid = group;
      gAuditor->addPSID(pgPsid, guidText);
    }
    if (v >= 3) status = spoolShortage(server, logger, true);
    if (status == 0 && v >= 2 && !record.empty()) {
      gAuditor->postSessionData(guid, gRecordEncoder->continueFrom(record));
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Error in resuming session for GUID %s: %s", guidText.c_str(), e.what());
  }
  if (v >= 3) rep.writeInt32(status);
}

void MIRX2ServerSession::HandleSessionData(RequestMsg& req, ReplyMsg& rep, int v) {
  requireSession(49 + v);
  int stream = req.readInt32();
  std::string data = req.readBlob();
  struct timeval stamp = v == 3 ? TimeFromBlob(req.readBlob()) : now();
  uint64_t sequence = getSequenceNumber(req);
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
      ZOLT_LOG(logger, zolt::Logger::WARN, "Memory allocation(%d bytes) failure for code page conversion.",
               static_cast<int>(2 * data.size()));
    }
    if (haveData) {
      size_t n = convertUTF8(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), out.size());
      ZOLT_LOG(logger, zolt::Logger::TRACE, "Convert session data from %s to %s", gSrcEncoding.c_str(), "utf8");
      if (logger && logger->isLevelEnabled(zolt::Logger::TRACE)) {
        logger->hexData(zolt::Logger::TRACE, "Original:", data.data(), data.size());
        logger->hexData(zolt::Logger::TRACE, "Result:", out.data(), n);
      }
      data.assign(reinterpret_cast<const char*>(out.data()), n);
    }
  }
  std::string guidText = guid.toSwappedMSString();
  try {
    int shortage = spoolShortage(server, logger, collecting);
    if (shortage == 1) {
      status = 1;
      collecting = false;
      ZOLT_LOG(logger, zolt::Logger::TRACE, "Too less disk space, cannot post data. Guid: %s; Stream: %d; Data size: %d",
               guidText.c_str(), stream, static_cast<int>(data.size()));
    } else if (shortage == 2) {
      status = 2;
    } else if (haveData) {
      if (!collecting) {
        collecting = true;
        ZOLT_LOG(logger, zolt::Logger::INFO, "Audit data collection is resuming on stream %d.", stream);
      }
      ravlo::TermDataRecord record;
      record.session = guid;
      record.time = stamp;
      record.stream = streamByte;
      record.data = data;
      gAuditor->postSessionData(guid, gRecordEncoder->encode(record, sequence));
      ZOLT_LOG(logger, zolt::Logger::TRACE, "Session data for guid: %s on stream %d, sequence number: %llu data:",
               guidText.c_str(), stream, static_cast<unsigned long long>(sequence));
    } else {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Request to send session data but no data to be sent");
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Problem processing %d bytes of session data for GUID %s on stream %d: %s",
             static_cast<int>(data.size()), guidText.c_str(), stream, e.what());
  }
  if (v >= 2) rep.writeInt32(status);
}

void MIRX2ServerSession::HandleSessionWSizeChange(RequestMsg& req, ReplyMsg& rep, int v) {
  requireSession(59 + v);
  ravlo::WinSizeRecord record;
  record.session = guid;
  record.time = v == 3 ? TimeFromBlob(req.readBlob()) : now();
  record.width = req.readInt32();
  record.height = req.readInt32();
  record.pixelWidth = req.readInt32();
  record.pixelHeight = req.readInt32();
  uint64_t sequence = getSequenceNumber(req);
  std::string guidText = guid.toSwappedMSString();
  int status = 0;
  try {
    if (v >= 2) status = spoolShortage(server, logger, true);
    if (status == 0) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Window size change on guid %s", guidText.c_str());
      gAuditor->postSessionData(guid, gRecordEncoder->encode(record, sequence));
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Unable to process window size change for GUID %s: %s", guidText.c_str(),
             e.what());
  }
  if (v >= 2) rep.writeInt32(status);
}

void MIRX2ServerSession::HandleSessionPGID(RequestMsg& req, ReplyMsg&) {
  requireSession(65);
  pgPsid = req.readInt32();
  std::string guidText = guid.toSwappedMSString();
  try {
    gAuditor->addPSID(pgPsid, guidText);
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Error in processing process group information for GUID %s: %s",
             guidText.c_str(), e.what());
  }
}

void MIRX2ServerSession::HandleSessionEnd(RequestMsg& req, ReplyMsg&, int v) {
  requireSession(v == 1 ? 70 : 74);
  struct timeval end;
  if (v == 2) end = TimeFromBlob(req.readBlob());
  std::string guidText = guid.toSwappedMSString();
  try {
    endSession(v == 2 ? &end : nullptr);
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Error in processing the end of session for GUID %s: %s", guidText.c_str(),
             e.what());
  }
}
