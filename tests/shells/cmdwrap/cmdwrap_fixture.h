// A hooked command for the command wrapper's runs: in a private mount
// namespace, "/opt/bin/democmd" is a link to the wrapper's copy
// "/opt/bin/sesswrap" and its real program "democmd.vnaudit" prints its
// argument vector in brackets and exits 7. The audit daemon's socket server
// runs in the test body (its records and audit-trail events are read back
// there); the wrapper runs on the pty driver as a fixture user.
#ifndef OSTREL_TESTS_SHELLS_CMDWRAP_CMDWRAP_FIXTURE_H
#define OSTREL_TESTS_SHELLS_CMDWRAP_CMDWRAP_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemons/auditsvcd/server/server_fixture.h"
#include "harness/tempdir.h"
#include "shells/sesswrap/wrapper_session.h"

namespace cmdwraptest {

using auditsvcdtest::Decoded;

constexpr const char* kDemo = "/opt/bin/democmd";

inline harness::Isolated Namespace(const std::string& extraConf = "") {
  harness::Isolated iso = sesswraptest::Namespace(sesswraptest::Conf(extraConf));
  iso.tmpfs("/opt").tmpfs("/usr/share/ostrel");
  return iso;
}

// The wrapper's copy, the hooked command, the trail library, the users.
inline void Install() {
  ASSERT_NO_THROW(harness::CopyFile(CMDWRAP_BIN, "/opt/bin/sesswrap"));
  ASSERT_NO_THROW(harness::CopyFile(PRINT_ARGS_BIN, "/opt/bin/democmd.vnaudit"));
  ASSERT_EQ(symlink("sesswrap", "/opt/bin/democmd"), 0);
  ASSERT_NO_THROW(harness::CopyFile(TRAILPROXY_LIB, "/usr/share/ostrel/lib/libtrailproxy.so"));
  ASSERT_EQ(system("mount --bind /etc/pellum/passwd.fixture /etc/passwd"), 0);
}

// The command as `uid` on the pty driver, found through PATH.
inline harness::PtySpawn Command(uid_t uid, const std::vector<std::string>& argv, const std::string& program = kDemo) {
  harness::PtySpawn s;
  s.program = program;
  s.argv = argv;
  s.env = {"PATH=/opt/bin:/usr/bin:/bin", "TERM=xterm", "HOME=/", "LANG=C"};
  s.uid = uid;
  s.gid = uid;
  return s;
}

// The session records the server was given, decoded, in order.
inline std::vector<Decoded> Records(auditsvcdtest::Running& r) {
  std::vector<Decoded> out;
  for (const auto& p : r.posted()) {
    Decoded d;
    if (auditsvcdtest::Decode(p.second, d)) out.push_back(d);
  }
  return out;
}

inline std::vector<Decoded> Starts(auditsvcdtest::Running& r) {
  std::vector<Decoded> out;
  for (const Decoded& d : Records(r)) {
    if (d.type == 'S') out.push_back(d);
  }
  return out;
}

// The "Command" events (100) the server was given.
inline std::vector<Decoded> CommandEvents(auditsvcdtest::Running& r) {
  std::vector<Decoded> out;
  for (const Decoded& d : auditsvcdtest::TrailEvents(r)) {
    if (d.fields.at("event") == "100" && d.fields.at("category") == "Command") out.push_back(d);
  }
  return out;
}

}  // namespace cmdwraptest

#endif
