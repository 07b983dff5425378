// A host of a fresh name joined (or to be joined) to the test DC by the
// domain join tool: its own UTS namespace, /etc overlaid, the daemon's
// directories on tmpfs, and a service script that records its verbs and
// starts the daemon program. Every computer a case makes is deleted when it
// ends. The join tool's path is HOSTENLIST.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_JOINED_HOST_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_JOINED_HOST_H

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "tests/tools/directory/common/program_run.h"

namespace joinedhost {

using programrun::RunProgram;

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

using Out = torvictest::ToolOutput;

inline const char kConf[] =
    "log: DEBUG\n"
    "logger.destination: /var/ostrel/idlinkd.log\n"
    "logger.file.flush.frequency: 0\n"
    "krb5.idlinkd.autoedit: true\n"
    "hostenlist.idlinkd.wait.seconds: 30\n";

class JoinedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
    name_ = harness::FreshComputerName("he");
  }

  std::string domain() const { return dc_.var("DC_DNS_DOMAIN"); }
  std::string fqdn(const std::string& n) const { return n + "." + domain(); }

  // Runs `body` as the host `host` (default name_), then removes the
  // computers named in `cleanup` (and name_) from the directory.
  void AsHost(const std::function<void()>& body, std::vector<std::string> cleanup = {},
              std::string host = "", const std::function<void(harness::Isolated&)>& prepare = nullptr) {
    if (host.empty()) host = name_;
    harness::Isolated iso;
    iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777").hostname(host).passable(OSTREL_BINARY_DIR);
    dc_.isolateEtc(iso, "127.0.0.2 " + fqdn(host) + " " + host + "\n");
    iso.file("/etc/ostrel/ostrel.conf", kConf);
    iso.file("/usr/share/ostrel/sbin/agentguard", daemonrun::kStandIn, 0755);
    iso.file("/usr/share/ostrel/bin/ostrel",
             "#!/bin/sh\necho \"$1\" >> /var/ostrel/script.verbs\n"
             "case \"$1\" in start) exec '" + std::string(daemonrun::kDaemon) +
                 "' </dev/null >/dev/null 2>&1 ;; esac\nexit 0\n",
             0755);
    if (prepare) prepare(iso);
    cleanup.push_back(name_);
    EXPECT_TRUE(iso.run([&] {
      body();
      daemonrun::KillDaemon();
      torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
      setenv("KRB5CCNAME", "FILE:/tmp/admin.cc", 1);
      setenv("KRB5_CONFIG", dc_.krb5Conf().c_str(), 1);
      for (const std::string& c : cleanup) SambaTool({"computer", "delete", c});
    }));
  }

  // AsHost as a host of a new name, one case of a table each.
  void AsFreshHost(const std::function<void()>& body,
                   const std::function<void(harness::Isolated&)>& prepare = nullptr) {
    name_ = harness::FreshComputerName("he");
    AsHost(body, {}, "", prepare);
  }

  Out SambaTool(std::vector<std::string> args) {
    torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
    std::vector<std::string> argv{"/usr/bin/env", "KRB5CCNAME=FILE:/tmp/admin.cc",
                                  "KRB5_CONFIG=" + dc_.krb5Conf(), "/usr/bin/samba-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-H", "ldap://" + dc_.host(), "--use-kerberos=required"});
    return torvictest::RunToolOutput(argv);
  }

  programrun::Result Join(std::vector<std::string> extra, int uid = -1) {
    std::vector<std::string> args = {"-y", "-u", "Administrator", "-p", dc_.adminPassword()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(HOSTENLIST, args, "", uid);
  }

  harness::TestDc dc_;
  std::string name_;
};

}  // namespace joinedhost

#endif
