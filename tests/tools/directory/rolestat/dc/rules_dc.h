// Running rolestat and rolelogincheck against the daemon program joined to
// a zone of the test DC, with the clock of the tools pinned by libfaketime
// to Wednesday 2024-01-03 10:00 UTC, as the directory users of the zone's
// fixtures (alice 10001, bob 10002) or a local-only account (localjoe).
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_ROLESTAT_DC_RULES_DC_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_ROLESTAT_DC_RULES_DC_H

#include <stdlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace rulesdc {

inline const int kAlice = 10001;
inline const int kBob = 10002;
inline const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:10001:10000:Alice:/home/alice:/bin/sh\n"
    "bob:x:10002:10000:Bob:/home/bob:/bin/sh\n"
    "localjoe:x:4100:4100:Local Joe:/home/localjoe:/bin/sh\n";
inline const char kGroup[] = "root:x:0:\nunixusers:x:10000:\nlocaljoe:x:4100:\n";

// Runs `program` with the pinned clock; the daemon's own environment is
// left alone.
inline programrun::Result RunAt(const std::string& program, const std::vector<std::string>& args,
                                int uid = -1) {
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string savedAsan = asan ? asan : "";
  setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", 1);
  setenv("FAKETIME", "@2024-01-03 10:00:00", 1);
  setenv("FAKETIME_DONT_RESET", "1", 1);
  setenv("TZ", "UTC", 1);
  // The sanitizer runtime cannot come first once the preload is there.
  setenv("ASAN_OPTIONS", (savedAsan + (savedAsan.empty() ? "" : ":") +
                          "verify_asan_link_order=0").c_str(), 1);
  programrun::Result r = programrun::RunProgram(program, args, "", uid);
  unsetenv("LD_PRELOAD");
  unsetenv("FAKETIME");
  unsetenv("FAKETIME_DONT_RESET");
  if (asan)
    setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  return r;
}

class RulesDc : public daemonrun::DaemonFixture {
 protected:
  std::string Joined(const std::string& zone) {
    std::string key = "DC_ZONE_" + zone + "_GUID";
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return "kset.schema: QHN_V2_0\nkset.zonename: " + zone + "\nkset.zone: " + dc_.var(key) +
           "\n";
  }
  bool HasZone(const std::string& zone) {
    std::string key = "DC_ZONE_" + zone + "_GUID";
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return !dc_.var(key).empty();
  }
  // The daemon on `zone`, with the local accounts above; `body` runs once
  // it has read the zone's rules store.
  void InZone(const std::string& zone, const std::function<void()>& body) {
    InDaemonNamespace(Joined(zone), [&] {
      Start();
      ASSERT_TRUE(daemonrun::WaitFor([] {
        return daemonrun::LogCount("Authorization store CN=Authorization") > 0;
      })) << daemonrun::ReadAll(daemonrun::kLog);
      body();
    }, [](harness::Isolated& iso) {
      iso.file("/etc/passwd", kPasswd).file("/etc/group", kGroup).passable(OSTREL_BINARY_DIR);
    });
  }
};

}  // namespace rulesdc

#endif
