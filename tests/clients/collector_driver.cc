// Test driver of the collector link: connects to a target (or the first of
// several that accepts) through ravlo::SecureConnection, then runs a script of
// JSON lines from standard input, one request each, and prints one JSON line
// per outcome. The run stops at the first failed request: what was not
// acknowledged is never counted as sent.
//
//   collector_driver [--sign=0|1] [--seal=0|1] [--test-only] [--creds=PATH]
//                    [--zone=TEXT] [--host=NAME] TARGET...
//
// Script lines ("seq", "session", "time" [seconds, microseconds] optional):
//   {"op":"start"|"continue", "user", "fullName", "directoryName", "sid",
//    "terminal", "remoteAddress", "host", "args":[...], "actualUser", "video"}
//   {"op":"end"}  {"op":"termdata", "stream", "data" | "hex"}
//   {"op":"winsize", "width", "height", "pixelWidth", "pixelHeight"}
//   {"op":"activelist", "sessions":[...]}
//   {"op":"event", "product", "category", "id", "machine", "user", "sid", "params", "pid"}
//   {"op":"ping", "version", "state", "stateDescription", "hostname"}
// Outcomes: {"op":"connect","ok":true,"collector":T,"auditTrail":B}, then per
// line {"op":..,"ok":true,"seq":N,"reply":TYPE,"ack":N} (an exception reply:
// "code", "text"), or {"op":..,"ok":false,"exception":CLASS,"error":TEXT}.
// Exit status: 0 all done, 1 a connect or request failed, 2 bad usage or script.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string.h>
#include <sys/time.h>

#include <functional>

#include <iostream>
#include <list>
#include <string>

#include "ravlo/collector_records.h"
#include "ravlo/secure_connection.h"
#include "zolt/properties.h"

