// spoolview run as a program in a private mount namespace: its command line,
// the daemon's spool list and resume answers (the audit daemon's stand-in),
// and reports of spools written by the spool store with the audit daemon's
// record encoder, whole or damaged.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/auditsvcd/record_encoder.h"
#include "harness/isolated.h"
#include "mirx/conf_string.h"
#include "ravlo/dbq_block.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/qvm_message.h"
#include "ravlo/session_queue.h"
#include "ravlo/status.h"
#include "tools/audit/tool_run.h"

namespace {

using tooltest::Result;
using tooltest::Run;
using tooltest::Stub;

const std::string kSpoolview = SPOOLVIEW;
const std::string kDir = "/var/pellum/spools";
const char kSession[] = "11223344-5566-7788-99aa-bbccddeeff00";
constexpr int kNobody = 65534;
constexpr time_t kWhen = 1700000000;

harness::Isolated Namespace(bool verbose = true) {
  return tooltest::ToolNamespace(verbose ? "spoolview.enable.verbose: true\n" : "");
}

Result Spoolview(const std::vector<std::string>& args, int uid = -1) {
  return tooltest::RunTool(kSpoolview, args, uid);
}

zolt::ByteArray Bytes(const std::string& s) {
  zolt::ByteArray b(new unsigned char[s.size() + 1]);
  memcpy(b.get(), s.data(), s.size());
  return b;
}

zolt::Guid SessionGuid() {
  zolt::Guid g;
  g.fromSwappedString(std::string(kSession).erase(8, 1).erase(12, 1).erase(16, 1).erase(20, 1));
  return g;
}

timeval At(time_t t) { return timeval{t, 0}; }

// The records of one session as the audit daemon encodes them.
std::vector<std::string> SessionRecords() {
  QVMRecordEncoder enc;
  ravlo::SessionStartRecord start;
  start.session = SessionGuid();
  start.start = At(kWhen);
  start.user = "alice";
  start.fullName = "Alice A";
  start.directoryName = "EXAMPLE\\alice";
  start.sid = "S-1-5-21-1-2-3-1104";
  start.terminal = "/dev/pts/3";
  start.remoteAddress = "10.0.0.5";
  start.host = "host1";
  start.args = {"-bash", "-l"};
  start.actualUser = "bob";
  start.videoCapture = ravlo::VIDEO_ENABLED;
  ravlo::TermDataRecord data;
  data.session = start.session;
  data.time = At(kWhen + 1);
  data.stream = 1;
  data.data = std::string("A\t\x1b\x7f", 4);
  ravlo::WinSizeRecord size;
  size.session = start.session;
  size.time = At(kWhen + 2);
  size.width = 80;
  size.height = 24;
  ravlo::SessionEndRecord end;
  end.session = start.session;
  end.end = At(kWhen + 3);
  return {enc.encode(start), enc.encode(data, 7), enc.encode(size, 8), enc.encode(end)};
}

std::string TrailRecord(bool withPid64) {
  QVMRecordEncoder enc;
  ravlo::AuditTrailEvent e;
  e.product = "Pellum";
  e.category = "Audit";
  e.eventId = 1305;
  e.time = At(kWhen);
  e.machine = "host1";
  e.user = "alice";
  e.sid = "S-1-5-21-1-2-3-1104";
  e.session = SessionGuid();
  e.params = "x=1";
  e.pid = 4242;
  std::string bytes = enc.encode(e);
  // An older event ends before the 64-bit pid.
  return withPid64 ? bytes : bytes.substr(0, bytes.size() - 8);
}

void Fill(const std::string& path, const std::vector<std::string>& records) {
  zolt::DBQComposite q(path, zolt::DBQCreate, 512, 0600, 0);
  for (const std::string& r : records) q.enqueue(Bytes(r), static_cast<unsigned>(r.size()));
}

// The spool directory `dir` as the audit daemon leaves it: a common spool,
// one session spool and the audit-trail spool, each with its status file.
void WriteSpools(const std::string& dir, const std::vector<std::string>& common) {
  mkdir(dir.c_str(), 0700);
  Fill(dir + "/spool-dbqc", common);
  zolt::Status(zolt::Path(dir + "/spool-dbqc.status")).setStatus(0, "", zolt::Status::Paused);
  Fill(dir + "/spool-atdbqc", {TrailRecord(true), TrailRecord(false)});
  zolt::Status(zolt::Path(dir + "/spool-atdbqc.status")).setStatus(0, "disk full", 0);
  ravlo::SessionQueueCollection sessions(zolt::Path(dir + "/spool-sessions"), 10 << 20, zolt::DBQReadWrite);
  sessions.add(SessionGuid(), 10 << 20);
  auto q = sessions.getDBQ(SessionGuid(), 512);
  for (const std::string& r : SessionRecords()) q->enqueue(Bytes(r), static_cast<unsigned>(r.size()));
}

std::string Time(time_t t) { return ZOLTGetSafeCharTime(t); }

TEST(SpoolviewCommandLine, Refusals) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(false).run([] {
    const std::string usage = "usage: \n  spoolview [ [-d SPOOL_DIRECTORY ] | [-s SESSION_FILE] | "
                              "[-a AUDIT_TRAIL_FILE] ] [-c] [-V]\n";
    const std::string onlyOne = "Only one of the -d, -s, -a, or -r options may be specified.\n";
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      std::string out;  // standard output begins with this
      std::string err;  // standard error is this ("*": anything)
    };
    const Case cases[] = {
        {{"-V"}, -1, 0, "Pellum 3.7.0-172\n", ""},
        {{"-h"}, -1, 1, usage, ""},
        {{"-d", "A", "-s", "B"}, -1, 1, onlyOne + usage, ""},
        {{"-a", "A", "-d", "B"}, -1, 1, onlyOne + usage, ""},
        // An empty argument counts as not given; the same option twice: the last.
        {{"-d", "", "-s", "/var/pellum/missing"}, -1, 5, "The following file does not exist:/var/pellum/missing.\n", ""},
        {{"-d", "/no/a", "-d", "/no/b"}, -1, 5, "No such directory /no/b\n", ""},
        {{"-r", "x", "-c"}, -1, 1, usage, ""},
        {{"-r", "x", "-d", "D"}, -1, 1, usage, ""},
        {{"-v"}, -1, 1, usage, "*"},
        {{"-s", "/var/pellum"}, -1, 5, "/var/pellum is a directory, not a spool file.\n", ""},
        {{"-d", "/etc/pellum/pellum.conf"}, -1, 5, "/etc/pellum/pellum.conf is not a directory.\n", ""},
        {{"-V"}, kNobody, 7, "", "spoolview must be run as root.\n\n"},
    };
    for (const Case& c : cases) {
      Result r = Spoolview(c.args, c.uid);
      std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
      if (c.err != "*") {
        EXPECT_EQ(r.err, c.err) << what;
      }
    }
    // No verbose line in the usage while the setting is off.
    EXPECT_EQ(Spoolview({"-h"}).out.find("--verbose"), std::string::npos);
  }));
}

