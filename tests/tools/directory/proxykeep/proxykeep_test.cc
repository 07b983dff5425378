// proxykeep run as a program in a private mount namespace: its command line
// and refusals, the masking of passwords in its audit-trail records and
// process list, the settings and the credential file it keeps, and the
// connection test through tinyproxy to a local HTTP server. With no daemon
// running, the audit-trail records go to syslog, which the cases catch on
// their own "/dev/log".
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cloud_peers.h"
#include "harness/isolated.h"
#include "harness/syslog_catcher.h"
#include "harness/tempdir.h"
#include "tools/audit/tool_run.h"
#include "tools/directory/proxykeep/http_stub.h"
#include "zolt/zolt_string.h"

namespace {

using tooltest::Result;

const std::string kProxykeep = PROXYKEEP;
const char kConf[] = "/etc/ostrel/ostrel.conf";
const char kCred[] = "/var/ostrel/httpproxy.cred";
const char kBaseConf[] = "logger.destination: /var/ostrel/tool.log\n";
const char kHelp[] = "Please run with -h option to get the help page.\n\n";
constexpr int kNobody = 65534;

harness::Isolated Namespace(bool joined, const std::string& conf = "") {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").tmpfs("/var/run").privateDevices();
  iso.file(kConf, kBaseConf + conf);
  if (joined)
    iso.file("/var/ostrel/kset.domain", "example.test\n").file("/var/ostrel/kset.host", "h1\n");
  return iso;
}

Result Proxykeep(const std::vector<std::string>& args, int uid = -1) {
  return tooltest::RunTool(kProxykeep, args, uid);
}

std::string Read(const std::string& path) { return harness::ReadFile(path); }

bool Contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

std::string AllMessages(harness::SyslogCatcher& log) {
  std::string all;
  for (const std::string& m : log.messages()) all += m + "\n";
  return all;
}

TEST(ProxykeepCommandLine, UsageVersionAndRefusals) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(false).run([] {
    Result none = Proxykeep({});
    EXPECT_EQ(none.status, 7);
    EXPECT_EQ(none.out.rfind("usage:\n proxykeep -S [optional params]\n", 0), 0u) << none.out;
    EXPECT_TRUE(Contains(none.out, "username will be default to Administrator.\n\n"));
    EXPECT_TRUE(Contains(none.out, "  --verbose,-V                      When use with above "
                                   "commands, print debug \n"));
    EXPECT_EQ(none.err, "");
    Result help = Proxykeep({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, none.out);
    Result version = Proxykeep({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Ostrel 5.7.0-209\n");

    struct Case {
      std::vector<std::string> args;
      std::string message;  // before the help line; "" for none of ours
    } cases[] = {
        {{"-V", "-L"}, "Invalid command.\n\n"},
        {{"-L", "-D"}, "Wrong option.\n\n"},
        {{"-S", "-L"}, "Wrong option.\n\n"},
        {{"-L", "-V", "-D"}, "Only one command may be given.\n\n"},
        {{"-S", "-s", "host"}, "Invalid server's name format specified in --server option.\n\n"},
        {{"-S", "-s", ":1"}, "Invalid server's name format specified in --server option.\n\n"},
        {{"-S", "-s", "host:"}, "Invalid server's name format specified in --server option.\n\n"},
        {{"-S", "-r", "yes"}, "Invalid value specified to --authreq option.\n\n"},
        {{"-S", "-t", "kerberos"}, "Invalid value specified to --authtype option.\n\n"},
        {{"-S", "-u", ""}, "Username should not be empty.\n\n"},
        {{"-S", "-m", "-u", "x"}, "Cannot use --username option with --machine option.\n\n"},
        {{"-S", "-m", "-p", "x"}, "Cannot use --password option with --machine option.\n\n"},
        {{"-S", "-m", "-t", "basic"}, "Cannot use --authtype option with --machine option.\n\n"},
        {{"-S", "-u", "x", "-m"},
         "Cannot use --machine option with --username/--password/--authtype option.\n\n"},
        {{"-S", "-p", "x", "-m"},
         "Cannot use --machine option with --username/--password/--authtype option.\n\n"},
        {{"-S", "-t", "basic", "-m"},
         "Cannot use --machine option with --username/--password/--authtype option.\n\n"},
        {{"-S", "-t", "", "-m"},
         "Cannot use --machine option with --username/--password/--authtype option.\n\n"},
        {{"-T", "-m", "-u", "x"}, "Cannot provide --username option with --machine option.\n\n"},
        {{"-T", "-u", "x", "-m"},
         "Cannot provide --machine option with --username/--password option.\n\n"},
        {{"-T", "-c", ""}, "Quorvane Identity Platform should not be empty.\n\n"},
        {{"-C"}, ""},
        {{"-C", "-x"}, ""},
    };
    for (const Case& c : cases) {
      Result r = Proxykeep(c.args);
      std::string shown;
      for (const std::string& a : c.args) shown += a + " ";
      EXPECT_EQ(r.status, 7) << shown;
      EXPECT_TRUE(Contains(r.err, c.message + kHelp)) << shown << r.err;
      EXPECT_EQ(r.out, "") << shown;
    }
  }));
}

TEST(ProxykeepCommandLine, NotJoinedIsRecorded) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(false).run([] {
    harness::SyslogCatcher log;
    ASSERT_TRUE(log.listening());
    Result r = Proxykeep({"-L"});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "Machine is not joined to any domain.\n\n");
    EXPECT_TRUE(log.saw("|3101|", 5000)) << AllMessages(log);
    EXPECT_TRUE(log.saw("|-L|Machine is not joined to any domain"));
    EXPECT_TRUE(log.saw("Quorvane Kelvaron|Quorvane Commands"));
    // Version and help need no join.
    EXPECT_EQ(Proxykeep({"-v"}).status, 0);
  }));
}

