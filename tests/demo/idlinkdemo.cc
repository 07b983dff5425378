// The directory-client daemon in the main job: idlinkd is started against
// the test domain controller inside a private mount namespace (its own
// /etc/ostrel, /var/ostrel and /var/run), answers pings on both sockets, and
// serves a name-service look-up and a PAM password check of a directory user
// over its current-protocol socket, and is stopped with "idlinkd -x". The
// login services behind those requests (password validation, the login
// credential cache, group membership) are then shown in-process, as a
// connection thread calls them.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/password_validator.h"
#include "dc/test_dc.h"
#include "demo/demo_start.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/daemons/idlinkd/requests/login_driver.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace {

using namespace daemonrun;

const char* const kDemoLog = "/var/ostrel/demo.log";

std::vector<std::string> Matching(const std::string& text, const std::string& what) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(what) != std::string::npos) out.push_back(line);
  return out;
}

// A look-up and a login as the host's name-service and PAM modules send them.
bool ShowRequests(const harness::DcAccount& alice) {
  using harness::Mirx2Item;
  harness::Mirx2Outcome pw = harness::Mirx2Request(kSocket2, 500, {Mirx2Item::String(alice.name)});
  std::cout << "lookup: getpwnam(" << alice.name << ") over " << kSocket2 << ": " << pw << "\n";
  auto login = [&](const std::string& password) {
    return harness::Mirx2Request(kSocket2, 702,
                                 {Mirx2Item::String(alice.name), Mirx2Item::Password(password),
                                  Mirx2Item::String("login"), Mirx2Item::Bool(false)});
  };
  harness::Mirx2Outcome right = login(alice.password);
  std::cout << "login: PAM password check of " << alice.name << ": " << right << "\n";
  harness::Mirx2Outcome wrong = login(alice.password + "-wrong");
  std::cout << "login: the same with a wrong password: " << wrong << "\n";
  auto answered = [](const harness::Mirx2Outcome& o, bool yes) {
    return o.kind == harness::Mirx2Outcome::kReply && !o.items.empty() &&
           o.items[0].kind == Mirx2Item::kBool && o.items[0].number == (yes ? 1 : 0);
  };
  return answered(pw, true) && answered(right, true) && answered(wrong, false);
}

bool ShowDaemon(const harness::DcAccount& alice) {
  RunResult r = RunDaemon({});
  std::printf("start: idlinkd returned %d\n", r.rc);
  if (r.rc != 0) {
    std::fputs(r.err.c_str(), stdout);
    return false;
  }
  std::string dcName;
  auto t0 = std::chrono::steady_clock::now();
  if (!WaitFor([&] {
        t0 = std::chrono::steady_clock::now();
        return ControlPing(2, &dcName) >= 0;
      }) ||
      !LegacyPing()) {
    std::printf("the daemon did not answer; its log:\n%s", ReadAll(kLog).c_str());
    return false;
  }
  long micros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - t0)
                                      .count());
  std::printf("  pid %ld; sockets %s and %s answer (current-protocol ping %ld us, DC \"%s\")\n",
              static_cast<long>(DaemonPid()), kSocket1, kSocket2, micros, dcName.c_str());
  std::string watch = ReadAll(kWatchArgs);
  std::printf("  watchdog (pid %ld) started as: agentguard %s", static_cast<long>(WatchdogPid()),
              watch.substr(watch.find(' ') + 1).c_str());
  bool served = ShowRequests(alice);
  r = RunDaemon({"-x"});
  std::printf("stop: idlinkd -x returned %d: %s", r.rc, r.out.c_str());
  bool gone = WaitFor([] { return access(kSocket2, F_OK) != 0; });
  for (const std::string& l : Matching(ReadAll(kLog), "IDLinkd shutdown:"))
    std::printf("  log: %s\n", l.substr(l.find("IDLinkd shutdown:")).c_str());
  return served && r.rc == 0 && gone;
}

