// spoolview over a spool of 100 sessions of 1000 terminal-data records each:
// `spoolview -d DIR -c -v` (check and decode every record) against a walk of
// the same queue files with the spool store's record iterator, in the same
// run. Goal: spoolview takes at most three times the iterator's time.
//
// Usage: spoolview_bench [directory]   (default: a new directory under
// /var/tmp). Runs as root (spoolview refuses other users) in a mount
// namespace of its own, whose "/etc/pellum" is a scratch directory with the
// setting that makes spoolview's -v exist.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "ravlo/collector_records.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/dbq_single.h"
#include "ravlo/qvm_message.h"
#include "ravlo/session_queue.h"
#include "ravlo/status.h"
#include "zolt/path.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSessions = 100;
constexpr int kRecords = 1000;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

zolt::Guid SessionGuid(int n) {
  char text[33];
  snprintf(text, sizeof text, "%08x000000000000000000000000", n + 1);
  zolt::Guid g;
  g.fromString(text);
  return g;
}

void Fill(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  { zolt::DBQComposite common(dir + "/spool-dbqc", zolt::DBQCreate, 512, 0600, 0); }
  { zolt::DBQComposite trail(dir + "/spool-atdbqc", zolt::DBQCreate, 512, 0600, 0); }
  for (const char* spool : {"/spool-dbqc.status", "/spool-atdbqc.status"}) {
    zolt::Status(zolt::Path(dir + spool)).setStatus(0, "");
  }
  ravlo::SessionQueueCollection sessions(zolt::Path(dir + "/spool-sessions"), 1ull << 30, zolt::DBQReadWrite);
  for (int s = 0; s < kSessions; ++s) {
    sessions.add(SessionGuid(s), 1ull << 30);
    auto q = sessions.getDBQ(SessionGuid(s), 512);
    for (int r = 0; r < kRecords; ++r) {
      ravlo::TermDataRecord data;
      data.session = SessionGuid(s);
      data.time = timeval{1700000000 + r, 0};
      data.stream = 1;
      data.data = "ls -l /var/tmp\r\n" + std::to_string(r);
      ravlo::QVMRequestMessage m(ravlo::TermData, static_cast<unsigned long>(r));
      data.writeTo(m);
      std::string bytes = m.serialize();
      zolt::ByteArray b(new unsigned char[bytes.size() + 1]);
      memcpy(b.get(), bytes.data(), bytes.size());
      q->enqueue(b, static_cast<unsigned>(bytes.size()));
    }
  }
}

// Every record of every session queue file, read through the iterator.
long WalkWithIterator(const std::string& dir) {
  long records = 0;
  ravlo::SessionQueueCollection sessions(zolt::Path(dir + "/spool-sessions"), 0, zolt::DBQReadOnly);
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    std::string path = (*it)->getDbqDirectoryPath().string('/', true);
    auto queue = std::dynamic_pointer_cast<zolt::DBQComposite>((*it)->getDBQ(0, zolt::DBQReadOnly, 512));
    for (int64_t id = queue->dequeueID(); id <= queue->enqueueID(); ++id) {
      zolt::DBQSingle file(path + "/" + std::to_string(id), zolt::DBQReadOnly, 512, 0600, 0);
      if (!file.isOpen()) continue;
      zolt::DBQSingle_iterator end = file.end();
      for (zolt::DBQSingle_iterator r = file.begin(); r != end; ++r) records += (*r).length() > 0;
    }
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      (mkdir("/etc/pellum", 0755), mount("tmpfs", "/etc/pellum", "tmpfs", 0, nullptr)) != 0) {
    perror("spoolview_bench: a mount namespace needs root");
    return 1;
  }
  FILE* conf = fopen("/etc/pellum/pellum.conf", "w");
  if (conf == nullptr) return 1;
  fputs("spoolview.enable.verbose: true\n", conf);
  fclose(conf);
  std::string dir = argc > 1 ? argv[1] : "/var/tmp/spoolview_bench." + std::to_string(getpid());
  Fill(dir);
  Clock::time_point t = Clock::now();
  long records = WalkWithIterator(dir);
  double iterator = Since(t);
  std::string command = std::string(SPOOLVIEW) + " -d " + dir + " -c -v > /dev/null";
  t = Clock::now();
  int status = system(command.c_str());
  double tool = Since(t);
  printf("records: %ld in %d sessions\n", records, kSessions);
  printf("iterator: %.3f s\nspoolview -d -c -v: %.3f s (status %d)\nratio: %.2f (goal at most 3)\n", iterator,
         tool, status, tool / iterator);
  if (argc <= 1) system(("rm -rf " + dir).c_str());
  return 0;
}
