// Serialized collector records of one session, as the IPC server posts them
// to the auditor, and small file helpers of the auditor's tests.
#ifndef OSTREL_TESTS_AUDITSVCD_AUDITOR_RECORDS_H
#define OSTREL_TESTS_AUDITSVCD_AUDITOR_RECORDS_H

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ravlo/collector_records.h"
#include "ravlo/qvm_message.h"
#include "ravlo/session_queue.h"

namespace auditortest {

// The spools below the data directory, as the daemon names them.
const char* const kSessions = "/var/pellum/spool-sessions";
const char* const kCommon = "/var/pellum/spool-dbqc";
const char* const kTrail = "/var/pellum/spool-atdbqc";

inline zolt::Guid G(const char* text) {
  zolt::Guid g;
  g.fromString(text);
  return g;
}

inline std::string Start(const zolt::Guid& s, unsigned long seq) {
  ravlo::QVMRequestMessage m(ravlo::StartTermSession, seq);
  ravlo::SessionStartRecord r;
  r.session = s;
  r.start = timeval{1700000000, 5};
  r.user = "alice";
  r.terminal = "/dev/pts/3";
  r.args = {"-bash"};
  r.writeTo(m);
  return m.serialize();
}

inline std::string Data(const zolt::Guid& s, unsigned long seq, const std::string& data) {
  ravlo::QVMRequestMessage m(ravlo::TermData, seq);
  ravlo::TermDataRecord{s, timeval{1700000000, 6}, 1, data}.writeTo(m);
  return m.serialize();
}

inline std::string Size(const zolt::Guid& s, unsigned long seq) {
  ravlo::QVMRequestMessage m(ravlo::WinSize, seq);
  ravlo::WinSizeRecord{s, timeval{1700000000, 7}, 80, 24, 0, 0}.writeTo(m);
  return m.serialize();
}

inline std::string End(const zolt::Guid& s, unsigned long seq) {
  ravlo::QVMRequestMessage m(ravlo::EndTermSession, seq);
  ravlo::SessionEndRecord{s, timeval{1700000001, 0}}.writeTo(m);
  return m.serialize();
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a directory, without "." and "..".
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// The spool directory of a session, without its ".dbq" or ".status".
inline std::string SpoolDir(const zolt::Guid& s) {
  return std::string(kSessions) + "/" + ravlo::SessionQueueCollection::bucketName(s) + "/" +
         s.toSwappedMSString();
}

}  // namespace auditortest

#endif