TEST(SpoolviewDaemon, ListAndRefusedOptions) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Stub stub("{\"151\": [[\"string\", \"Common Spool\"], [\"bool\", true], [\"bool\", false], [\"string\", \"\"],"
              " [\"string\", \"Audit Trail Spool\"], [\"bool\", false], [\"bool\", true], [\"string\", \"paused\"],"
              " [\"string\", \"" + std::string(kSession) + "\"], [\"bool\", true], [\"bool\", false],"
              " [\"string\", \"\"]]}");
    Result r = Spoolview({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Common Spool:\n"
              "   Paused:              no\n"
              "   Status:              ok\n"
              "Audit Trail Spool:\n"
              "   Paused:              yes\n"
              "   Status:              paused\n" +
                  std::string(kSession) + ":\n"
              "   Partially despooled: yes\n"
              "   Paused:              no\n"
              "   Status:              ok\n");
    Result check = Spoolview({"-c"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "The 'check spool' option is not supported while auditsvcd is running.\n");
    Result verbose = Spoolview({"--verbose"});
    EXPECT_EQ(verbose.status, 1);
    EXPECT_EQ(verbose.out, "The 'verbose' option is not supported while auditsvcd is running.\n");
  }));
}

TEST(SpoolviewDaemon, ResumeAnswers) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Result down = Spoolview({"-r", "all"});
    EXPECT_EQ(down.status, 2);
    EXPECT_EQ(down.err, "The auditing service daemon is not running or is not reachable.\n");

    Stub stub("{}");
    struct Case {
      int answer;
      int status;
      std::string err;
    };
    const Case cases[] = {
        {0, 0, ""},
        {500, 3, "You must have root-level access to resume spools.\n"},
        {501, 4, "The following error has occurred: specified session ID 'xyz' is invalid.\n"},
        {502, 5, "The following error has occurred: There is no spool 'xyz'.\n"},
        {9, 7, ""},
    };
    for (const Case& c : cases) {
      stub.answer("{\"180\": [[\"int32\", " + std::to_string(c.answer) + "]]}");
      Result r = Spoolview({"--resume", "xyz"});
      EXPECT_EQ(r.status, c.status) << c.answer;
      EXPECT_EQ(r.err, c.err) << c.answer;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(stub.record().find("\"value\": \"xyz\""), std::string::npos);
  }));
}

