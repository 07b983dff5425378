#include "spoolview.h"

#include <getopt.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <string>

#include "audit_tool_paths.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/dbq_single.h"
#include "ravlo/host_paths.h"
#include "ravlo/mirx2_client_session.h"
#include "ravlo/session_queue.h"
#include "ravlo/status.h"
#include "record_printers.h"
#include "zolt/path.h"
#include "zolt/properties.h"

using spoolview::MakeIndent;
using spoolview::RecordPrinter;

namespace {

constexpr int kBlockSize = 512;
constexpr int kPermissions = 0600;
const char kIndentUnit[] = "   ";
const char kVerboseKey[] = "spoolview.enable.verbose";

enum Status {
  OK = 0,
  USAGE = 1,
  NO_DAEMON = 2,
  NOT_ROOT_FOR_DAEMON = 3,
  BAD_SPOOL_ID = 4,
  MISSING = 5,
  CHECK_FAILED = 6,
  FAILED = 7,
};

struct Options {
  bool verboseEnabled = false;
  bool verbose = false;
  bool check = false;
  std::string directory, sessionFile, trailFile, spoolName;
  bool resume = false;
};
Options gOptions;
zolt::Properties* gSettings = nullptr;

[[noreturn]] void PrintUsageAndExit() {
  std::cout << "usage: \n"
            << (gOptions.verboseEnabled
                    ? "  spoolview [ [-d SPOOL_DIRECTORY ] | [-s SESSION_FILE] | [-a AUDIT_TRAIL_FILE] ] [-c] [-v] [-V]\n"
                    : "  spoolview [ [-d SPOOL_DIRECTORY ] | [-s SESSION_FILE] | [-a AUDIT_TRAIL_FILE] ] [-c] [-V]\n")
            << "    Lists out the contents of spools. \n"
               "    --directory, -d          Specifies location of spool directory.\n"
               "    --session-file, -s       Lists a single session DBQ file.\n"
               "    --audit-trail-file, -a   Lists a single audit trail DBQ file.\n"
               "    --check, -c              Check spool for internal consistency.\n"
            << (gOptions.verboseEnabled ? "    --verbose, -v            Verbose dump of spool records.\n" : "")
            << "    --version, -V            Output Varmont version information.\n"
               "    If none of -d, -s or -a is specified, a summary of all spools are listed\n"
               "\n"
               "  spoolview -r SPOOL_ID\n"
               "    --resume, -r             Resumes a paused spool.\n"
               "    SPOOL_ID is the session GUID of an audit session, or the keyword\n"
               "    'all' for all spools, 'common' for the common spool, or 'at' for\n"
               "    the audit trail spool."
            << std::endl;
  exit(USAGE);
}

std::string YesNo(bool v, const char* end) { return std::string(v ? "yes" : "no") + end; }

// Keeps a non-zero step status: the last one wins.
void Keep(int& status, int step) {
  if (step != 0) status = step;
}

int DumpSingleQueue(int depth, const std::shared_ptr<zolt::DBQSingle>& queue, RecordPrinter printer) {
  const std::string i = MakeIndent(depth);
  int status = OK;
  std::cout << i << "Message count: " << queue->count() << ".\n"
            << i << "Size:          " << queue->getDataSize() << " bytes.\n"
            << i << "Size on disk:  " << queue->getQueueSizeOnDisk() << " bytes." << std::endl;
  if (gOptions.check) {
    std::cout << i << "Queue integrity:" << std::endl;
    zolt::DBQ::QueueStat n = queue->checkQueue(true, i + kIndentUnit, std::cout);
    if (n != 0) {
      std::cout << i << kIndentUnit << "Check queue failed with " << n << "." << std::endl;
      status = CHECK_FAILED;
    } else {
      std::cout << i << kIndentUnit << "Verified queue integrity." << std::endl;
    }
  }
  if (gOptions.verbose) printer(depth, queue);
  return status;
}

int DumpCompositeQueue(const std::shared_ptr<zolt::DBQComposite>& queue, const std::string& path,
                       int depth, RecordPrinter printer) {
  int status = OK;
  for (int64_t id = queue->dequeueID(); id <= queue->enqueueID(); ++id) {
    std::string name = std::to_string(id);
    std::cout << MakeIndent(depth) << "Queue file: " << name << "." << std::endl;
    std::string file = (zolt::Path(path) / name).string('/', true);
    auto single = std::make_shared<zolt::DBQSingle>(file, zolt::DBQReadOnly, kBlockSize, kPermissions, 0);
    if (!single->isOpen()) {
      std::cout << MakeIndent(depth) << kIndentUnit
                << "The auditing service is unable to open the queue file " << file << "." << std::endl;
      continue;
    }
    Keep(status, DumpSingleQueue(depth + 1, single, printer));
  }
  return status;
}

// The status file lines of a spool; MISSING when the file is not there.
int PrintStatusFile(const std::string& spool) {
  std::string path = spool + ".status";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::cout << kIndentUnit << "Missing spool status file " << path << "." << std::endl;
    return MISSING;
  }
  zolt::Status status(zolt::Path(path), true);
  std::string text = status.getStatusString();
  std::cout << kIndentUnit << "Paused:       " << YesNo(status.isFlagSet(zolt::Status::Paused), ".") << "\n"
            << kIndentUnit << "Status:       " << (text.empty() ? "ok" : text) << "." << std::endl;
  return OK;
}

