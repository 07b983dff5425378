// An audited session in the main job: on a host joined to the test domain
// controller (idlinkd running, the client library installed) the audit
// daemon auditsvcd finds the test collector through the directory, and alice
// logs in through the login-shell wrapper on a terminal. Shows the daemon's
// state and collector, alice's commands with what her terminal showed, and
// the records the collector received and acknowledged, the number on her
// screen masked in them. Everything runs in a private mount namespace.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemons/auditsvcd/dc/running_daemon.h"
#include "daemons/idlinkd/dc/daemon_run.h"
#include "dc/test_dc.h"
#include "demo/demo_start.h"
#include "harness/isolated.h"
#include "harness/pty_driver.h"
#include "shells/sesswrap/wrapper_session.h"

namespace {

using auditsvcddc::Await;
using pytest::Entry;
using pytest::Int;
using pytest::Str;

const char* const kNumber = "123-45-6789";
const char* const kMasked = "***********";

// `bytes` as one readable line: escapes for line ends and other controls.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The lines a terminal shows for `bytes`: a carriage return goes back to the
// line's start, "ESC [ K" clears the rest of the line, other escape sequences
// show nothing.
std::vector<std::string> ShownLines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    std::string& line = lines.back();
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      for (i += 2; i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~'); ++i) {
      }
      if (i < bytes.size() && bytes[i] == 'K') line.resize(std::min(col, line.size()));
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      if (col < line.size()) {
        line[col] = c;
      } else {
        line += c;
      }
      ++col;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

bool StartIdlinkd() {
  daemonrun::RunResult r = daemonrun::RunDaemon({});
  std::string dcName;
  if (r.rc != 0 || !daemonrun::WaitFor([&] {
        return daemonrun::ControlPing(2, &dcName) >= 0 && daemonrun::LegacyPing();
      })) {
    std::printf("idlinkd did not come up (%d): %s%s", r.rc, r.err.c_str(),
                daemonrun::ReadAll(daemonrun::kLog).c_str());
    return false;
  }
  std::printf("host joined: idlinkd (pid %ld) answers, DC \"%s\"\n",
              static_cast<long>(daemonrun::DaemonPid()), dcName.c_str());
  return true;
}

// One command alice types at the prompt, typed again up to `attempts` times
// until the terminal shows `shows`; the terminal's lines from the prompt on.
bool Type(harness::PtyDriver& w, const std::string& command, const std::string& shows, int attempts = 1) {
  const std::string& before = w.output();
  size_t from = before.empty() ? 0 : before.rfind('\n', before.size() - 1) + 1;
  bool seen = false;
  for (int i = 0; i < attempts && !seen; ++i) {
    w.type(command + "\r");
    seen = w.expect(shows, attempts > 1 ? 300 : 10000);
  }
  if (!seen || !w.expect("$ ")) {
    std::printf("the terminal did not show \"%s\":\n%s\n", shows.c_str(), Escaped(w.output()).c_str());
    return false;
  }
  std::printf("alice types: %s\n", command.c_str());
  std::vector<std::string> lines = ShownLines(w.output().substr(from));
  // The last line is the next prompt.
  for (size_t i = 0; i + 1 < lines.size(); ++i) std::printf("  terminal: %s\n", lines[i].c_str());
  return true;
}

// The session on alice's terminal; all it showed in `shown`.
bool RunSession(std::string& shown) {
  harness::PtyDriver w(sesswraptest::Wrapper(sesswraptest::kAlice));
  if (!w.expect("$ ")) {
    std::printf("the wrapper showed no prompt:\n%s\n", Escaped(w.output()).c_str());
    return false;
  }
  std::printf("alice logs in: sesswrap as \"-bash\" on a terminal of 80x24\n");
  if (!Type(w, "echo \"audited=$VN_AUDIT shell=$SHELL\"", "audited=1 shell=/bin/bash")) return false;
  // The window change comes as a signal, input as data: input typed at once
  // may reach the shell first, so it asks until the shell has the new size.
  w.resize(50, 132);
  std::printf("alice's window grows to 132x50\n");
  if (!Type(w, "stty size", "50 132", 20)) return false;
  if (!Type(w, "cat /var/pellum/ssn.txt", std::string("id ") + kNumber + " ok")) return false;
  w.type("exit 3\r");
  int rc = w.wait();
  std::printf("alice types: exit 3\n  the wrapper returned %d\n", rc);
  shown = w.output();
  return rc == 3;
}

// The first session whose start the collector took.
std::string SessionOf(const pytest::PyCollector& col) {
  for (const Entry& e : auditsvcddc::Records(col))
    if (Int(*e, "type") == ravlo::StartTermSession) return Str((*e)["fields"], "session");
  return "";
}

// What the collector received and acknowledged of `session`.
bool ShowRecords(const pytest::PyCollector& col, const std::string& session, const std::string& shown) {
  auditsvcddc::Received r = auditsvcddc::Receive(auditsvcddc::Records(col), session);
  if (!r.start || !r.end) return false;
  auto ack = [](const Entry& e) { return pytest::Flag(*e, "acked") ? ", acknowledged" : ""; };
  bool acked = pytest::Flag(*r.start, "acked") && pytest::Flag(*r.end, "acked");
  const rapidjson::Value& start = (*r.start)["fields"];
  std::string argv0 = start["argv"].IsArray() && start["argv"].Size() > 0 && start["argv"][0].IsString()
                          ? start["argv"][0].GetString()
                          : "";
  std::printf("collector: %s, session %s, user %s, argv[0] \"%s\"%s\n", Str(*r.start, "type_name").c_str(),
              session.c_str(), Str(start, "user").c_str(), argv0.c_str(), ack(r.start));
  std::string data;
  for (const auto& n : r.numbered) {
    const Entry& e = n.second;
    const rapidjson::Value& f = (*e)["fields"];
    acked = acked && pytest::Flag(*e, "acked");
    if (Int(*e, "type") == ravlo::WinSize) {
      std::printf("collector: #%ld %s %ldx%ld%s\n", n.first, Str(*e, "type_name").c_str(), Int(f, "width"),
                  Int(f, "height"), ack(e));
      continue;
    }
    std::string text = auditsvcddc::Unhex(Str(f["data"], "hex"));
    if (Int(f, "stream") == 0) data += text;
    std::printf("collector: #%ld %s %s \"%s\"%s\n", n.first, Str(*e, "type_name").c_str(),
                Int(f, "stream") == 0 ? "output" : "input", Escaped(text).c_str(), ack(e));
  }
  std::printf("collector: %s%s\n", Str(*r.end, "type_name").c_str(), ack(r.end));
  bool masked = data.find(kMasked) != std::string::npos && data.find(kNumber) == std::string::npos &&
                shown.find(kNumber) != std::string::npos;
  std::printf("  %zu numbered records, none missing: %s; each record acknowledged: %s\n", r.numbered.size(),
              r.gapless ? "yes" : "no", acked ? "yes" : "no");
  std::printf("  the terminal's %s reached the collector only as %s: %s\n", kNumber, kMasked,
              masked ? "yes" : "no");
  return r.gapless && acked && masked && Str(start, "user") == "alice";
}

bool Show(const harness::TestDc& dc) {
  harness::NetLock ports(harness::kCollectorPorts);
  if (!ports.held() || !auditsvcddc::JoinHost(dc) || !StartIdlinkd() || !sesswraptest::UsePasswd())
    return false;
  std::ofstream("/var/pellum/ssn.txt") << "id " << kNumber << " ok\n";
  std::unique_ptr<pytest::PyCollector> col = auditsvcddc::Collector(dc, 1, "/var/pellum/collector");
  auditsvcddc::Auditsvcd daemon;
  auditsvcddc::Status st;
  if (!auditsvcddc::WaitForState(ravlo::AgentState::RUNNING, &st)) {
    std::printf("auditsvcd is not running (state %d, %s); its log:\n%s", st.state, st.detail.c_str(),
                daemonrun::ReadAll(auditsvcddc::kLog).c_str());
    return false;
  }
  std::printf("auditsvcd (pid %ld): %s; installation %s, audit store %s\n", static_cast<long>(daemon.pid()),
              ravlo::AgentState::EnumToString(st.state).c_str(), st.installation.c_str(), st.store.c_str());
  std::printf("  collector found through the directory: %s\n", st.collector.c_str());

  std::string shown;
  if (!RunSession(shown)) return false;
  std::string session;
  if (!Await([&] {
        session = SessionOf(*col);
        return !session.empty() && auditsvcddc::EndAcked(*col, session);
      })) {
    std::printf("the collector did not acknowledge the session's end\n");
    return false;
  }
  bool ok = ShowRecords(*col, session, shown);
  int rc = daemon.stop();
  std::printf("auditsvcd stopped (SIGTERM): exit %d\n", rc);
  return ok && rc == 0;
}

}  // namespace

int main() {
  harness::TestDc dc;
  if (!demo::Start("auditdemo", dc)) return 1;
  harness::Isolated host;
  daemonrun::DaemonNamespace(host, dc, "");
  // The wrapper masks numbers of this shape in what it records.
  auditsvcddc::JoinedHostFiles(host, dc, sesswraptest::Conf("swrap.obfuscate.pattern: nnn-nn-nnnn\n"));
  host.tmpfs("/usr/bin/qvmx");
  host.file("/etc/pellum/passwd.fixture", sesswraptest::kPasswd);
  bool ok = host.run([&dc] {
    bool shown = Show(dc);
    daemonrun::KillDaemon();
    if (!shown) _exit(1);
  });
  return ok ? 0 : 1;
}