TEST(SpoolviewDirectory, CheckAndDecodeDaemonWrittenSpools) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    std::vector<std::string> records = SessionRecords();
    WriteSpools(kDir, {records[1]});
    Result r = Spoolview({"-d", kDir, "-c", "-v"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string& out = r.out;
    auto has = [&out](const std::string& text) {
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n---\n" << out;
    };
    has("Common Spool statistics:\n   Paused:       yes.\n   Status:       ok.\n   Queue file: 0.\n"
        "      Message count: 1.\n");
    has("      Queue integrity:\n");
    has("         Verified queue integrity.\n");
    // The common spool's record at depth 1: six and nine blanks.
    has("      TermData\n"
        "         SequenceNumber: 7.\n"
        "         AckRequired:    0.\n"
        "         SessionGUID:    " + std::string(kSession) + ".\n"
        "         TimeStamp:      " + Time(kWhen + 1) + ".\n"
        "         StreamId:       1.\n"
        "         TermData:       'A\\t\\e\\x7f'.\n");
    has("Session Spool statistics " + std::string(kSession) + ":\n"
        "   Partially despooled: no.\n   Paused:              no.\n   Status:              ok.\n");
    has("      StartTermSession:\n"
        "         SequenceNumber: 0.\n"
        "         AckRequired:    0.\n"
        "         SessionGuid:    " + std::string(kSession) + ".\n"
        "         TimeStamp:      " + Time(kWhen) + ".\n"
        "         UserName:       alice.\n"
        "         Gecos:          Alice A.\n"
        "         AdName:         EXAMPLE\\alice.\n"
        "         AdSID:          S-1-5-21-1-2-3-1104.\n"
        "         TtyName:        /dev/pts/3.\n"
        "         RemoteIp:       10.0.0.5.\n"
        "         Hostname:       host1.\n"
        "         Argc:           2.\n"
        "         Arg:            -bash.\n"
        "         Arg:            -l.\n"
        "         Cloud/Actual User:      bob\n"
        "         videoCapture:   enabled\n");
    has("      WinSize\n"
        "         SequenceNumber: 8.\n");
    has("         Width:          80.\n         Height:         24.\n"
        "         PixelWidth:     0.\n         PixelHeight:    0.\n");
    has("      EndTermSession\n");
    has("Audit Trail Spool statistics:\n   Paused:       no.\n   Status:       disk full.\n");
    const std::string event =
        "      Audit Trail Event\n"
        "         Type:         2.\n"
        "         ProductName:  Pellum.\n"
        "         CategoryName: Audit.\n"
        "         EventId:      1305.\n"
        "         EventTime:    " + Time(kWhen) + ". \n"
        "         Machine:      host1.\n"
        "         UserName:     alice.\n"
        "         UserSid:      S-1-5-21-1-2-3-1104.\n"
        "         SessionGUID:  " + std::string(kSession) + ".\n"
        "         Pid32:        4242.\n";
    has(event + "         Pid64:        4242.\n         Parameters:   x=1.\n" + event +
        "         Parameters:   x=1.\n");

    // One audit-trail queue file.
    Result trail = Spoolview({"-a", kDir + "/spool-atdbqc/0", "-v"});
    EXPECT_EQ(trail.status, 0);
    EXPECT_EQ(trail.out.find("Message count: 2.\nSize:          "), 0u) << trail.out;
    EXPECT_NE(trail.out.find("\nAudit Trail Event\n   Type:         2.\n"), std::string::npos) << trail.out;

    // Without -v no records; the default directory when the daemon is down.
    Result quiet = Spoolview({"-d", kDir});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.find("TermData"), std::string::npos);
    EXPECT_EQ(quiet.out.find("Queue integrity"), std::string::npos);
    Result fallback = Spoolview({"-c"});
    EXPECT_EQ(fallback.status, 5);
    EXPECT_EQ(fallback.out.find("Common Spool statistics:\n"
                                "   Missing spool status file /var/pellum/spool-dbqc.status.\n"), 0u)
        << fallback.out;
  }));
}