// A composite spool opened read-only and walked; MISSING when it cannot be
// opened (after `failure` and the path).
int DumpSpool(const std::string& path, RecordPrinter printer, const char* failure) {
  auto queue = std::make_shared<zolt::DBQComposite>(kBlockSize);
  if (!queue->open(path, zolt::DBQReadOnly, kPermissions, true, "")) {
    std::cout << kIndentUnit << failure << path << "." << std::endl;
    return MISSING;
  }
  return DumpCompositeQueue(queue, path, 1, printer);
}

std::string SpoolPath(const zolt::Path& dir, const char* key, const char* def) {
  return (dir / gSettings->getProperty(key, def)).string('/', true);
}

int ShowSpoolDirectory(const zolt::Path& dir) {
  std::string text = dir.string('/', true);
  struct stat st;
  if (stat(text.c_str(), &st) != 0) {
    std::cout << "No such directory " << text << std::endl;
    return MISSING;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::cout << text << " is not a directory." << std::endl;
    return MISSING;
  }
  std::string common = SpoolPath(dir, audittool::SPOOL_KEY, audittool::SPOOL_DEFAULT);
  std::string trail = SpoolPath(dir, audittool::AT_SPOOL_KEY, audittool::AT_SPOOL_DEFAULT);
  std::string sessions = SpoolPath(dir, audittool::SESSIONS_SPOOL_KEY, audittool::SESSIONS_SPOOL_DEFAULT);
  int status = OK;

  std::cout << "Common Spool statistics:" << std::endl;
  Keep(status, PrintStatusFile(common));
  Keep(status, DumpSpool(common, spoolview::PrintSessionRecord, "Unable to open "));

  if (stat(sessions.c_str(), &st) != 0) {
    std::cout << "The session spool directory " << sessions << "is missing." << std::endl;
    status = MISSING;
  } else {
    ravlo::SessionQueueCollection collection(zolt::Path(sessions), 0, zolt::DBQReadOnly);
    for (auto it = collection.begin(); it != collection.end(); ++it) {
      std::shared_ptr<ravlo::SessionQueue> session = *it;
      std::string statusText = session->getStatus();
      std::cout << "Session Spool statistics " << session->getSessionGuid().toSwappedMSString() << ":\n"
                << kIndentUnit << "Partially despooled: " << YesNo(session->isInProgress(), ".") << "\n"
                << kIndentUnit << "Paused:              " << YesNo(session->isPaused(), ".") << "\n"
                << kIndentUnit << "Status:              " << (statusText.empty() ? "ok" : statusText) << "."
                << std::endl;
      auto queue = std::dynamic_pointer_cast<zolt::DBQComposite>(
          session->getDBQ(0, zolt::DBQReadOnly, kBlockSize));
      if (queue) {
        Keep(status, DumpCompositeQueue(queue, session->getDbqDirectoryPath().string('/', true), 1,
                                        spoolview::PrintSessionRecord));
      }
    }
  }

  std::cout << "Audit Trail Spool statistics:" << std::endl;
  Keep(status, PrintStatusFile(trail));
  Keep(status, DumpSpool(trail, spoolview::PrintTrailRecord, "The auditing service is unable to open "));
  return status;
}

void ShowDaemonSpoolInfo(MIRX2ClientSession& session) {
  auto spools = session.getSpoolInfo();
  for (const auto& spool : *spools) {
    std::string name = spool->getSpoolName();
    std::cout << name << ":\n";
    if (name != "Common Spool" && name != "Audit Trail Spool") {
      std::cout << kIndentUnit << "Partially despooled: " << YesNo(spool->isInProgress(), "") << "\n";
    }
    std::string text = spool->getStatusString();
    std::cout << kIndentUnit << "Paused:              " << YesNo(spool->isPaused(), "") << "\n"
              << kIndentUnit << "Status:              " << (text.empty() ? "ok" : text) << std::endl;
  }
}

int ShowSpools(const std::string& directory) {
  if (!directory.empty()) return ShowSpoolDirectory(zolt::Path(directory));
  MIRX2ClientSession session;
  if (!session.connect(0, MIRX2_SIGN_DISABLED)) return ShowSpoolDirectory(zolt::Path(ravlo::DATA_DIR));
  if (gOptions.check) {
    std::cout << "The 'check spool' option is not supported while auditsvcd is running." << std::endl;
    return USAGE;
  }
  if (gOptions.verbose) {
    std::cout << "The 'verbose' option is not supported while auditsvcd is running." << std::endl;
    return USAGE;
  }
  ShowDaemonSpoolInfo(session);
  return OK;
}