TEST(ProxykeepMasking, NonRootRecordsShowNoPassword) {
  ISOLATED_OR_SKIP();
  struct Case {
    std::vector<std::string> args;
    std::string recorded;
  } cases[] = {
      {{"-S", "-p", "s3cret", "-s", "h:1"}, "|-S -p * -s h:1|"},
      {{"-S", "--password=s3cret", "-s", "h:1"}, "|-S --password=* -s h:1|"},
      {{"-S", "--password", "s3cret"}, "|-S --password *|"},
      {{"-S", "--pass", "s3cret"}, "|-S --pass *|"},
      {{"-S", "--pa=s3cret"}, "|-S --pa=*|"},
      {{"-S", "-ps3cret", "-s", "h:1"}, "|-S -p* -s h:1|"},
      {{"-S", "-Vps3cret"}, "|-S -Vp*|"},
      {{"-T", "-u", "-p", "-p", "s3cret"}, "|-T -u -p -p *|"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Namespace(true).run([&] {
      harness::SyslogCatcher log;
      ASSERT_TRUE(log.listening());
      Result r = Proxykeep(c.args, kNobody);
      EXPECT_EQ(r.status, 9);
      EXPECT_EQ(r.err, "Error: proxykeep may only be run by root.\n");
      EXPECT_TRUE(log.saw("|3101|", 5000)) << AllMessages(log);
      EXPECT_TRUE(log.saw(c.recorded)) << AllMessages(log);
      EXPECT_TRUE(log.saw("Root privilege is required for the operation"));
      EXPECT_FALSE(log.saw("s3cret")) << AllMessages(log);
      EXPECT_NE(access(kCred, F_OK), 0);
    })) << c.recorded;
  }
}

// Settings lines of the configuration file.
bool HasLine(const std::string& line) {
  std::string conf = Read(kConf);
  return Contains("\n" + conf, "\n" + line + "\n");
}

