// The despooler thread: every spooled record goes to the collector one at a
// time and leaves its spool only after the collector's acknowledgement;
// session spools are deleted once their end is acknowledged. A record that
// cannot be decoded here is no collector failure: it is set aside unchanged.
// Also the sessions' continuation files.
#include <errno.h>
#include <fcntl.h>
#include <gssapi/gssapi.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "daemons/auditsvcd/auditor.h"
#include "lib/client_common/file_replace.h"
#include "ravlo/byte_sequence.h"
#include "ravlo/collector_records.h"
#include "ravlo/host_paths.h"
#include "zolt/clock.h"
#include "zolt/properties.h"
#include "zolt/stopwatch.h"
#include "zolt/zolt_string.h"

namespace Varmont {

using zolt::Lock;
using zolt::Logger;

namespace {

// The options of the files the despooler writes (set-aside records,
// continuation files): root's alone, whatever a file they replace had.
FileReplaceOptions PrivateFile() {
  FileReplaceOptions options;
  options.mode = 0600;
  options.keepExisting = false;
  return options;
}

bool IsSessionRecord(int type) {
  return type == ravlo::StartTermSession || type == ravlo::ContinueTermSession ||
         type == ravlo::EndTermSession || type == ravlo::TermData || type == ravlo::WinSize;
}

// Reads every item of a record of a known type (a copy, so that the message
// is sent as it is) and returns its session GUID, null for records of no
// session. Throws when the record cannot be decoded.
zolt::Guid DecodeRecord(const ravlo::QVMRequestMessage& message) {
  ravlo::QVMRequestMessage m(message);
  switch (m.getType()) {
    case ravlo::StartTermSession:
    case ravlo::ContinueTermSession:
      return ravlo::SessionStartRecord::readFrom(m).session;
    case ravlo::EndTermSession:
      return ravlo::SessionEndRecord::readFrom(m).session;
    case ravlo::TermData:
      return ravlo::TermDataRecord::readFrom(m).session;
    case ravlo::WinSize:
      return ravlo::WinSizeRecord::readFrom(m).session;
    case ravlo::ActiveSessionList:
      ravlo::ActiveSessionListRecord::readFrom(m);
      return zolt::Guid();
    default:
      return zolt::Guid();
  }
}

}  // namespace

void* Auditor::runDespooler(void* auditor) {
  zolt::Logger::SetThreadName("Despooler");
  static_cast<Auditor*>(auditor)->despoolMechanism();
  return nullptr;
}

void Auditor::despoolMechanism() {
  while (!stopping) {
    try {
      ZOLT_LOG(logger, Logger::DEBUG, "Waiting for nudge");
      {
        Lock l(nudgeMutex);
        while (!nudged) l.wait();
        nudged = false;
      }
      ZOLT_LOG(logger, Logger::DEBUG, "Received nudge");
      if (!stopping) despool();
    } catch (const std::exception& e) {
      ZOLT_LOG(logger, Logger::DEBUG, "Unexpected error in despooling: %s", e.what());
      zolt::Thread::sleep(5, 0);
    }
  }
  ZOLT_LOG(logger, Logger::DEBUG, "Despooler thread exiting gracefully");
}

void Auditor::despool() {
  if (!isOnline()) {
    ZOLT_LOG(logger, Logger::DEBUG, "Deferring despooling because we aren't online");
    return;
  }
  Cursor cursor;
  cursor.label = "common spool";
  cursor.queue = commonSpool;
  while (!stopping) {
    zolt::Stopwatch watch;
    watch.start();
    unsigned records = 0;
    uint64_t bytes = 0;
    unsigned chunkSize = zolt::Props(false, false).getUInt("auditsvcd.despool.chunksize", 4098);
    int interval = zolt::Props(false, false).getInt("auditsvcd.despool.chunkinterval", 3);
    bool ended = false;
    while (records < chunkSize && watch.elapsedSeconds() < interval && !stopping) {
      RecordOutcome outcome = despoolRecord(cursor, bytes);
      if (outcome == SENT) ++records;
      if (outcome == END_PASS) {
        ended = true;
        break;
      }
    }
    if (records > 0) {
      ZOLT_LOG(logger, Logger::DEBUG, "Despooled %u records", records);
      int64_t ms = watch.elapsedMillis();
      // A pass that ended has set the rate to 0 already.
      if (ms > 0 && !ended) despoolRate = static_cast<uint32_t>(bytes * 1000 / ms);
      ZOLT_LOG(logger, Logger::DEBUG, "Data rate %u bytes/second", despoolRate.load());
    }
    if (ended) return;
  }
}

Auditor::RecordOutcome Auditor::despoolRecord(Cursor& c, uint64_t& bytes) {
  Lock l(connectionMutex);
  bool backOff = false;
  std::string error;
  bool move = false, sent = false;
  ZOLT_LOG(logger, Logger::DEBUG, "Despooling from %s", c.label.c_str());
  try {
    bool paused = c.spool == 0   ? commonSpoolStatus->isFlagSet(zolt::Status::Paused)
                  : c.spool == 1 ? trailSpoolStatus->isFlagSet(zolt::Status::Paused)
                                 : c.session->isPaused();
    if (paused) {
      ZOLT_LOG(logger, Logger::DEBUG, "Skipping %s because it is paused", c.label.c_str());
      move = true;
    } else if (!c.queue->isBlockSizeMatched()) {
      ZOLT_LOG(logger, Logger::WARN,
               "The block size on disk of %s is unmatched with the specified one, which is "
               "unexpected. Please call Quorvane Support.",
               c.label.c_str());
      move = true;
    } else {
      zolt::ByteArray data;
      unsigned int length = 0;
      getHeadGuarded(c.queue, data, length);
      if (length != 0) {
        ZOLT_LOG(logger, Logger::DEBUG, "%s has messages", c.label.c_str());
        std::string record(reinterpret_cast<const char*>(data.get()), length);
        if (c.spool == 0) {
          despoolOneSessionData(commonSpool, record);
          commonSpoolStatus->setStatusString("");
        } else if (c.spool == 1) {
          despoolOneAuditTrailData(record);
          trailSpoolStatus->setStatusString("");
        } else {
          move = despoolOneSessionData(c.queue, record);
          c.session->setStatus("");
          c.session->setInProgress();
          // Records posted after the end are sent from the same spool in this pass.
          if (move) move = deleteSessionSpool(c.guid, c.queue, c.label, "");
        }
        sent = true;
        bytes += length;
      } else {
        ZOLT_LOG(logger, Logger::DEBUG, "%s is empty", c.label.c_str());
        move = true;
        int initial = zolt::Props(false, false).getInt("auditsvcd.timer.send.initial.list", 30);
        if (c.spool == 2 && zolt::Now() - startedAt > initial) {
          if (isGuidInIPCServerClientList(c.guid)) {
            ZOLT_LOG(logger, Logger::DEBUG, "%s has active client", c.label.c_str());
          } else if (deleteSessionSpool(c.guid, c.queue, c.label,
                                        " (reason: client does not exist)")) {
            deleteContinueMessage(c.guid);
          }
        }
      }
    }
  } catch (const QVMSessionException& e) {
    if (shouldPrintLog(logPrintedFlags[LOG_PAUSED]))
      ZOLT_LOG(logger, Logger::INFO,
               "Issue in despooling %s: %s.  Leaving data in place.  Please call Quorvane support",
               c.label.c_str(), e.what());
    {
      Lock s(stateMutex);
      if (state == ravlo::AgentState::RUNNING)
        setState(state, zolt::VS("Warning: unable to despool %s: %s", c.label.c_str(), e.what()));
    }
    pauseSpool(c, e.what());
    move = true;
  } catch (const zolt::KerberosException& e) {
    backOff = true;
    error = e.what();
    if (static_cast<OM_uint32>(e.rc()) == GSS_S_CONTEXT_EXPIRED && connection) {
      ZOLT_LOG(logger, Logger::DEBUG,
               "Kerberos context expired when despooling data, reconnect immediately.");
      try {
        connection->disconnect();
        connection->connectToCollector();
        return END_PASS;
      } catch (const std::exception&) {
        ZOLT_LOG(logger, Logger::DEBUG,
                 "Error when reconnecting collector. Back off and retry later.");
      }
    }
  } catch (const std::exception& e) {
    backOff = true;
    error = e.what();
  }
  if (move && !moveOn(c)) return END_PASS;
  if (backOff) {
    int seconds = zolt::Props(false, false).getInt("auditsvcd.backoff.time", 10);
    if (shouldPrintLog(logPrintedFlags[LOG_BACKOFF]))
      ZOLT_LOG(logger, Logger::INFO,
               "Issue in despooling data: %s. Leaving data in place. Varmont will try other "
               "collectors. Current collector will be considered again after %d seconds.",
               error.c_str(), seconds);
    IncrementActionCount(&ActionCount::despoolFailed);
    backoff(error.c_str(), seconds);
    return END_PASS;
  }
  return sent ? SENT : MOVE_ON;
}

bool Auditor::moveOn(Cursor& c) {
  if (c.spool == 0) {
    ZOLT_LOG(logger, Logger::DEBUG, "Moving on to audit trail spool");
    c.spool = 1;
    c.label = "audit trail spool";
    c.queue = trailSpool;
    return true;
  }
  if (c.spool == 1) {
    ZOLT_LOG(logger, Logger::DEBUG, "Moving on to session spools");
    c.sessions = sessionQueues;
    c.position = c.sessions->begin();
    c.spool = 2;
  } else {
    ZOLT_LOG(logger, Logger::DEBUG, "Moving on to next session spool");
    ++c.position;
  }
  if (c.position == c.sessions->end()) {
    ZOLT_LOG(logger, Logger::DEBUG, "All session spools have been emptied");
    c.queue.reset();
    c.session.reset();
    c.sessions->cleanReferences();
    ZOLT_LOG(logger, Logger::DEBUG, "All spools have been emptied, returning");
    despoolRate = 0;
    return false;
  }
  c.session = *c.position;
  c.guid = c.session->getSessionGuid();
  c.queue = c.sessions->getDBQ(c.session, 512);
  c.label = zolt::VS("session %s spool", c.guid.toSwappedMSString().c_str());
  return true;
}

bool Auditor::deleteSessionSpool(const zolt::Guid& guid, const std::shared_ptr<zolt::DBQ>& queue,
                                 const std::string& label, const char* reason) {
  Lock l(activeQueuesMutex);
  // A record posted after the end (or still being posted) keeps the spool.
  if (postsInFlight.count(guid) || (queue && !queue->empty())) {
    ZOLT_LOG(logger, Logger::DEBUG, "Keeping %s: records were posted to it", label.c_str());
    return false;
  }
  activeQueues.erase(guid);
  ZOLT_LOG(logger, Logger::DEBUG, "Deleting empty completed %s%s", label.c_str(), reason);
  sessionQueues->destroy(guid);
  return true;
}

// The reason goes in before the mark: whoever sees a spool paused (the spool
// query) sees why.
void Auditor::pauseSpool(Cursor& c, const std::string& text) {
  if (c.spool == 0 || c.spool == 1) {
    std::shared_ptr<zolt::Status> status = c.spool == 0 ? commonSpoolStatus : trailSpoolStatus;
    status->setStatusString(text);
    status->setFlag(zolt::Status::Paused);
    return;
  }
  c.session->setStatus(text);
  sessionQueues->setPausedSessionStatus();
  c.session->pause();
}

bool Auditor::despoolOneSessionData(const std::shared_ptr<zolt::DBQ>& spool,
                                    const std::string& record) {
  ravlo::QVMRequestMessage message;
  zolt::Guid guid;
  int type = -1;
  try {
    message.deserialize(record);
    type = message.getType();
    guid = DecodeRecord(message);
  } catch (const std::exception& e) {
    quarantine(spool, record, e.what());
    return false;
  }
  std::string text = guid.toSwappedMSString();
  if (type == ravlo::StartTermSession || type == ravlo::ContinueTermSession) {
    ravlo::QVMRequestMessage continuation(message);
    continuation.setType(ravlo::ContinueTermSession);
    saveContinueMessage(guid, continuation);
  } else if (IsSessionRecord(type)) {
    if (!sessionsInfoSent.count(guid)) {
      ZOLT_LOG(logger, Logger::DEBUG, "A continuation message is needed for session with Guid %s",
               text.c_str());
      ravlo::QVMRequestMessage continuation;
      bool found = false;
      try {
        found = getContinueMessage(guid, continuation);
      } catch (const std::exception& e) {
        // A damaged file would stop the session's records on every collector.
        ZOLT_LOG(logger, Logger::WARN, "Deleting the damaged continuation message file %s: %s",
                 continueMessageFilePath(guid).c_str(), e.what());
        deleteContinueMessage(guid);
      }
      if (found)
        sendMessageCheckReply(continuation, false);
      else
        ZOLT_LOG(logger, Logger::WARN,
                 "Missing session information for continuation of session with GUID %s",
                 text.c_str());
      sessionsInfoSent.insert(guid);
      ZOLT_LOG(logger, Logger::DEBUG, "Added Guid %s to sessions whose info has been sent",
               text.c_str());
    } else {
      ZOLT_LOG(logger, Logger::DEBUG, "Session info has already been sent for session with Guid %s",
               text.c_str());
    }
  }
  sendMessageCheckReply(message, false);
  dequeueGuarded(spool);
  ZOLT_LOG(logger, Logger::TRACE, "Dequeue - Guid: %s, sequence number: %llu",
           guid.isNull() ? "Null" : text.c_str(),
           static_cast<unsigned long long>(message.getSequenceNumber()));
  if (type == ravlo::StartTermSession) {
    sessionsInfoSent.insert(guid);
    ZOLT_LOG(logger, Logger::DEBUG, "Added Guid %s to sessions whose info has been sent",
             text.c_str());
  } else if (type == ravlo::EndTermSession) {
    deleteContinueMessage(guid);
    sessionsInfoSent.erase(guid);
    ZOLT_LOG(logger, Logger::DEBUG, "Removed Guid %s from sessions whose info has been sent",
             text.c_str());
    return true;
  }
  return false;
}

void Auditor::despoolOneAuditTrailData(const std::string& record) {
  if (!isATOnline()) {
    ZOLT_LOG(logger, Logger::DEBUG, "Skipping sending audit trail data because it isn't connected");
    QVM_THROW(QVMSessionException,
              "Exception from auditor while despooling audit trail: it isn't connected");
  }
  ravlo::ATMessage message(record, false);
  connection->sendATMessage(message);
  connection->markTransmissionSuccess();
  dequeueGuarded(trailSpool);
}

void Auditor::quarantine(const std::shared_ptr<zolt::DBQ>& spool, const std::string& record,
                         const char* why) {
  static std::atomic<unsigned> serial{0};
  std::string dir = std::string(ravlo::DATA_DIR) + "/" + QUARANTINE_DIR;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    QVM_THROW(QVMSessionException, "An undecodable record cannot be set aside in %s: %s",
              dir.c_str(), strerror(errno));
  std::string path = zolt::VS("%s/%ld-%d-%u.rec", dir.c_str(), static_cast<long>(zolt::Now()),
                              static_cast<int>(getpid()), ++serial);
  // Without its copy the record stays, and its spool pauses.
  if (ReplaceFile(path, record, PrivateFile()) != 0)
    QVM_THROW(QVMSessionException, "An undecodable record cannot be set aside in %s: %s",
              path.c_str(), strerror(errno));
  dequeueGuarded(spool);
  ++quarantined;
  ZOLT_LOG(logger, Logger::WARN, "A record of %u bytes that cannot be decoded (%s) was moved to %s",
           static_cast<unsigned>(record.size()), why, path.c_str());
}

// ---------------------------------------------------------------- continuation files

std::string Auditor::continueMessageFilePath(zolt::Guid guid) const {
  return std::string(ravlo::DATA_DIR) + "/" + CONTINUATION_DIR + "/" + guid.toSwappedString();
}

void Auditor::saveContinueMessage(const zolt::Guid& guid, ravlo::QVMRequestMessage message) {
  std::string path = continueMessageFilePath(guid);
  if (ReplaceFile(path, message.serialize(), PrivateFile()) != 0) {
    ZOLT_LOG(logger, Logger::WARN, "Unable to save continuation message to %s", path.c_str());
    return;
  }
  ZOLT_LOG(logger, Logger::DEBUG, "Saved continuation message to %s", path.c_str());
}

bool Auditor::getContinueMessage(const zolt::Guid& guid, ravlo::QVMRequestMessage& message) {
  std::string path = continueMessageFilePath(guid);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ZOLT_LOG(logger, Logger::WARN, "Unable to open continuation message file %s", path.c_str());
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file is as damaged as a cut one.
  if (bytes.str().empty())
    QVM_THROW(QVMException, "Continuation message file %s is empty", path.c_str());
  message.deserialize(bytes.str());
  if (message.getType() != ravlo::ContinueTermSession || !(DecodeRecord(message) == guid))
    QVM_THROW(QVMException, "Continuation message file %s holds no continuation of its session",
              path.c_str());
  ZOLT_LOG(logger, Logger::DEBUG, "Read continuation message from file %s", path.c_str());
  return true;
}

void Auditor::deleteContinueMessage(const zolt::Guid& guid) {
  std::string path = continueMessageFilePath(guid);
  if (unlink(path.c_str()) != 0)
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to remove contination message file %s", path.c_str());
  else
    ZOLT_LOG(logger, Logger::DEBUG, "Removed continuation message file %s", path.c_str());
}

}  // namespace Varmont