int DumpSpoolFile(const std::string& file, RecordPrinter printer) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    std::cout << "The following file does not exist:" << file << "." << std::endl;
    return MISSING;
  }
  if (S_ISDIR(st.st_mode)) {
    std::cout << file << " is a directory, not a spool file." << std::endl;
    return MISSING;
  }
  auto queue = std::make_shared<zolt::DBQSingle>(file, zolt::DBQReadOnly, kBlockSize, kPermissions, 0);
  if (!queue->isOpen()) {
    std::cout << "The auditing service is unable to open " << file << "." << std::endl;
    return MISSING;
  }
  return DumpSingleQueue(0, queue, printer);
}

[[noreturn]] void ResumeSpoolAndExit(const std::string& name) {
  int answer = 0;
  try {
    MIRX2ClientSession session;
    if (!session.connect(0, MIRX2_SIGN_DISABLED)) {
      std::cerr << "The auditing service daemon is not running or is not reachable." << std::endl;
      exit(NO_DAEMON);
    }
    answer = session.resumeSpool(name);
    session.disconnect();
  } catch (const std::exception& e) {
    std::cerr << "The following error has occurred: unable to resume the spool: " << e.what() << "."
              << std::endl;
    exit(FAILED);
  }
  switch (answer) {
    case 0: exit(OK);
    case 500:
      std::cerr << "You must have root-level access to resume spools." << std::endl;
      exit(NOT_ROOT_FOR_DAEMON);
    case 501:
      std::cerr << "The following error has occurred: specified session ID '" << name << "' is invalid."
                << std::endl;
      exit(BAD_SPOOL_ID);
    case 502:
      std::cerr << "The following error has occurred: There is no spool '" << name << "'." << std::endl;
      exit(MISSING);
    default: exit(FAILED);
  }
}

// -d, -s and -a exclude one another.
void SetExclusive(std::string& target, const char* value) {
  const std::string* others[] = {&gOptions.directory, &gOptions.sessionFile, &gOptions.trailFile};
  for (const std::string* o : others) {
    if (o != &target && !o->empty() && *value != '\0') {
      std::cout << "Only one of the -d, -s, -a, or -r options may be specified." << std::endl;
      PrintUsageAndExit();
    }
  }
  target = value;
}

}  // namespace

int main2(int argc, char** argv) {
  gSettings = &zolt::Props(false, false);
  gOptions.verboseEnabled = gSettings->getBool(kVerboseKey, false);
  std::string shortOptions = "hd:s:a:r:cV";
  struct option longOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"directory", required_argument, nullptr, 'd'},
      {"session-file", required_argument, nullptr, 's'},
      {"audit-trail-file", required_argument, nullptr, 'a'},
      {"resume", required_argument, nullptr, 'r'},
      {"check", no_argument, nullptr, 'c'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
      {nullptr, 0, nullptr, 0},
  };
  if (gOptions.verboseEnabled) {
    shortOptions += "v";
    longOptions[7] = {"verbose", no_argument, nullptr, 'v'};
  }
  int c;
  while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions, nullptr)) != -1) {
    switch (c) {
      case 'd': SetExclusive(gOptions.directory, optarg); break;
      case 's': SetExclusive(gOptions.sessionFile, optarg); break;
      case 'a': SetExclusive(gOptions.trailFile, optarg); break;
      case 'r':
        gOptions.resume = true;
        gOptions.spoolName = optarg;
        break;
      case 'c': gOptions.check = true; break;
      case 'v': gOptions.verbose = true; break;
      case 'V':
        std::cout << audittool::PRODUCT_VERSION << std::endl;
        exit(OK);
      default: PrintUsageAndExit();
    }
  }
  int status = OK;
  try {
    if (gOptions.resume) {
      if (!gOptions.directory.empty() || !gOptions.sessionFile.empty() || !gOptions.trailFile.empty() ||
          gOptions.check || gOptions.verbose) {
        PrintUsageAndExit();
      }
      ResumeSpoolAndExit(gOptions.spoolName);
    } else if (!gOptions.sessionFile.empty()) {
      status = DumpSpoolFile(gOptions.sessionFile, spoolview::PrintSessionRecord);
    } else if (!gOptions.trailFile.empty()) {
      status = DumpSpoolFile(gOptions.trailFile, spoolview::PrintTrailRecord);
    } else {
      status = ShowSpools(gOptions.directory);
    }
  } catch (const std::exception& e) {
    std::cout << "The following error has occurred: " << e.what() << "." << std::endl;
    status = FAILED;
  }
  return status;
}
