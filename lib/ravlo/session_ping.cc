// The session ping: control command 5 with one blob, the ping body of a
// version, falling back to older versions; version 4 carries JSON.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ravlo/qvm_connection.h"
#include "zolt/ms_time.h"

namespace ravlo {

namespace {

// The items of versions 1 to 3 after the version byte: each version adds
// its own to those of the one before.
void WritePingItems(brisca::ByteSequenceModeler& b, const SessionPingPayload& p, int version) {
  b.writeInt32(p.updateInterval);
  b.writeInt32(p.state);
  b.writeString(p.stateDescription);
  timeval tv;
  tv.tv_sec = static_cast<time_t>(p.startupSeconds);
  tv.tv_usec = static_cast<suseconds_t>(p.startupMicroseconds);
  b.writeTimestamp(tv);
  if (version >= SESSION_PING_2) b.writeInt64(p.upTime);
  if (version >= SESSION_PING_3) {
    b.writeString(p.agentVersion);
    b.writeString(p.hostname);
  }
}

const char* PingName(int version) {
  static const char* const kNames[] = {"SESSION_PING", "SESSION_PING_2", "SESSION_PING_3",
                                       "SESSION_PING_4"};
  return kNames[version - 1];
}

}  // namespace

std::string QVMConnection::getSessionPingPayloadInJson(const SessionPingPayload& p) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  auto text = [&w](const char* key, const std::string& v) {
    w.Key(key);
    w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
  };
  auto number = [&w](const char* key, int64_t v) {
    w.Key(key);
    w.Int64(v);
  };
  w.StartObject();
  number("UpdateInterval", p.updateInterval);
  number("State", p.state);
  text("StateDescription", p.stateDescription);
  number("StartupTime", zolt::unixToMsTime(static_cast<long>(p.startupSeconds)));
  number("UpTime", p.upTime);
  text("AgentVersion", p.agentVersion);
  text("Hostname", p.hostname);
  w.Key("SessionOfflineStoreSize");
  w.Uint64(p.sessionOfflineStoreSize);
  w.Key("AuditTrailOfflineStoreSize");
  w.Uint64(p.auditTrailOfflineStoreSize);
  number("FreeDiskSpace", p.freeDiskSpace);
  text("Site", p.site);
  number("SessionAuditing", p.sessionAuditing);
  number("DeploymentType", p.deploymentType);
  number("AdvancedMonitoring", p.advancedMonitoring);
  number("DespoolRate", p.despoolRate);
  number("FbSessionAuditing", p.fbSessionAuditing);
  w.EndObject();
  std::string json(out.GetString(), out.GetSize());
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "The payload of session ping message: %s", json.c_str());
  return json;
}

void QVMConnection::sessionPing(const SessionPingPayload& payload, int version) {
  if (!isConnected()) QVM_THROW(QVMException, "Can't send a session ping when not connected");
  if (version < SESSION_PING || version > SESSION_PING_4)
    QVM_THROW(QVMException, "Ping packet version unknown: %d.", version);
  brisca::ByteSequenceModeler body(50, 0);
  body.writeByte(static_cast<unsigned char>(version));
  if (version == SESSION_PING_4)
    body.writeString(getSessionPingPayloadInJson(payload));
  else
    WritePingItems(body, payload, version);

  brisca::Packet ping = ControlCommand(CONTROL_SESSION_PING);
  std::string bytes = body.getData();
  ping.writeBlob(bytes.data(), bytes.size());
  std::unique_ptr<brisca::Packet> reply;
  // Only the reply's error check throws QVMException here.
  try {
    reply = controlExchange(ping);
  } catch (const QVMException&) {
    if (version == SESSION_PING) throw;
    ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Ping by %s (ID: %d) failed. Try %s (ID: %d).",
             PingName(version), version, PingName(version - 1), version - 1);
    sessionPing(payload, version - 1);
    ZOLT_LOG(logger_, zolt::Logger::WARN,
             "Ping by new SESSION_PING failed. Ping by old SESSION_PING OK. Need to upgrade the "
             "collector!");
    return;
  }
  reply->readByte();
}

}  // namespace ravlo
