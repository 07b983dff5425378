// The guard of the audit daemon's own lookups: while the flag is set in a
// process, the module answers nothing there and "files" answers; the daemon
// with the module first in its switch serves concurrent session starts (each
// looks its peer's account up) without asking itself.
#include <gtest/gtest.h>
#include <pwd.h>
#include <string.h>

#include <string>
#include <vector>

#include "daemons/auditsvcd/wrapper_fixture.h"
#include "nss/nss_fixture.h"
#include "nss/nss_guard.h"

namespace {

std::string ShellOf(const char* name) {
  struct passwd pw, *found = nullptr;
  char buf[1024];
  if (getpwnam_r(name, &pw, buf, sizeof buf, &found) != 0 || !found) return "none";
  return found->pw_shell;
}

TEST(NssGuard, SetInTheCallingProcess) {
  ISOLATED_OR_SKIP();
  nsstest::Host h;
  EXPECT_TRUE(h.iso.run([] {
    nsstest::Daemon d;
    pellum_nss_guard = 1;
    EXPECT_EQ(ShellOf("alice"), "/usr/bin/bash");
    pellum_nss_guard = 0;
    EXPECT_EQ(ShellOf("alice"), "/usr/bin/qvmx/bash");
    // The programs it starts do not inherit it.
    pellum_nss_guard = 1;
    EXPECT_EQ(nsstest::Getent("alice"), "alice:x:1001:100:Alice:/home/alice:/usr/bin/qvmx/bash");
  }));
}

// 200 wrappers start sessions at once; each start makes the daemon look up
// the wrapper's uid through its own switch.
TEST(NssGuard, TheDaemonServesConcurrentStartsWithoutAskingItself) {
  ISOLATED_OR_SKIP();
  nsstest::Host h;
  EXPECT_TRUE(h.iso.run([] {
    nsstest::Daemon d;
    const int kWrappers = 200;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> wrappers;
    for (int i = 0; i < kWrappers; ++i) {
      wrappers.push_back(auditsvcdtest::StartWrapper(1001, [&go](const std::string& tty) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 0) return 1;  // released together when the pipe closes
        MIRX2ClientSession s;
        if (!s.connect()) return 2;
        auditsvcdtest::Started st = auditsvcdtest::SendStart(s, auditsvcdtest::Self(tty));
        return st.started && st.status == 0 ? 0 : 3;
      }));
    }
    close(go[0]);
    close(go[1]);
    int started = 0;
    for (pid_t w : wrappers) started += auditsvcdtest::WaitWrapper(w) == 0;
    EXPECT_EQ(started, kWrappers);
    MIRX2ClientSession s;
    ASSERT_TRUE(s.connect());
    std::string byUid, byName;
    for (const auto& kv : s.getAuditsvcdActionCount()) {
      if (kv.first.find("NSS calls - by uid") == 0) byUid = kv.second;
      if (kv.first.find("NSS calls - by name") == 0) byName = kv.second;
    }
    EXPECT_EQ(byUid, "0");
    EXPECT_EQ(byName, "0");
  }));
}

}  // namespace
