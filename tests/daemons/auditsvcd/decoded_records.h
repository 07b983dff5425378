// The records the daemon posts, read back with the collector protocol's own
// readers into a type letter ('S' start, 'C' continue, 'D' data, 'W' window
// size, 'E' end, 'A' audit-trail event), the session GUID and named fields,
// so that the tests state which fields the handlers fill; and the same
// bytes as the test collector's decoder (tests/servers/collector_wire.py),
// written apart from the C++ codecs, reads them.
#ifndef OSTREL_TESTS_AUDITSVCD_DECODED_RECORDS_H
#define OSTREL_TESTS_AUDITSVCD_DECODED_RECORDS_H

#include <rapidjson/document.h>

#include <map>
#include <memory>
#include <string>

#include "platform/libmirx/test_kdc.h"
#include "ravlo/collector_records.h"
#include "ravlo/qvm_message.h"

namespace auditsvcdtest {

struct Decoded {
  char type = 0;
  zolt::Guid guid;
  std::map<std::string, std::string> fields;
};

// A session record (a whole collector request message of type 2, 3, 4, 5 or
// 9, every byte read); false for anything else.
inline bool Decode(const std::string& bytes, Decoded& out) {
  if (bytes.size() <= ravlo::QVM_HEADER_SIZE) return false;
  try {
    ravlo::QVMRequestMessage m(bytes);
    std::map<std::string, std::string>& f = out.fields;
    f["seq"] = std::to_string(m.getSequenceNumber());
    switch (m.getType()) {
      case ravlo::StartTermSession:
      case ravlo::ContinueTermSession: {
        ravlo::SessionStartRecord r = ravlo::SessionStartRecord::readFrom(m);
        out.type = m.getType() == ravlo::StartTermSession ? 'S' : 'C';
        out.guid = r.session;
        std::string args;
        for (const std::string& a : r.args) args += a + " ";
        f["user"] = r.user;
        f["display"] = r.fullName;
        f["adname"] = r.directoryName;
        f["sid"] = r.sid;
        f["tty"] = r.terminal;
        f["remote"] = r.remoteAddress;
        f["host"] = r.host;
        f["argc"] = std::to_string(r.args.size());
        f["args"] = args;
        f["actual"] = r.actualUser;
        f["video"] = std::to_string(r.videoCapture);
        f["sec"] = std::to_string(r.start.tv_sec);
        f["client"] = r.wrapperGuid.toSwappedMSString();
        break;
      }
      case ravlo::TermData: {
        ravlo::TermDataRecord r = ravlo::TermDataRecord::readFrom(m);
        out.type = 'D';
        out.guid = r.session;
        f["stream"] = std::to_string(r.stream);
        f["sec"] = std::to_string(r.time.tv_sec);
        f["data"] = r.data;
        break;
      }
      case ravlo::WinSize: {
        ravlo::WinSizeRecord r = ravlo::WinSizeRecord::readFrom(m);
        out.type = 'W';
        out.guid = r.session;
        f["size"] = std::to_string(r.width) + "x" + std::to_string(r.height);
        f["pixels"] = std::to_string(r.pixelWidth) + "x" + std::to_string(r.pixelHeight);
        f["sec"] = std::to_string(r.time.tv_sec);
        break;
      }
      case ravlo::EndTermSession: {
        ravlo::SessionEndRecord r = ravlo::SessionEndRecord::readFrom(m);
        out.type = 'E';
        out.guid = r.session;
        f["sec"] = std::to_string(r.end.tv_sec);
        f["usec"] = std::to_string(r.end.tv_usec);
        break;
      }
      default:
        return false;
    }
    return m.isEnd();
  } catch (const std::exception&) {
    return false;
  }
}

// An audit-trail event, every byte read; false for anything else.
inline bool DecodeEvent(const std::string& bytes, Decoded& out) {
  try {
    ravlo::ATMessage m(bytes, true);
    ravlo::AuditTrailEvent e = ravlo::AuditTrailEvent::readFrom(m);
    if (m.remaining() != 0 || !e.hasPid64) return false;
    out.type = 'A';
    out.guid = e.session;
    std::map<std::string, std::string>& f = out.fields;
    f["product"] = e.product;
    f["category"] = e.category;
    f["event"] = std::to_string(static_cast<uint32_t>(e.eventId));
    f["sec"] = std::to_string(e.time.tv_sec);
    f["usec"] = std::to_string(e.time.tv_usec);
    f["detail"] = e.machine;
    f["user"] = e.user;
    f["sid"] = e.sid;
    f["pid"] = std::to_string(e.pid);
    f["params"] = e.params;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The Python decoder's JSON verdict on `bytes` as `kind` ("message",
// "audittrail"); null when it refused them or did not run.
inline std::shared_ptr<rapidjson::Document> PythonDecoded(const char* kind, const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  std::string out;
  int status = torvictest::RunTool({"/usr/bin/env", "PYTHONPATH=" OSTREL_SOURCE_DIR "/tests/servers", "/usr/bin/python3",
                                    "-B", "-m", "collector_wire", kind, hex},
                                   "", &out);
  auto doc = std::make_shared<rapidjson::Document>();
  doc->Parse(out.c_str());
  if (status != 0 || doc->HasParseError() || !doc->IsObject()) return nullptr;
  return doc;
}

}  // namespace auditsvcdtest

#endif
