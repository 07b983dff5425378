// A record encoder for the session tests: a type letter ('S' start, 'C'
// continue, 'D' data, 'W' window size, 'E' end, 'A' audit-trail event), the 16 GUID bytes, then
// "key=value" lines. Written apart from the collector protocol on purpose:
// the tests check which fields the handlers fill, not how they are encoded.
#ifndef OSTREL_TESTS_AUDITSVCD_TEST_ENCODER_H
#define OSTREL_TESTS_AUDITSVCD_TEST_ENCODER_H

#include <map>
#include <sstream>
#include <string>

#include "daemons/auditsvcd/collector_records.h"
#include "zolt/error_util.h"

namespace auditsvcdtest {

struct Decoded {
  char type = 0;
  zolt::Guid guid;
  std::map<std::string, std::string> fields;
};

inline bool Decode(const std::string& bytes, Decoded& out) {
  if (bytes.size() < 17) return false;
  out.type = bytes[0];
  out.guid = zolt::Guid(reinterpret_cast<const unsigned char*>(bytes.data() + 1));
  std::string text = bytes.substr(17);
  // The data field runs to the end (it may hold line feeds).
  size_t data = text.find("data=");
  if (data != std::string::npos && (data == 0 || text[data - 1] == '\n')) {
    out.fields["data"] = text.substr(data + 5, text.size() - data - 6);
    text.erase(data);
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) out.fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

class TestEncoder : public CollectorRecordEncoder {
 public:
  std::string encode(const StartTermSessionRecord& r) override {
    std::string args;
    for (const std::string& a : r.args) args += a + " ";
    return head('S', r.guid) + line("user", r.user) + line("display", r.displayName) + line("adname", r.adName) +
           line("sid", r.sid) + line("tty", r.tty) + line("remote", r.remoteAddress) + line("host", r.hostName) +
           line("argc", std::to_string(r.argc)) + line("args", args) + line("actual", r.actualUser) +
           line("video", std::to_string(r.videoCapture)) + line("sec", std::to_string(r.time.tv_sec)) +
           line("client", r.clientGuid.toSwappedMSString());
  }
  std::string encode(const TermDataRecord& r) override {
    return head('D', r.guid) + line("stream", std::to_string(r.stream)) + line("seq", std::to_string(r.sequence)) +
           line("sec", std::to_string(r.time.tv_sec)) + line("data", r.data);
  }
  std::string encode(const WinSizeRecord& r) override {
    return head('W', r.guid) + line("size", std::to_string(r.width) + "x" + std::to_string(r.height)) +
           line("seq", std::to_string(r.sequence));
  }
  std::string encode(const EndTermSessionRecord& r) override {
    return head('E', r.guid) + line("sec", std::to_string(r.time.tv_sec));
  }
  std::string encode(const AuditTrailEventRecord& r) override {
    return head('A', r.sessionGuid) + line("product", r.productName) + line("category", r.categoryName) +
           line("event", std::to_string(r.eventId)) + line("sec", std::to_string(r.time.tv_sec)) +
           line("usec", std::to_string(r.time.tv_usec)) + line("detail", r.detailText) + line("user", r.userName) +
           line("pid", std::to_string(r.processId)) + line("params", r.parameters);
  }
  std::string continueFrom(const std::string& start) override {
    if (start.empty() || start[0] != 'S') ZOLT_THROW(BadDataException, 0, "not a start record");
    return "C" + start.substr(1);
  }
  bool startRecordGuid(const std::string& start, zolt::Guid& guid) override {
    Decoded d;
    if (!Decode(start, d) || d.type != 'S') return false;
    guid = d.guid;
    return true;
  }

 private:
  static std::string head(char type, const zolt::Guid& g) {
    return std::string(1, type) + std::string(reinterpret_cast<const char*>(g.value()), 16);
  }
  // Data may hold line feeds: it is the last field and taken to the end.
  static std::string line(const char* key, const std::string& value) { return std::string(key) + "=" + value + "\n"; }
};

}  // namespace auditsvcdtest

#endif
