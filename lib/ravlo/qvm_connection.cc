#include "ravlo/qvm_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ravlo/collector_records.h"
#include "zolt/clock.h"
#include "zolt/zolt_string.h"

namespace ravlo {

namespace {
constexpr int kConnectWaitMillis = 60000;
}  // namespace

QVMConnection::QVMConnection() = default;

QVMConnection::~QVMConnection() { disconnect(); }

bool QVMConnection::isConnected() const {
  std::lock_guard<std::mutex> lock(connectedLock_);
  return connected_;
}

bool QVMConnection::isConnectedAT() const {
  std::lock_guard<std::mutex> lock(atLock_);
  return connectedAT_;
}

void QVMConnection::setConnected(bool v) {
  std::lock_guard<std::mutex> lock(connectedLock_);
  connected_ = v;
}

void QVMConnection::setConnectedAT(bool v) {
  std::lock_guard<std::mutex> lock(atLock_);
  connectedAT_ = v;
}

void QVMConnection::setCurrentCollector(const std::string& target) {
  std::lock_guard<std::mutex> lock(nameLock_);
  collector_ = target;
}

std::string QVMConnection::currentCollector() const {
  std::lock_guard<std::mutex> lock(nameLock_);
  return collector_;
}

std::string QVMConnection::getCollector() const {
  if (!isConnected()) return std::string();
  return currentCollector();
}

void QVMConnection::dropLink() {
  stream_.reset();
  setConnected(false);
  setConnectedAT(false);
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

void QVMConnection::disconnect() {
  if (isConnected()) {
    dropLink();
    return;
  }
  setConnected(false);
  setConnectedAT(false);
}

void QVMConnection::shutdownFd() {
  // The short flag lock only: the caller's connection lock may be held by the
  // blocked thread.
  if (isConnected()) shutdown(socket_, SHUT_RDWR);
}

ConnectionInfoPtr QVMConnection::getConnectionInfo(const std::string& target) {
  std::lock_guard<std::mutex> lock(recordsLock_);
  std::string key = zolt::lower(target);
  auto it = records_.find(key);
  if (it != records_.end()) return it->second;
  ConnectionInfoPtr info = std::make_shared<ConnectionInfo>(target);
  records_[key] = info;
  return info;
}

ConnectionInfoList QVMConnection::getConnectionInfoList() {
  std::lock_guard<std::mutex> lock(recordsLock_);
  ConnectionInfoList list = std::make_shared<std::list<ConnectionInfoPtr>>();
  for (const auto& entry : records_) list->push_back(entry.second);
  return list;
}

void QVMConnection::cleanConnectionList(const std::list<std::string>& targets) {
  std::lock_guard<std::mutex> lock(recordsLock_);
  std::map<std::string, ConnectionInfoPtr> kept;
  for (const std::string& target : targets) {
    std::string key = zolt::lower(target);
    auto it = records_.find(key);
    kept[key] = it != records_.end() ? it->second : std::make_shared<ConnectionInfo>(target);
  }
  records_.swap(kept);
}

void QVMConnection::markCollectorOffLimits(const std::string& target, int seconds) {
  if (target.empty()) return;
  getConnectionInfo(target)->setOffLimitsTime(static_cast<int64_t>(zolt::Now()) + seconds);
}

void QVMConnection::markCollectorOffLimits(int seconds) {
  markCollectorOffLimits(currentCollector(), seconds);
}

void QVMConnection::markTransmissionSuccess() {
  std::string target = currentCollector();
  if (!target.empty()) getConnectionInfo(target)->setLastSuccessfulTransmission(zolt::Now());
}

void QVMConnection::markTransmissionError(const std::string& text) {
  std::string target = currentCollector();
  if (!target.empty()) getConnectionInfo(target)->setLastTransmissionError(text, zolt::Now());
}

void QVMConnection::initConnect() {
  std::string target = currentCollector();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    QVM_THROW(QVMException, "Unknown host: %s.", host_.c_str());
  sockaddr_in addr;
  memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  addr.sin_port = htons(static_cast<uint16_t>(port_));

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    QVM_THROW(QVMException, "Unable to create socket while connecting to: %s from scp/ssl: %s.: %s",
              host_.c_str(), target.c_str(), strerror(errno));
  // Non-blocking for its whole life: the stream waits with polls.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "connect returned: %d, errno: %d (%s)", rc,
           rc == 0 ? 0 : err, rc == 0 ? "" : strerror(err));
  if (rc == 0) {
    socket_ = fd;
    return;
  }
  ConnectionInfoPtr info = getConnectionInfo(target);
  if (err != EINPROGRESS) {
    close(fd);
    info->setLastConnectError(strerror(err), zolt::Now());
    QVM_THROW(QVMException, "Unable to connect: %s", strerror(err));
  }
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "connection in progress...");
  pollfd p{fd, POLLOUT, 0};
  int n;
  do {
    n = poll(&p, 1, kConnectWaitMillis);
  } while (n < 0 && errno == EINTR);
  err = errno;
  int soError = 0;
  socklen_t len = sizeof soError;
  if (n > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
  if (n > 0 && soError == 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
    ZOLT_LOG(logger_, zolt::Logger::DEBUG, "connection is ready.");
    socket_ = fd;
    return;
  }
  close(fd);
  if (n > 0 && soError != 0) {
    // Refused or unreachable while in progress: the system's own text.
    info->setLastConnectError(strerror(soError), zolt::Now());
    QVM_THROW(QVMException, "Unable to connect: %s", strerror(soError));
  }
  if (n > 0) {
    info->setLastConnectError("Error in polling for connection readiness", zolt::Now());
    QVM_THROW(QVMException,
              "Error in polling for connection readiness.  Returned event: 0x%x.  Server: %s "
              "with SSL endpoint %s",
              static_cast<unsigned>(p.revents), host_.c_str(), target.c_str());
  }
  if (n < 0) {
    info->setLastConnectError("Error in polling for connection readiness", zolt::Now());
    QVM_THROW(QVMException,
              "Error in polling for connection readiness.  Return error: %d (%s).  Server: %s "
              "with SSL endpoint %s",
              err, strerror(err), host_.c_str(), target.c_str());
  }
  info->setLastConnectError("Timed out attempting to connect to collector", zolt::Now());
  QVM_THROW(QVMException, "Timed out while connecting to server: %s with SSL endpoint: %s",
            host_.c_str(), target.c_str());
}

void QVMConnection::connectToCollectorFromList(const std::list<std::string>& targets) {
  for (const std::string& target : targets) {
    if (isConnected()) break;
    try {
      connectToCollector(target, false);
      if (isConnected())
        ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Connected to collector with: %s", target.c_str());
    } catch (const QVMException& e) {
      ZOLT_LOG(logger_, zolt::Logger::DEBUG,
               "Unable to connect to collector: %s. Going to try the next one.", e.what());
    } catch (const zolt::IOException&) {
      ZOLT_LOG(logger_, zolt::Logger::DEBUG,
               "Unable to connect to collector %s. Please make sure it is running. Going to try "
               "the next one.",
               target.c_str());
    }
  }
  if (!isConnected())
    QVM_THROW(QVMException, "Collector list is exhausted, but no collector is connected.");
}

void QVMConnection::sendMessage(QVMRequestMessage& request) {
  if (!isConnected()) QVM_THROW(QVMException, "Can't send a message when not connected");
  request.setAckRequired(false);
  sendRawData(request.serialize(), false);
}

void QVMConnection::sendRawData(const std::string& bytes, bool replyExpected) {
  if (!isConnected()) QVM_THROW(QVMException, "Can't send a message when not connected");
  brisca::Packet packet;
  packet.setFlags(replyExpected ? brisca::PACKET_REPLY_REQUESTED : 0);
  packet.setChannel(sessionChannel_);
  packet.writeString(bytes);
  stream_->writeDataBlock(packet.getData());
}

std::unique_ptr<brisca::Packet> QVMConnection::readPacket() {
  return std::unique_ptr<brisca::Packet>(new brisca::Packet(stream_->readDataBlock(), true, false));
}

QVMResponseMessage QVMConnection::sendMessageGetResponse(QVMRequestMessage& request) {
  if (!isConnected()) QVM_THROW(QVMException, "Can't send a message when not connected");
  request.setAckRequired(true);
  sendRawData(request.serialize(), true);
  std::unique_ptr<brisca::Packet> reply = readPacket();
  ThrowIfPacketError(*reply);
  QVMResponseMessage response;
  response.deserialize(reply->readString());
  return response;
}

void QVMConnection::sendATMessage(const ATMessage& message) {
  if (!isConnectedAT())
    QVM_THROW(QVMException, "Can't send a audit trail message when not connected");
  brisca::Packet packet;
  packet.setFlags(brisca::PACKET_REPLY_REQUESTED);
  packet.setChannel(auditTrailChannel_);
  std::string body = message.getData();
  packet.writeNBytes(body.data(), body.size());
  stream_->writeDataBlock(packet.getData());
  std::unique_ptr<brisca::Packet> reply = readPacket();
  ThrowIfPacketError(*reply);
}

void QVMConnection::ThrowIfPacketError(brisca::Packet& packet) {
  if (!(packet.getFlags() & brisca::PACKET_ERROR)) return;
  // The id and the text are both part of an error report: a packet that ends
  // before its text is a short reply and fails like any other.
  int id = packet.readInt32();
  std::string text = packet.readString();
  switch (id) {
    case brisca::PACKET_ERROR_COLLECTOR:
      QVM_THROW(QVMException, "Collector returned error: %s", text.c_str());
    case brisca::PACKET_ERROR_CHANNEL_REFUSED:
      QVM_THROW(QVMException, "Channel connection refused");
    case brisca::PACKET_ERROR_SESSION:
      QVM_THROW(QVMSessionException, "Channel session error: %s", text.c_str());
    default:
      QVM_THROW(QVMException,
                "The collector returned an unexpected exception ID of %d with message '%s'", id,
                text.c_str());
  }
}

std::unique_ptr<brisca::Packet> QVMConnection::controlExchange(const brisca::Packet& command) {
  stream_->writeDataBlock(command.getData());
  std::unique_ptr<brisca::Packet> reply = readPacket();
  ThrowIfPacketError(*reply);
  return reply;
}

brisca::Packet QVMConnection::ControlCommand(unsigned char command) {
  brisca::Packet p;
  p.setFlags(brisca::PACKET_REPLY_REQUESTED);
  p.setChannel(brisca::CONTROL_CHANNEL_GUID);
  p.writeByte(command);
  return p;
}

namespace {

zolt::Guid ServiceGuid(const char* text) {
  zolt::Guid g;
  g.fromString(text);
  return g;
}

}  // namespace

void QVMConnection::openBriscaChannel(const zolt::Guid& zone, const std::string& host) {
  static const zolt::Guid kSessionService = ServiceGuid("B839418A-75A5-4a2c-AEC9-6039E6043A59");
  static const zolt::Guid kAuditTrailService =
      ServiceGuid("9EB91FEA-BE61-45e7-A13D-0A0F8DD0D366");

  brisca::Packet hello = ControlCommand(CONTROL_HELLO);
  hello.writeByte(2);
  controlExchange(hello)->readByte();

  zolt::Guid session = zolt::Guid::generate();
  brisca::Packet open = ControlCommand(CONTROL_OPEN_CHANNEL);
  open.writeGuid(kSessionService);
  open.writeGuid(session);
  controlExchange(open)->readByte();
  sessionChannel_ = session;

  QVMRequestMessage request(RequestConnection);
  ConnectionRequestRecord fields;
  fields.kind = static_cast<unsigned char>(connectionKind_);
  fields.zone = zone;
  fields.host = host;
  fields.writeTo(request);
  QVMResponseMessage response = sendMessageGetResponse(request);
  if (response.getType() != RESPONSE_ACK) {
    std::string text;
    if (response.getType() == RESPONSE_EXCEPTION) {
      response.readUInt64();
      unsigned int code = response.readUInt32();
      if (code == COLLECTOR_TOO_BUSY)
        text = "Server " + host_ + " is too busy to accept this connection.";
      else if (code == COLLECTOR_SQL_ERROR)
        text = "Server " + host_ + " responded with exception: SQL Database error (" +
               response.readString() + ")";
      else if (code == COLLECTOR_FATAL_ERROR)
        text = "Server " + host_ + " responded with exception: Fatal error (" +
               response.readString() + ")";
      else
        text = "Unknown or unexpected exception type from Server " + host_;
    } else {
      text = "Server " + host_ + " responded to connection request with invalid type: " +
             std::to_string(response.getType());
    }
    dropLink();
    QVM_THROW(QVMException, "%s", text.c_str());
  }
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Connected");
  getConnectionInfo(currentCollector())->setLastSuccessfulConnect(zolt::Now());
  setConnected(true);

  try {
    zolt::Guid at = zolt::Guid::generate();
    brisca::Packet openAT = ControlCommand(CONTROL_OPEN_CHANNEL);
    openAT.writeGuid(kAuditTrailService);
    openAT.writeGuid(at);
    openAT.writeByte(1);
    openAT.writeGuid(at);
    controlExchange(openAT);
    auditTrailChannel_ = at;
    ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Audit Trail service connected");
    setConnectedAT(true);
  } catch (const std::exception& e) {
    ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Connect to Audit Trail service failed: %s", e.what());
    setConnectedAT(false);
  }
}

}  // namespace ravlo
