#include "daemons/auditsvcd/server/audit_request.h"

#include <string.h>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/server/peer_process.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "mirx/session/session_server.h"

namespace {

// The walk up the process tree ends after this many steps (a loop in a
// forged or racing /proc view cannot hold a worker).
constexpr int kMaxParentWalk = 4096;

}  // namespace

bool PeerIdentity::isRoot() const {
  uid_t peer = static_cast<uid_t>(-1);
  return SessionProcessIdentity(session_, &peer, nullptr) == 0 && peer == 0;
}

int PeerIdentity::uid() {
  if (!known_) {
    uid_t u = static_cast<uid_t>(-1);
    if (SessionProcessIdentity(session_, &u, nullptr) == 0) {
      uid_ = static_cast<int>(u);
      known_ = true;
    }
  }
  return uid_;
}

void PeerIdentity::credentials(long& pid, long& peerUid) const {
  uid_t u = 0;
  gid_t g = 0;
  pid_t p = 0;
  if (fd_ >= 0 && get_peer_credential(fd_, &u, &g, &p) == 0) {
    pid = p;
    peerUid = static_cast<long>(u);
  } else {
    pid = -1;
    peerUid = -1;
  }
}

void ConnectionState::end(zolt::IPCServer* server, const struct timeval* endTime) {
  if (!active) return;
  active = false;
  // An old connection of this session may have left it as an orphan.
  server->adoptOrphan(session.guid);
  server->finishSession(session, endTime);
}

void ConnectionState::drop(zolt::IPCServer* server) {
  if (!active) return;
  active = false;
  server->orphanSession(session);
}

void ConnectionState::rememberWrapper(const PeerIdentity& peer) {
  long peerPid = -1, peerUid = -1;
  peer.credentials(peerPid, peerUid);
  ProcessFacts facts;
  session.wrapperPid = static_cast<int>(peerPid);
  session.wrapperStart = ReadProcessFacts(session.wrapperPid, facts) ? facts.startTime : 0;
}

uint64_t ReadSequenceNumber(RequestMsg& request) {
  try {
    uint64_t high = request.readUInt32();
    uint64_t low = request.readUInt32();
    return (high << 32) | low;
  } catch (const zolt::EndOfFileException&) {
    return 0;
  }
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
    gettimeofday(&tv, nullptr);
  }
  return tv;
}

bool IsParentAudited(Varmont::AuditorServices* auditor, const zolt::LoggerPtr& logger, int pid, int& found) {
  found = -1;
  int current = pid;
  for (int steps = 0; steps < kMaxParentWalk; ++steps) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Checking PPid %ld", static_cast<long>(current));
    if (auditor != nullptr && auditor->isSwrapAuditing(current)) {
      found = current;
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Parent %ld is audited", static_cast<long>(current));
      return true;
    }
    int parent = get_process_parent_id(current);
    if (parent == current || parent <= 0) return false;
    current = parent;
  }
  return false;
}
