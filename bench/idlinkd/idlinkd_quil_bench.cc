// The client API library against the directory-client daemon, warm, one
// client: latency p50/p99 and requests/s of
//   901 alice, raw client          the C++ client's QUILGetObjectByName on a
//                                  kept connection, the object read whole
//                                  (the floor of the next)
//   qhnLookupObjectByName alice    the library on a kept session
//   connect+handshake+901+close    a new connection per look-up
//   open+lookup+close              qhnSessionOpen, the look-up, close
//   909/910 walk of bigteam        qhnLdapSearchOpen of bigteam's 150
//                                  members, every next, close
// and the ratios the library is held to (kept session at most 1.2 times the
// raw client's 901; open, look up, close at most 1.3 times connect,
// handshake, 901, close). The daemon is the program itself in a private
// mount namespace against the test domain controller; the library is the
// built one, installed where the auditing programs load it.
// Needs root. Usage: idlinkd_quil_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "bench/daemon_bench.h"
#include "bench/socket_rows.h"
#include "harness/isolated.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "zolt/quilloader.h"
#include "harness/tempdir.h"

namespace {

using namespace benchrows;

const char kUser[] = "alice";

// Reads an object as the daemon writes it (count, then name, value count
// and value set per attribute) and lets it go.
bool ReadObject(MsgData* reply) {
  int32_t count = 0;
  if (MsgReadInt32(reply, &count) != 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    char* name = nullptr;
    int32_t n = 0;
    MsgBlobEntry* values = nullptr;
    if (MsgReadString(reply, &name) != 0 || MsgReadInt32(reply, &n) != 0 ||
        MsgReadBlobSet(reply, &values) != 0) {
      FreeString(name, 0);
      return false;
    }
    FreeString(name, 0);
    for (MsgBlobEntry* e = values; e->length != 0 || e->data != nullptr; ++e) free(e->data);
    free(values);
  }
  return true;
}

// A 901 of alice answered with the success bundle and the object, read
// whole as a client reads it.
bool Lookup901(SessionClientData* s) {
  MsgData* reply = Request(s, 901, [](MsgData* m) {
    MsgWriteString(m, "person");
    MsgWriteString(m, kUser);
    MsgWriteUInt32(m, 1);
  });
  int32_t code = -1, system = -1, error = -1;
  MsgType type = 0;
  bool ok = reply != nullptr && MsgReadMsgType(reply, &type) == 0 &&
            MsgReadInt32(reply, &code) == 0 && MsgReadInt32(reply, &system) == 0 &&
            MsgReadInt32(reply, &error) == 0 && code == 0 && ReadObject(reply);
  MsgFree(reply);
  return ok;
}

typedef std::shared_ptr<qhnSession> SessionHandle;

SessionHandle OpenSession(zolt::QuilDynamicLoader& q) {
  qhnSession* s = nullptr;
  if (q.qhnSessionOpen(1, 21, &s) != 0) return nullptr;
  return SessionHandle(s, [&q](qhnSession* p) { q.qhnSessionClose(p); });
}

bool LibraryLookup(zolt::QuilDynamicLoader& q, qhnSession* s) {
  qhnObject* o = nullptr;
  if (s == nullptr || q.qhnLookupObjectByName(s, "Person", kUser, &o) != 0) return false;
  q.qhnFreeObject(o);
  return true;
}

bool Walk(zolt::QuilDynamicLoader& q, qhnSession* s) {
  const char* attrs[] = {"_UnixName", "_Uid", nullptr};
  qhnLdapSearchHandle* h = nullptr;
  if (s == nullptr ||
      q.qhnLdapSearchOpen(s, "", "(&(objectClass=user)(gidNumber=10100))", "", attrs, 2, 0, 0,
                          &h) != 0) {
    return false;
  }
  int n = 0;
  qhnObject* o = nullptr;
  while (q.qhnLdapSearchNext(h, &o) == 0) {
    ++n;
    q.qhnFreeObject(o);
  }
  q.qhnLdapSearchClose(h);
  return n == 150;
}

void Rows(double seconds) {
  benchdaemon::StartDaemon(false);
  try {
    harness::CopyFile(QUIL_LIB, "/usr/share/ostrel/lib/libquil.so");
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
    _exit(1);
  }
  zolt::QuilDynamicLoader q(zolt::QUIL_LIB_PATH);
  const std::string current = daemonrun::kSocket2;
  {
    // Warm: every name and the group's members are in the cache.
    SessionPtr s = Open(current);
    SessionHandle lib = OpenSession(q);
    if (s == nullptr || !Lookup901(s.get()) || !LibraryLookup(q, lib.get()) ||
        !Walk(q, lib.get())) {
      printf("warm-up failed\n%s\n", daemonrun::ReadAll(daemonrun::kLog).c_str());
      _exit(1);
    }
  }
  const pid_t daemon = daemonrun::DaemonPid();
  zolt::QuilDynamicLoader* lq = &q;
  const Case cases[] = {
      {"901 alice, raw client, kept connection", Kept(current, Lookup901), daemon},
      {"qhnLookupObjectByName alice, kept session",
       [lq] {
         SessionHandle s = OpenSession(*lq);
         return [lq, s] { return LibraryLookup(*lq, s.get()); };
       },
       daemon},
      {"connect+handshake+901+close", NewEach(current, Lookup901), daemon},
      {"qhnSessionOpen+lookup+close",
       [lq] { return [lq] { return LibraryLookup(*lq, OpenSession(*lq).get()); }; }, daemon},
      {"909/910 walk of bigteam's 150 members",
       [lq] {
         SessionHandle s = OpenSession(*lq);
         return [lq, s] { return Walk(*lq, s.get()); };
       },
       daemon},
  };
  std::vector<Row> rows = MeasureAll(cases, {1}, seconds);
  PrintRows(rows);
  const Row* raw = FindRow(rows, "901 alice, raw client, kept connection", 1);
  const Row* kept = FindRow(rows, "qhnLookupObjectByName alice, kept session", 1);
  const Row* rawNew = FindRow(rows, "connect+handshake+901+close", 1);
  const Row* libNew = FindRow(rows, "qhnSessionOpen+lookup+close", 1);
  if (raw != nullptr && kept != nullptr && raw->p50 > 0) {
    printf("library kept session p50 / raw 901 p50: %.2f (goal: at most 1.2)\n",
           kept->p50 / raw->p50);
  }
  if (rawNew != nullptr && libNew != nullptr && rawNew->p50 > 0) {
    printf("library open+lookup+close p50 / connect+901+close p50: %.2f (goal: at most 1.3)\n",
           libNew->p50 / rawNew->p50);
  }
  fflush(stdout);
  if (daemon > 0) kill(daemon, SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  return benchdaemon::Main(argc, argv, nullptr,
                           [](const harness::TestDc&, double seconds) { Rows(seconds); });
}