TEST(ProxykeepSettings, SetListDelete) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(true).run([] {
    harness::SyslogCatcher log;
    Result set = Proxykeep({"-S", "-u", "alice", "-p", "secret", "-s", "127.0.0.1:8888", "-r",
                            "TRUE", "-t", "BASIC"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.err,
              "Set the HTTP Proxy configuration(s) successfully.\nYou may want to run linkrestart "
              "to make the new configuration(s) effective.\n");
    EXPECT_TRUE(HasLine("cloud.proxy.server: 127.0.0.1:8888")) << Read(kConf);
    EXPECT_TRUE(HasLine("cloud.proxy.auth.required: true")) << Read(kConf);
    EXPECT_TRUE(HasLine("cloud.proxy.auth.type: basic")) << Read(kConf);
    EXPECT_TRUE(HasLine("logger.destination: /var/ostrel/tool.log"));
    struct stat st;
    ASSERT_EQ(lstat(kCred, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file's own "secret" keyword aside, the password is not there.
    std::string file = Read(kCred);
    EXPECT_TRUE(Contains(file, "\nsecret ")) << file;
    EXPECT_FALSE(Contains(file.replace(file.find("\nsecret "), 8, "\n"), "secret")) << file;
    EXPECT_TRUE(log.saw("|3100|", 5000)) << AllMessages(log);
    EXPECT_TRUE(log.saw("|-S -u alice -p * -s 127.0.0.1:8888 -r TRUE -t BASIC"))
        << AllMessages(log);
    EXPECT_FALSE(log.saw("secret"));

    Result list = Proxykeep({"-L"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "Proxy Server: 127.0.0.1:8888\nProxy Auth Required: true\nProxy Auth Type: basic\n"
              "Proxy Account: alice\nCredential Encrypted with Key Version: 1\n"
              "Credential Encryption Type: 0x7f01\n");
    Result user = Proxykeep({"-C", "-u"});
    EXPECT_EQ(user.status, 0);
    EXPECT_EQ(user.err, "alice");
    Result password = Proxykeep({"-C", "--password"});
    EXPECT_EQ(password.status, 0);
    EXPECT_TRUE(Contains(password.err, "alice")) << password.err;
    EXPECT_FALSE(Contains(password.err + password.out, "secret"));

    Result del = Proxykeep({"-D"});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.err,
              "Delete the HTTP Proxy configurations successfully.\nYou may want to run "
              "linkrestart to make the new configurations effective.\n");
    EXPECT_NE(access(kCred, F_OK), 0);
    EXPECT_FALSE(Contains(Read(kConf), "cloud.proxy")) << Read(kConf);
    EXPECT_TRUE(HasLine("logger.destination: /var/ostrel/tool.log"));
    Result empty = Proxykeep({"-L"});
    EXPECT_EQ(empty.status, 158);
    EXPECT_EQ(empty.out, "Proxy Server: \nProxy Auth Required: false\nProxy Auth Type: anyauth\n");
    EXPECT_EQ(empty.err, "ERROR: No credential data available.\n\n");
    EXPECT_EQ(Proxykeep({"-C", "-u"}).status, 158);
  }));
}

TEST(ProxykeepSettings, MachineAccountDefaultsAndClearing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(true, "cloud.proxy.auth.type: ntlm\ncloud.proxy.server: p:1\n").run([] {
    Result machine = Proxykeep({"-S", "-m"});
    EXPECT_EQ(machine.status, 0) << machine.err;
    EXPECT_TRUE(HasLine("cloud.proxy.auth.type: negotiate")) << Read(kConf);
    Result list = Proxykeep({"-L"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out,
              "Proxy Server: p:1\nProxy Auth Required: false\nProxy Auth Type: negotiate\n"
              "Proxy Account: Machine Account\n");
    // An empty server value removes the setting; nothing else is touched.
    EXPECT_EQ(Proxykeep({"-S", "-s", ""}).status, 0);
    EXPECT_FALSE(Contains(Read(kConf), "cloud.proxy.server")) << Read(kConf);
    EXPECT_TRUE(HasLine("cloud.proxy.auth.type: negotiate"));
    // A password alone names the default user.
    Result only = Proxykeep({"-S", "-p", "pw"});
    EXPECT_EQ(only.status, 7);
    EXPECT_TRUE(Contains(only.err, "Must provide either of --username, --machine, --server or "
                                   "--authreq option.\n\n"));
    EXPECT_EQ(Proxykeep({"-S", "-p", "pw", "-s", "h:2"}).status, 0);
    EXPECT_EQ(Proxykeep({"-C", "-u"}).err, "Administrator");
    // User name forms that do not fit the type given.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-S", "-u", "DOM\\u", "-p", "x", "-t", "negotiate"},
          std::vector<std::string>{"-S", "-u", "u@dom", "-p", "x", "-t", "ntlm"}}) {
      Result r = Proxykeep(args);
      EXPECT_EQ(r.status, 6);
      EXPECT_TRUE(Contains(r.err, "ERROR: Other misc errors.\n\n")) << r.err;
    }
    EXPECT_EQ(Proxykeep({"-S", "-u", "DOM\\u", "-p", "x", "-t", "ntlm"}).status, 0);
    EXPECT_TRUE(HasLine("cloud.proxy.auth.type: ntlm"));
  }));
}

