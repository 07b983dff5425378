#include "ravlo/secure_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <list>
#include <vector>

#include "zolt/clock.h"
#include "zolt/properties.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

namespace ravlo {

const char* const MACHINE_CREDS_KEY = "machine.creds";
const char* const MACHINE_CREDS_DEFAULT = "/etc/krb5/krb5.ccache";
const char* const MACHINE_CREDS_FALLBACK = "/etc/krb5.ccache";
const char* const PLACEHOLDER_ZONE_GUID = "0123456789abcdef0123456789abcdef";

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A port of decimal digits only, else -1.
int ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 6) return -1;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port;
}

}  // namespace

SecureConnection::SecureConnection() { logger_ = zolt::getLogger("auditsvcd.secure.connection"); }

SecureConnection::~SecureConnection() = default;

void SecureConnection::checkDisconnected() const {
  if (isConnected()) QVM_THROW(QVMException, "Cannot change connection flags while connected");
}

void SecureConnection::setSigned(bool v) {
  checkDisconnected();
  sign_ = v;
}

void SecureConnection::setSealed(bool v) {
  checkDisconnected();
  seal_ = v;
}

void SecureConnection::setSymmetric(bool v) {
  checkDisconnected();
  symmetric_ = v;
}

void SecureConnection::parseTarget(const std::string& target, std::string& spn,
                                   std::string& host, int& port) {
  std::vector<std::string> pieces;
  zolt::StringSplit(':', target, pieces);
  if (pieces.size() < 3) QVM_THROW(QVMException, "SCP format is incorrect: %s", target.c_str());
  host = pieces[0];
  port = ParsePort(pieces[1]);
  spn = zolt::concat(std::list<std::string>(pieces.begin() + 2, pieces.end()), ":");
}

std::string SecureConnection::MachineCredentialCache() {
  std::string path = zolt::Props().getProperty(MACHINE_CREDS_KEY, MACHINE_CREDS_DEFAULT);
  if (!Exists(path) && Exists(MACHINE_CREDS_FALLBACK)) path = MACHINE_CREDS_FALLBACK;
  return path;
}

void SecureConnection::connectToCollector() { connectToCollector(currentCollector(), false); }

void SecureConnection::connectToCollector(const std::string& target, bool testOnly) {
  if (seal_ && !sign_)
    QVM_THROW(QVMException, "Invalid connection configuration.  Signing must be set if sealing.");
  if (target.empty()) QVM_THROW(QVMException, "Cannot connect to an empty target");
  ConnectionInfoPtr info = getConnectionInfo(target);
  int64_t offLimits = info->getOffLimitsTime();
  if (offLimits > 0) {
    int64_t now = zolt::Now();
    if (now < offLimits)
      QVM_THROW(QVMException, "SCP: %s is avoided. Reconsider it after %d seconds.",
                target.c_str(), static_cast<int>(offLimits - now));
    info->setOffLimitsTime(0);
  }
  std::string spn, host;
  int port = -1;
  parseTarget(target, spn, host, port);
  if (port < 1 || port > 65535 || spn.empty() || host.empty())
    QVM_THROW(QVMException, "Invalid target values, principal: %s host: %s port: %d",
              spn.c_str(), host.c_str(), port);
  host_ = host;
  port_ = port;
  setCurrentCollector(target);
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Attempting connection to: %s@%s:%d", spn.c_str(),
           host.c_str(), port);
  initConnect();

  try {
    int one = 1;
    if (setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
      ZOLT_LOG(logger_, zolt::Logger::DEBUG, "unable to enable TCP_NODELAY");
    stream_.reset(new zolt::SecureStream(socket_));
    stream_->setReadTimeout(readTimeout_);
    stream_->setWriteTimeout(writeTimeout_);
    // The machine's cache is used for this connection only; the process
    // environment (KRB5CCNAME) stays as it is.
    std::string cache = MachineCredentialCache();
    ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Using machine credentials from %s", cache.c_str());
    stream_->setCredentialCache(cache);
    stream_->authenticateAsClient(spn, sign_, seal_, symmetric_);
    setConnected(true);

    zolt::Guid zone;
    std::string hostName;
    try {
      std::string zoneText = zolt::loadSetting("zone", false);
      hostName = zolt::loadSetting("host", false);
      zone.fromString(zoneText);
      zolt::Guid placeholder;
      placeholder.fromString(PLACEHOLDER_ZONE_GUID);
      if (zone == placeholder) zone.fromString("NULL");
    } catch (const zolt::IOException&) {
      QVM_THROW(QVMException, "Unable to read this machine's Quorvane zone or host information");
    } catch (const zolt::BadDataException&) {
      QVM_THROW(QVMException, "Unable to read this machine's Quorvane zone or host information");
    }
    if (testOnly) {
      stream_->writeDataBlock(std::string(1, '\x01'));
      return;
    }
    stream_->writeDataBlock(std::string(1, '\x02'));
    openBriscaChannel(zone, hostName);
  } catch (const std::exception& e) {
    dropLink();
    info->setLastConnectError(e.what(), zolt::Now());
    throw;
  }
}

}  // namespace ravlo
