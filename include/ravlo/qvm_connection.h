// The audit daemon's connection to one collector at a time: the TCP socket,
// the secure stream on it, the session and audit-trail channels, requests and
// replies as packets, error packets as exceptions, and one record per
// collector target. The connect operations and the channel set-up belong to
// the secure subclass (ravlo::SecureConnection).
//
// Every exchange is one data block out and, when a reply is expected, the
// next data block in: stop-and-wait. Callers serialise all use under one lock
// of their own; the short locks here guard only what status readers on other
// threads see (flags, current collector, records).
#ifndef OSTREL_RAVLO_QVM_CONNECTION_H
#define OSTREL_RAVLO_QVM_CONNECTION_H

#include <stdint.h>
#include <sys/time.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ravlo/byte_sequence.h"
#include "ravlo/connection_info.h"
#include "ravlo/qvm_exception.h"
#include "ravlo/qvm_message.h"
#include "zolt/guid.h"
#include "zolt/log.h"
#include "zolt/secure_stream.h"

namespace ravlo {

typedef std::shared_ptr<ConnectionInfo> ConnectionInfoPtr;
typedef std::shared_ptr<std::list<ConnectionInfoPtr>> ConnectionInfoList;

// The agent status record of the session ping.
struct SessionPingPayload {
  int updateInterval = 0;
  int state = 0;
  std::string stateDescription;
  int64_t startupSeconds = 0;
  int64_t startupMicroseconds = 0;
  int64_t upTime = 0;
  std::string agentVersion;
  std::string hostname;
  uint64_t sessionOfflineStoreSize = 0;
  uint64_t auditTrailOfflineStoreSize = 0;
  int despoolRate = 0;
  int freeDiskSpace = 0;
  std::string site;
  int sessionAuditing = 0;
  int deploymentType = 0;
  int advancedMonitoring = 0;
  int fbSessionAuditing = 0;
};

// Session ping versions.
enum : int { SESSION_PING = 1, SESSION_PING_2 = 2, SESSION_PING_3 = 3, SESSION_PING_4 = 4 };

// Control-channel commands.
enum : unsigned char { CONTROL_OPEN_CHANNEL = 2, CONTROL_SESSION_PING = 5, CONTROL_HELLO = 6 };

class QVMConnection {
 public:
  QVMConnection();
  QVMConnection(const QVMConnection&) = delete;
  QVMConnection& operator=(const QVMConnection&) = delete;
  virtual ~QVMConnection();

  virtual void connectToCollector() = 0;
  virtual void connectToCollector(const std::string& target, bool testOnly) = 0;

  bool isConnected() const;
  bool isConnectedAT() const;
  // The current target while connected, else "".
  std::string getCollector() const;
  void disconnect();
  // Shuts the socket down both ways, so a blocked read or write on another
  // thread ends. Takes only the short lock of the connected flag.
  void shutdownFd();

  // Tries the targets in order until one connects. A QVMException or
  // IOException moves on to the next; any other exception leaves at once.
  void connectToCollectorFromList(const std::list<std::string>& targets);

  // A request without waiting (its ack flag cleared).
  void sendMessage(QVMRequestMessage& request);
  // Serialized message bytes on the session channel.
  void sendRawData(const std::string& bytes, bool replyExpected);
  // A request (its ack flag set) and the next reply on the stream.
  QVMResponseMessage sendMessageGetResponse(QVMRequestMessage& request);
  // An audit-trail event on its channel; the reply is checked.
  void sendATMessage(const ATMessage& message);
  // Throws for a packet with the error flag: ids 1, 2 and others
  // QVMException, 4 QVMSessionException; brisca::BriscaException when the
  // body ends before the id or its text.
  static void ThrowIfPacketError(brisca::Packet& packet);

  // Sends the ping of `version` (1 to 4), falling back to older versions
  // while the collector answers with an error packet other than a session
  // error.
  void sessionPing(const SessionPingPayload& payload, int version);
  std::string getSessionPingPayloadInJson(const SessionPingPayload& payload);

  // The record of a target (keyed by its lower-cased text), created when missing.
  ConnectionInfoPtr getConnectionInfo(const std::string& target);
  ConnectionInfoList getConnectionInfoList();
  // Keeps exactly the records of these targets.
  void cleanConnectionList(const std::list<std::string>& targets);
  void markCollectorOffLimits(const std::string& target, int seconds);
  void markCollectorOffLimits(int seconds);
  void markTransmissionSuccess();
  void markTransmissionError(const std::string& text);

  const zolt::Guid& getSessionChannel() const { return sessionChannel_; }
  const zolt::Guid& getAuditTrailChannel() const { return auditTrailChannel_; }

 protected:
  // TCP connect to host_:port_ (IPv4, first address); stores socket_.
  void initConnect();
  // Opens the session and audit-trail channels and sends the connection request.
  void openBriscaChannel(const zolt::Guid& zone, const std::string& host);
  // A control packet (reply requested) holding the command byte.
  static brisca::Packet ControlCommand(unsigned char command);
  // One control command and its reply, checked; returns the reply packet.
  std::unique_ptr<brisca::Packet> controlExchange(const brisca::Packet& command);
  // Deletes the stream, clears both flags and closes the socket once.
  void dropLink();
  void setConnected(bool v);
  void setConnectedAT(bool v);
  void setCurrentCollector(const std::string& target);
  std::string currentCollector() const;
  // The next data block as a received packet.
  std::unique_ptr<brisca::Packet> readPacket();

  bool connected_ = false;
  bool connectedAT_ = false;
  std::unique_ptr<zolt::SecureStream> stream_;
  int socket_ = -1;
  std::string host_;
  int port_ = 0;
  const int readTimeout_ = 120;
  const int writeTimeout_ = 30;
  const int connectionKind_ = 1;
  zolt::Guid sessionChannel_;
  zolt::Guid auditTrailChannel_;
  zolt::LoggerPtr logger_;

 private:
  std::string collector_;
  std::map<std::string, ConnectionInfoPtr> records_;
  mutable std::mutex recordsLock_;
  mutable std::mutex connectedLock_;
  mutable std::mutex atLock_;
  mutable std::mutex nameLock_;
};

}  // namespace ravlo

#endif