// The common spool's queue file "0".
std::string QueueFile() { return kDir + "/spool-dbqc/0"; }

uint32_t ReadU32(int fd, off_t at) {
  uint32_t v = 0;
  EXPECT_EQ(pread(fd, &v, 4, at), 4);
  return ntohl(v);
}

void WriteU32(int fd, off_t at, uint32_t v) {
  v = htonl(v);
  EXPECT_EQ(pwrite(fd, &v, 4, at), 4);
}

TEST(SpoolviewDirectory, BadRecordsAndBrokenQueues) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    // A record of type 12 prints only its type; bytes that are no message end the run.
    ravlo::QVMRequestMessage twelve(static_cast<ravlo::RequestType>(12), 5);
    twelve.writeInt32(1);
    WriteSpools(kDir, {twelve.serialize()});
    Result r = Spoolview({"-s", QueueFile(), "-v"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" bytes.\nunknown message type: 12.\n"), std::string::npos) << r.out;

    system(("rm -rf " + kDir).c_str());
    WriteSpools(kDir, {std::string("\x00\x04\x00", 3)});
    Result bad = Spoolview({"-d", kDir, "-v"});
    EXPECT_EQ(bad.status, 7);
    EXPECT_NE(bad.out.find("      Message count: 1.\n"), std::string::npos);
    EXPECT_NE(bad.out.find("The following error has occurred: "), std::string::npos) << bad.out;

    // A record over three blocks whose chain is cut short or turned back
    // on itself: the check fails (6) and the walk raises (7), never hangs.
    struct Damage {
      const char* name;
      bool cyclic;
    };
    for (Damage d : {Damage{"truncated", false}, Damage{"cyclic", true}}) {
      system(("rm -rf " + kDir).c_str());
      WriteSpools(kDir, {std::string(1000, 'x')});
      int fd = open(QueueFile().c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      uint32_t head = ReadU32(fd, zolt::blk::kHead);
      uint32_t second = ReadU32(fd, static_cast<off_t>(head) * 512 + zolt::blk::kNext);
      WriteU32(fd, static_cast<off_t>(second) * 512 + zolt::blk::kNext, d.cyclic ? head : 0);
      close(fd);
      Result check = Spoolview({"-d", kDir, "-c"});
      EXPECT_EQ(check.status, 6) << d.name << check.out;
      EXPECT_NE(check.out.find("         Check queue failed with "), std::string::npos) << d.name << check.out;
      Result walk = Spoolview({"-s", QueueFile(), "-v"});
      EXPECT_EQ(walk.status, 7) << d.name << walk.out;
      EXPECT_NE(walk.out.find("The following error has occurred: "), std::string::npos) << d.name;
    }
  }));
}

}  // namespace