TEST(ProxykeepSettings, PromptWithoutTerminalStoresNothing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(true).run([] {
    std::string before = Read(kConf);
    // setsid: no controlling terminal, whatever the test run has.
    Result r = tooltest::Run({"/usr/bin/setsid", "-w", kProxykeep, "-S", "-u", "alice", "-s",
                              "h:1"});
    EXPECT_EQ(r.status, 6);
    EXPECT_TRUE(Contains(r.err, "Error: Cannot prompt for the password")) << r.err;
    EXPECT_NE(access(kCred, F_OK), 0);
    EXPECT_EQ(Read(kConf), before);
  }));
}

TEST(ProxykeepSettings, CredentialFileMustBeRootsAlone) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    void (*spoil)();
  } cases[] = {
      {"open to others", [] { chmod(kCred, 0606); }},
      {"another owner", [] { ASSERT_EQ(chown(kCred, kNobody, kNobody), 0); }},
      {"a link", [] {
         ASSERT_EQ(rename(kCred, "/var/ostrel/real.cred"), 0);
         ASSERT_EQ(symlink("/var/ostrel/real.cred", kCred), 0);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Namespace(true).run([&] {
      ASSERT_EQ(Proxykeep({"-S", "-u", "alice", "-p", "secret"}).status, 0);
      c.spoil();
      Result r = Proxykeep({"-L", "-V"});
      EXPECT_EQ(r.status, 158);
      EXPECT_TRUE(Contains(r.err, "A file security problem: /var/ostrel/httpproxy.cred")) << r.err;
      EXPECT_TRUE(Contains(r.err, "ERROR: No credential data available.\n\n"));
      EXPECT_FALSE(Contains(r.out, "alice"));
    })) << c.what;
  }
}

TEST(ProxykeepConnectionTest, ThroughTinyproxyWithBasicAuth) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(true, "cloud.curl.timeout: 10\n").run([] {
    cloudtest::TinyProxy proxy("alice", "secret");
    // An error status still means the platform was reached.
    proxytest::HttpServer server("404 Not Found");
    ASSERT_EQ(Proxykeep({"-S", "-u", "alice", "-p", "secret", "-s", proxy.address(), "-r", "true",
                         "-t", "basic"}).status, 0);
    Result ok = Proxykeep({"-T", "-c", server.url(), "-V"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(Contains(ok.err, "Connection Test to HLX " + server.url() + " via proxy '" +
                                     proxy.address() + "' with 'basic' authtype and "
                                     "username:'alice'.\n"))
        << ok.err;
    const std::string success = "Connection to HLX is successful.\n\n";
    ASSERT_GE(ok.err.size(), success.size());
    EXPECT_EQ(ok.err.substr(ok.err.size() - success.size()), success) << ok.err;
    EXPECT_TRUE(Contains(ok.err, "Proxy-Authorization: ******")) << ok.err;
    EXPECT_FALSE(Contains(ok.err, "YWxpY2U6c2VjcmV0")) << ok.err;  // alice:secret
    EXPECT_FALSE(Contains(ok.err, "secret")) << ok.err;
    EXPECT_GE(server.requests(), 1);
    EXPECT_TRUE(Contains(proxy.log(), "CONNECT"));

    // The wrong stored password: the proxy refuses the tunnel.
    ASSERT_EQ(Proxykeep({"-S", "-u", "alice", "-p", "wrong"}).status, 0);
    Result refused = Proxykeep({"-T", "-c", server.url()});
    EXPECT_EQ(refused.status, 162);
    EXPECT_TRUE(Contains(refused.err, "ERROR: Connection test failed.\n\n")) << refused.err;
    // The password given on the command line wins over the stored one.
    EXPECT_EQ(Proxykeep({"-T", "-c", server.url(), "-u", "alice", "-p", "secret"}).status, 0);
    // No proxy where the setting points.
    Result gone = Proxykeep({"-T", "-c", server.url(), "-s", "127.0.0.1:1"});
    EXPECT_EQ(gone.status, 162);
  }));
}