bool ShowLogin(const harness::TestDc& dc) {
  const harness::DcAccount* alice = dc.user("alice");
  if (alice == nullptr) return false;
  dc.exportEnv();
  setenv("KRB5CCNAME", "FILE:/var/ostrel/demo-tools.cc", 1);
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::AGENT_DOMAIN, dc.var("DC_DNS_DOMAIN"));
  p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, dc.keytab());
  p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, dc.machinePrincipal());
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
  agent->start();
  torvic::TorvicCache cache(new torvic::DBStore, nullptr);
  cache.open("/var/ostrel/demo-dc.cache", torvic::DB_CREATE);
  agent->setDCCache(&cache);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  logintest::DriverClient client(sv[0], agent, &cache);

  bool ok = true;
  try {
    torvic::ADObject user = client.passwords().validatePlainTextUser("alice", Shredder(alice->password), nullptr,
                                                 true, 0);
    std::printf("login: alice's password validated (uid %lld)\n",
                static_cast<long long>(user.getInt("uidNumber", -1)));
    KerberosContext ctx;
    KerberosCredentials creds(ctx.get());
    torvic::GetPasswordCredentials(ctx.get(), "alice@" + dc.realm(), Shredder(alice->password),
                                   "", &creds);
    client.logins().createCredCache("alice", creds);
    struct stat st;
    if (stat("/var/ostrel/krb5cc_10001", &st) == 0)
      std::printf("  credential cache /var/ostrel/krb5cc_10001, owner %u:%u, mode %04o\n",
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                  static_cast<unsigned>(st.st_mode & 07777));
  } catch (const TORVICException& e) {
    std::printf("login: alice refused: %s\n", e.what());
    ok = false;
  }
  try {
    client.passwords().validatePlainTextUser("alice", Shredder("not-her-Pa55word"), nullptr, false, 0);
    std::printf("login: a wrong password was accepted\n");
    ok = false;
  } catch (const TORVICException& e) {
    std::printf("login: a wrong password is refused: %s\n", e.what());
  }
  try {
    torvic::ADObject group = torvic::GroupObjectHelper::GetObjectHelper()->findGroupByName(
        "bigteam", true, torvic::COPS_NOCACHE);
    client.groups().checkGroupMembership(group, true, false, false, torvic::COPS_NOCACHE);
    std::printf("lookup: group bigteam, gid %lld, %u members\n",
                static_cast<long long>(group.getInt("gidNumber", -1)),
                group["member"].size());
  } catch (const TORVICException& e) {
    std::printf("lookup: bigteam failed: %s\n", e.what());
    ok = false;
  }
  zolt::TheFileLogging().flushAtExit();
  for (const std::string& l : Matching(ReadAll(kDemoLog), "authenticated"))
    std::printf("  audit: %s\n", l.substr(l.find("User ")).c_str());
  close(sv[1]);
  torvic::ADAgent::DeleteADAgent();
  return ok;
}

}  // namespace

int main() {
  harness::TestDc dc;
  if (!demo::Start("idlinkdemo", dc)) return 1;
  harness::Isolated daemon;
  DaemonNamespace(daemon, dc, "");
  const harness::DcAccount* alice = dc.user("alice");
  if (alice == nullptr) {
    std::fprintf(stderr, "idlinkdemo: the test DC has no alice\n");
    return 1;
  }
  bool ok = daemon.run([alice] {
    if (!ShowDaemon(*alice)) _exit(1);
  });

  harness::Isolated login;
  login.systemDirs();
  dc.isolate(login);
  login.file(torvic::OSTREL_CONF_PATH, "log: DEBUG\nlogger.destination: " + std::string(kDemoLog) +
                                           "\nkrb5.ccache.file.name: FILE:/var/ostrel/krb5cc_%{uid}\n");
  ok = login.run([&] {
    if (!ShowLogin(dc)) _exit(1);
  }) && ok;
  return ok ? 0 : 1;
}
