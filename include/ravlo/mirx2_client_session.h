// The audit tools' connection to the audit daemon's socket, one method per
// query or control message.
//
// Settings (the auditing configuration): "mirx2.timeout" (30),
// "mirx2.spool.query.timeout" (60, messages 100 and 151) and
// "mirx2.rebind.timeout" (300, message 121) when the session is built;
// "auditsvcd.socket" ("audit", below "/var/pellum"), "mirx.connect.timeout" (5)
// and "mirx2.message.signing" ("disabled") at every connect. A time-out of 0
// stands for "mirx2.timeout".
//
// Transport failures of a send become zolt::IOException; ping and the five
// controls turn them into false or their fixed codes (120, 170: 501; 121: 505;
// 130, 180: 503). Every other failure (not connected, a malformed reply)
// reaches the caller. The transport never raises SIGPIPE (the library sends
// with MSG_NOSIGNAL), so no signal disposition is changed here.
#ifndef OSTREL_RAVLO_MIRX2_CLIENT_SESSION_H
#define OSTREL_RAVLO_MIRX2_CLIENT_SESSION_H

#include <stdint.h>

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "mirx/session/session_client.h"
#include "ravlo/connection_info.h"
#include "ravlo/mirx2_msg.h"
#include "ravlo/spool_info.h"

class MIRX2ClientSession {
 public:
  MIRX2ClientSession();
  ~MIRX2ClientSession();
  MIRX2ClientSession(const MIRX2ClientSession&) = delete;
  MIRX2ClientSession& operator=(const MIRX2ClientSession&) = delete;

  // Opens the session; mode 0 stands for the configured signing mode. False
  // on failure, with timedOut() telling a time-out (409) apart.
  bool connect(unsigned int timeout = 0, Mirx2MsgSignSetting sign = MIRX2_SIGN_DISABLED);
  void disconnect();
  bool timedOut() const { return timedOut_; }
  bool isConnected() const { return sessionHandle != nullptr; }

  // Sends a completed request; the reply goes into `reply` (empty before).
  // On a sequence-number mismatch (423) reconnects and sends once more.
  void SendMessage(RequestMsg& request, ReplyMsg& reply, unsigned int timeout = 0);
  void SendMessage(RequestMsg& request, unsigned int timeout = 0);

  // The current time as a 16-byte blob: 64-bit seconds, then 64-bit
  // microseconds, each in host byte order (as the wrapper sends them).
  static void WriteTimestamp(RequestMsg& request);
  // Two uint32 items, the high word first.
  static void WriteUInt64(RequestMsg& request, uint64_t value);

  bool isDaemonOnline();
  bool isATChannelOnline();
  bool isHooked();
  int getAuditLevel(const std::string& user);
  std::string collectorStatus();
  void collectorStatus2(int& state, std::string& detail, std::string& installation,
                        bool& fromGroupPolicy, std::string& auditStore, std::string& collector);
  void getAuditsvcdParameter(std::string key, std::string& value);
  std::string dbSize();
  std::string atDbSize();
  std::string despoolRate();
  // The daemon's collector connection records, in its order.
  std::shared_ptr<std::list<std::shared_ptr<ravlo::ConnectionInfo>>> getConnectionStatistics();
  std::shared_ptr<std::list<std::shared_ptr<ravlo::SpoolInfo>>> getSpoolInfo();
  std::list<std::pair<std::string, std::string>> getAuditsvcdActionCount();
  bool ping(unsigned int timeout);
  void stop();
  void stop(bool restart);
  int reload();
  int rebind(std::string& text);
  int flush();
  int flushInstallationInfo();
  int resumeSpool(const std::string& name);

  unsigned int getReplyTimeout() const { return replyTimeout; }
  unsigned int getSpoolQueryTimeout() const { return spoolQueryTimeout; }
  unsigned int getRebindTimeout() const { return rebindTimeout; }

 private:
  // Builds, completes and sends a request of `type` without items; the
  // reply goes into `reply`.
  void ask(MsgType type, ReplyMsg& reply, unsigned int timeout = 0);
  // A control without request items whose reply is one int32; `onSendFailure`
  // when the send fails.
  int control(MsgType type, int onSendFailure);
  MsgData* exchange(RequestMsg& request, unsigned int timeout, MsgStatus* error);

  bool timedOut_ = false;
  const MsgDefinitionTable* msgTable;
  SessionClientData* sessionHandle = nullptr;
  unsigned int replyTimeout;
  unsigned int spoolQueryTimeout;
  unsigned int rebindTimeout;
};

#endif