namespace {

typedef rapidjson::Writer<rapidjson::StringBuffer> Writer;

std::string Text(const rapidjson::Value& v, const char* key, const std::string& def = "") {
  return v.HasMember(key) && v[key].IsString()
             ? std::string(v[key].GetString(), v[key].GetStringLength())
             : def;
}

long Number(const rapidjson::Value& v, const char* key, long def = 0) {
  return v.HasMember(key) && v[key].IsInt64() ? static_cast<long>(v[key].GetInt64()) : def;
}

zolt::Guid GuidOf(const rapidjson::Value& v, const char* key) {
  zolt::Guid g;
  g.fromString(Text(v, key, "NULL"));
  return g;
}

timeval TimeOf(const rapidjson::Value& v) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  if (v.HasMember("time") && v["time"].IsArray() && v["time"].Size() == 2) {
    tv.tv_sec = static_cast<time_t>(v["time"][0].GetInt64());
    tv.tv_usec = static_cast<suseconds_t>(v["time"][1].GetInt64());
  }
  return tv;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const char* ClassOf(const std::exception& e) {
  if (dynamic_cast<const QVMSessionException*>(&e)) return "QVMSessionException";
  if (dynamic_cast<const QVMException*>(&e)) return "QVMException";
  if (dynamic_cast<const zolt::KerberosException*>(&e)) return "KerberosException";
  if (dynamic_cast<const zolt::TimeoutException*>(&e)) return "TimeoutException";
  if (dynamic_cast<const zolt::IOException*>(&e)) return "IOException";
  if (dynamic_cast<const zolt::BadDataException*>(&e)) return "BadDataException";
  if (dynamic_cast<const brisca::BriscaException*>(&e)) return "BriscaException";
  return "exception";
}

void Print(const std::function<void(Writer&)>& fill) {
  rapidjson::StringBuffer out;
  Writer w(out);
  w.StartObject();
  fill(w);
  w.EndObject();
  std::cout << out.GetString() << std::endl;
}

void Key(Writer& w, const char* key, const std::string& v) {
  w.Key(key);
  w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
}

// Builds the request of a record line; false for an unknown op.
bool BuildRequest(const std::string& op, const rapidjson::Value& v, ravlo::QVMRequestMessage& m) {
  unsigned long seq = static_cast<unsigned long>(Number(v, "seq"));
  zolt::Guid session = GuidOf(v, "session");
  if (op == "start" || op == "continue") {
    m = ravlo::QVMRequestMessage(op == "start" ? ravlo::StartTermSession : ravlo::ContinueTermSession,
                                 seq);
    ravlo::SessionStartRecord r;
    r.session = session;
    r.start = TimeOf(v);
    r.user = Text(v, "user");
    r.fullName = Text(v, "fullName");
    r.directoryName = Text(v, "directoryName");
    r.sid = Text(v, "sid");
    r.terminal = Text(v, "terminal");
    r.remoteAddress = Text(v, "remoteAddress");
    r.host = Text(v, "host");
    if (v.HasMember("args") && v["args"].IsArray())
      for (const auto& a : v["args"].GetArray()) r.args.push_back(a.GetString());
    r.actualUser = Text(v, "actualUser");
    r.videoCapture = static_cast<unsigned char>(Number(v, "video", ravlo::VIDEO_DEFAULT));
    r.writeTo(m);
  } else if (op == "end") {
    m = ravlo::QVMRequestMessage(ravlo::EndTermSession, seq);
    ravlo::SessionEndRecord{session, TimeOf(v)}.writeTo(m);
  } else if (op == "termdata") {
    m = ravlo::QVMRequestMessage(ravlo::TermData, seq);
    std::string data = v.HasMember("hex") ? FromHex(Text(v, "hex")) : Text(v, "data");
    ravlo::TermDataRecord{session, TimeOf(v), static_cast<unsigned char>(Number(v, "stream", 1)),
                          data}
        .writeTo(m);
  } else if (op == "winsize") {
    m = ravlo::QVMRequestMessage(ravlo::WinSize, seq);
    ravlo::WinSizeRecord{session,
                         TimeOf(v),
                         static_cast<int>(Number(v, "width")),
                         static_cast<int>(Number(v, "height")),
                         static_cast<int>(Number(v, "pixelWidth")),
                         static_cast<int>(Number(v, "pixelHeight"))}
        .writeTo(m);
  } else if (op == "activelist") {
    m = ravlo::QVMRequestMessage(ravlo::ActiveSessionList, 0);
    ravlo::ActiveSessionListRecord r;
    if (v.HasMember("sessions") && v["sessions"].IsArray())
      for (const auto& s : v["sessions"].GetArray()) {
        zolt::Guid g;
        g.fromString(s.GetString());
        r.sessions.push_back(g);
      }
    r.writeTo(m);
  } else {
    return false;
  }
  return true;
}

void PrintOk(const std::string& op) {
  Print([&](Writer& w) {
    Key(w, "op", op);
    w.Key("ok");
    w.Bool(true);
  });
}

// Runs one script line; a failure throws.
void RunLine(ravlo::SecureConnection& conn, const std::string& op, const rapidjson::Value& v) {
  if (op == "event") {
    ravlo::AuditTrailEvent e;
    e.product = Text(v, "product");
    e.category = Text(v, "category");
    e.eventId = static_cast<int>(Number(v, "id"));
    e.time = TimeOf(v);
    e.machine = Text(v, "machine");
    e.user = Text(v, "user");
    e.sid = Text(v, "sid");
    e.session = GuidOf(v, "session");
    e.params = Text(v, "params");
    e.pid = Number(v, "pid");
    ravlo::ATMessage m;
    e.writeTo(m);
    conn.sendATMessage(m);
    return PrintOk(op);
  }
  if (op == "ping") {
    ravlo::SessionPingPayload p;
    p.state = static_cast<int>(Number(v, "state"));
    p.stateDescription = Text(v, "stateDescription");
    p.hostname = Text(v, "hostname");
    p.agentVersion = "3.7.0.172";
    int version = static_cast<int>(Number(v, "version", ravlo::SESSION_PING_4));
    conn.sessionPing(p, version);
    return PrintOk(op);
  }
  ravlo::QVMRequestMessage request;
  if (!BuildRequest(op, v, request)) throw std::invalid_argument("unknown op " + op);
  ravlo::QVMResponseMessage reply = conn.sendMessageGetResponse(request);
  Print([&](Writer& w) {
    Key(w, "op", op);
    w.Key("ok");
    w.Bool(true);
    w.Key("seq");
    w.Uint64(request.getSequenceNumber());
    w.Key("reply");
    w.Uint(reply.getType());
    if (reply.getType() == ravlo::RESPONSE_ACK) {
      w.Key("ack");
      w.Int64(reply.readInt64());
    } else if (reply.getType() == ravlo::RESPONSE_EXCEPTION) {
      reply.readUInt64();
      unsigned int code = reply.readUInt32();
      w.Key("code");
      w.Uint(code);
      if (code != ravlo::COLLECTOR_TOO_BUSY && !reply.isEnd()) Key(w, "text", reply.readString());
    }
  });
}

void PrintFailure(const std::string& op, const std::exception& e) {
  Print([&](Writer& w) {
    Key(w, "op", op);
    w.Key("ok");
    w.Bool(false);
    Key(w, "exception", ClassOf(e));
    Key(w, "error", e.what());
  });
}

int Usage() {
  std::cerr << "usage: collector_driver [--sign=0|1] [--seal=0|1] [--test-only] [--creds=PATH] "
               "[--zone=TEXT] [--host=NAME] TARGET... < script\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool sign = true, seal = true, testOnly = false;
  std::list<std::string> targets;
  zolt::Properties& props = zolt::Props();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&a](const char* prefix) { return a.substr(strlen(prefix)); };
    if (a.rfind("--sign=", 0) == 0) {
      sign = value("--sign=") == "1";
    } else if (a.rfind("--seal=", 0) == 0) {
      seal = value("--seal=") == "1";
    } else if (a == "--test-only") {
      testOnly = true;
    } else if (a.rfind("--creds=", 0) == 0) {
      props.setProperty(ravlo::MACHINE_CREDS_KEY, value("--creds="));
    } else if (a.rfind("--zone=", 0) == 0) {
      props.setProperty("kset.zone", value("--zone="));
    } else if (a.rfind("--host=", 0) == 0) {
      props.setProperty("kset.host", value("--host="));
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      targets.push_back(a);
    }
  }
  if (targets.empty()) return Usage();

  ravlo::SecureConnection conn;
  try {
    conn.setSigned(sign);
    conn.setSealed(seal);
    if (targets.size() == 1)
      conn.connectToCollector(targets.front(), testOnly);
    else
      conn.connectToCollectorFromList(targets);
  } catch (const std::exception& e) {
    PrintFailure("connect", e);
    return 1;
  }
  Print([&](Writer& w) {
    Key(w, "op", "connect");
    w.Key("ok");
    w.Bool(true);
    Key(w, "collector", conn.getCollector());
    w.Key("auditTrail");
    w.Bool(conn.isConnectedAT());
  });
  if (testOnly) return 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("op") || !doc["op"].IsString()) {
      std::cerr << "collector_driver: bad script line: " << line << "\n";
      return 2;
    }
    std::string op = doc["op"].GetString();
    try {
      RunLine(conn, op, doc);
    } catch (const std::invalid_argument& e) {
      std::cerr << "collector_driver: " << e.what() << "\n";
      return 2;
    } catch (const std::exception& e) {
      PrintFailure(op, e);
      return 1;
    }
  }
  conn.disconnect();
  return 0;
}
