// The directory-client daemon in the main job: idlinkd is started against
// the test domain controller inside a private mount namespace (its own
// /etc/ostrel, /var/ostrel and /var/run), answers pings on both sockets, and
// is stopped with "idlinkd -x". The login services of its connections
// (password validation, the login credential cache, group membership) are
// then shown in-process, as a connection thread calls them, until the
// request handlers reach them over the socket.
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

#include "daemons/idlinkd/daemon_msg_table.h"
#include "daemons/idlinkd/ipc_client.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "idlinkd/login_driver.h"
#include "mirx/msg.h"
#include "mirx/session_client.h"
#include "platform/mirx/ipc_client.h"
#include "platform/mirx/pn.h"
#include "platform/mirx/props.h"
#include "platform/ulmo/krb5_login.h"
#include "platform/ulmo/torvic_cache.h"
#include "ulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/kerberos.h"
#include "ulmo/object_helpers.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace {

const char* const kDaemon = OSTREL_BINARY_DIR "/daemons/idlinkd/idlinkd";
const char* const kSocket1 = "/var/ostrel/daemon";
const char* const kSocket2 = "/var/ostrel/daemon2";
const char* const kDaemonLog = "/var/ostrel/idlinkd.log";
const char* const kDemoLog = "/var/ostrel/demo.log";

const char* const kWatchdog =
    "#!/bin/sh\n"
    "exec sleep 600\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Matching(const std::string& text, const std::string& what) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(what) != std::string::npos) out.push_back(line);
  return out;
}

std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '$') out += '\\';
    out += c;
  }
  return out;
}

// Runs the daemon program; returns its exit code, its output in `out`.
int RunDaemon(const std::vector<std::string>& args, std::string* out) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    std::vector<char*> argv{const_cast<char*>(kDaemon)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kDaemon, argv.data());
    _exit(127);
  }
  close(p[1]);
  char buf[1024];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out->append(buf, n);
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A current-protocol ping: the daemon state, or -1; `micros` its round trip.
int ControlPing(long* micros, std::string* dcName) {
  MsgStatus st = 0;
  auto t0 = std::chrono::steady_clock::now();
  SessionClientData* s =
      SessionConnectWithTimeout(kSocket2, GetMsgTable(), 2, 2, 5, MIRX2_SIGN_ALLOWED, &st);
  if (s == nullptr) return -1;
  MsgData* req = MsgNew(MSG_CONTROL_PING, 0, GetMsgTable(), 48, &st);
  MsgComplete(req);
  MsgData* reply = SessionSendWithTimeout(s, req, 2, &st);
  MsgFree(req);
  int state = -1;
  if (reply != nullptr) {
    MsgType type = 0;
    int32_t daemonState = -1, dcState = -1;
    char* name = nullptr;
    if (MsgReadMsgType(reply, &type) == 0 && MsgReadInt32(reply, &daemonState) == 0 &&
        MsgReadInt32(reply, &dcState) == 0 && MsgReadString(reply, &name) == 0) {
      state = daemonState;
      if (name != nullptr) *dcName = name;
    }
    FreeString(name, 0);
    MsgFree(reply);
  }
  SessionClientClose(s);
  *micros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - t0)
                                  .count());
  return state;
}

bool LegacyPing() {
  try {
    torvic::LocalRpcSession s(kSocket1, false, false);
    s.ping();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool WaitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 300; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool ShowDaemon() {
  std::string out;
  int rc = RunDaemon({}, &out);
  std::printf("start: idlinkd returned %d\n", rc);
  if (rc != 0) {
    std::fputs(out.c_str(), stdout);
    return false;
  }
  long micros = 0;
  std::string dcName;
  if (!WaitFor([&] { return ControlPing(&micros, &dcName) >= 0 && LegacyPing(); })) {
    std::printf("the daemon did not answer; its log:\n%s", ReadAll(kDaemonLog).c_str());
    return false;
  }
  std::string pid = ReadAll("/var/run/idlinkd.pid");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  std::printf("  pid %s; sockets %s and %s answer (current-protocol ping %ld us, DC \"%s\")\n",
              pid.c_str(), kSocket1, kSocket2, micros, dcName.c_str());
  for (const std::string& l : Matching(ReadAll(kDaemonLog), "Joined to"))
    std::printf("  log: %s\n", l.c_str());
  out.clear();
  rc = RunDaemon({"-x"}, &out);
  std::printf("stop: idlinkd -x returned %d: %s", rc, out.c_str());
  bool gone = WaitFor([&] { return access(kSocket2, F_OK) != 0; });
  std::string log = ReadAll(kDaemonLog);
  for (const std::string& l : Matching(log, "IDLinkd shutdown:"))
    std::printf("  log: %s\n", l.substr(l.find("IDLinkd shutdown:")).c_str());
  return rc == 0 && gone;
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
    torvic::ADObject user = client.validatePlainTextUser("alice", Shredder(alice->password), nullptr,
                                                 true, 0);
    std::printf("login: alice's password validated (uid %lld)\n",
                static_cast<long long>(user.getInt("uidNumber", -1)));
    KerberosContext ctx;
    KerberosCredentials creds(ctx.get());
    torvic::GetPasswordCredentials(ctx.get(), "alice@" + dc.realm(), Shredder(alice->password),
                                   "", &creds);
    client.createCredCache("alice", creds);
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
    client.validatePlainTextUser("alice", Shredder("not-her-Pa55word"), nullptr, false, 0);
    std::printf("login: a wrong password was accepted\n");
    ok = false;
  } catch (const TORVICException& e) {
    std::printf("login: a wrong password is refused: %s\n", e.what());
  }
  try {
    torvic::ADObject group = torvic::GroupObjectHelper::GetObjectHelper()->findGroupByName(
        "bigteam", true, torvic::COPS_NOCACHE);
    client.checkGroupMembership(group, true, false, false, torvic::COPS_NOCACHE);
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
  if (!harness::CanIsolate()) {
    std::fprintf(stderr, "idlinkdemo: needs root (mount namespaces)\n");
    return 1;
  }
  harness::TestDc dc;
  std::string why;
  if (!dc.load(&why)) {
    std::fprintf(stderr, "idlinkdemo: no test DC: %s\n", why.c_str());
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  harness::Isolated daemon;
  daemon.systemDirs().tmpfs("/usr/share/ostrel");
  dc.isolate(daemon);
  daemon.file("/etc/ostrel/ostrel.conf",
              "log: DEBUG\n"
              "logger.destination: " + std::string(kDaemonLog) + "\n"
              "logger.file.flush.frequency: 0\n"
              "kset.domain: " + dc.var("DC_DNS_DOMAIN") + "\n"
              "kset.host: testhost\n"
              "kset.schema: NULL\n"
              "agent.domain: " + dc.var("DC_DNS_DOMAIN") + "\n"
              "krb5.keytab.name: " + dc.keytab() + "\n"
              "agent.machine.principal: " + Escaped(dc.machinePrincipal()) + "\n");
  daemon.file("/usr/share/ostrel/sbin/agentguard", kWatchdog, 0755);
  bool ok = daemon.run([] {
    if (!ShowDaemon()) _exit(1);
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