TEST(ProxykeepConnectionTest, WithoutAuthenticationAndWithoutServer) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(true, "cloud.curl.timeout: 10\n").run([] {
    Result noServer = Proxykeep({"-T", "-c", "http://127.0.0.1:1/"});
    EXPECT_EQ(noServer.status, 163);
    EXPECT_TRUE(Contains(noServer.err, "HTTP proxy server is required for testing HTTP proxy "
                                       "credential.\nERROR: No proxy server available.\n\n"))
        << noServer.err;
    Result noUrl = Proxykeep({"-T", "-s", "h:1"});
    EXPECT_EQ(noUrl.status, 7);
    EXPECT_TRUE(Contains(noUrl.err, "Must provide --hlx option.\n\n"));
    cloudtest::TinyProxy proxy;
    proxytest::HttpServer server;
    // Authentication not required: user options are checked but unused, no
    // credential is read.
    Result open = Proxykeep({"-T", "-c", server.url(), "-s", proxy.address(), "-u", "bob"});
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_TRUE(Contains(open.err, "via proxy '" + proxy.address() +
                                       "' without authentication.\n"))
        << open.err;
  }));
}

TEST(ProxykeepConnectionTest, MachineCredentialIsDescribed) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(true, "cloud.curl.timeout: 5\ncloud.proxy.auth.required: true\n"
                              "cloud.proxy.auth.type: negotiate\n").run([] {
    Result r = Proxykeep({"-T", "-c", "http://127.0.0.1:1/", "-m", "-s", "127.0.0.1:1"});
    EXPECT_TRUE(Contains(r.err, "FQDN hostname for proxy server is preferred when "
                                "authentication type is 'negotiate' or 'anyauth'.\n"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "' with 'negotiate' authtype and Machine Credential.\n"))
        << r.err;
    EXPECT_NE(r.status, 0);
  }));
}

TEST(ProxykeepSettings, TypesRefusedInFipsMode) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(true, "fips.mode.enable: true\ncloud.proxy.server: h:1\n"
                              "cloud.proxy.auth.type: Digest\n").run([] {
    for (const char* type : {"ntlm", "DIGEST"}) {
      Result set = Proxykeep({"-S", "-t", type});
      EXPECT_EQ(set.status, 7);
      EXPECT_TRUE(Contains(set.err, std::string("Auth Type '") + zolt::lower(type) +
                                        "' is not allowed when FIPS mode is enabled.\n\n"))
          << set.err;
    }
    EXPECT_EQ(Proxykeep({"-S", "-t", "negotiate"}).status, 0);
    ASSERT_EQ(Proxykeep({"-S", "-t", "digest", "-V"}).status, 7);
    // A configured type that FIPS mode refuses stops the test before any
    // connection.
    std::string conf = Read(kConf);
    conf.replace(conf.find("cloud.proxy.auth.type: negotiate"), 32, "cloud.proxy.auth.type: ntlm");
    tooltest::WriteText(kConf, conf);
    Result test = Proxykeep({"-T", "-c", "http://127.0.0.1:1/"});
    EXPECT_EQ(test.status, 164);
    EXPECT_TRUE(Contains(test.err, "Auth type 'ntlm' is configured, which is not allowed when "
                                   "FIPS mode is enabled.\n\nERROR: Proxy authtype configuration "
                                   "invalid.\n\n"))
        << test.err;
  }));
}

// A proxy that takes the connection and never answers, so the test's
// process can be looked at while it waits.
TEST(ProxykeepMasking, ProcessListShowsNoPassword) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(true, "cloud.curl.timeout: 20\ncloud.proxy.auth.required: true\n"
                              "cloud.proxy.auth.type: basic\n").run([] {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::string proxy = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    for (const char* form : {"-pS3cretX", "--password=S3cretX", "--pass"}) {
      std::vector<std::string> args = {kProxykeep, "-T", "-c", "http://127.0.0.1:1/", "-s", proxy,
                                       "-u", "alice", form};
      if (std::string(form) == "--pass") args.push_back("S3cretX");
      std::vector<char*> argv;
      for (std::string& s : args) argv.push_back(&s[0]);
      argv.push_back(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
      }
      // Once the connection to the proxy is made, the options were parsed.
      pollfd p{listener, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1) << form;
      int c = accept(listener, nullptr, nullptr);
      std::string cmdline = Read("/proc/" + std::to_string(pid) + "/cmdline");
      EXPECT_FALSE(Contains(cmdline, "S3cretX")) << form;
      EXPECT_TRUE(Contains(cmdline, "alice")) << form;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(c);
    }
    close(listener);
  }));
}

}  // namespace
