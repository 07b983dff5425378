// recordsubmit: records one audit-trail event of a known type with a line of
// content; root only. Under rolerun the event names the invoking user.
#include <getopt.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "platform/libmirx/daemon_module.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"

using torvic::Logger;

namespace recordsubmit {
namespace {

const char kLogger[] = "cli.recordsubmit";
const char kProduct[] = "Quorvane Kelvaron";
constexpr size_t kMaxContent = 444;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

struct _catNameEventIdPair {
  _catNameEventIdPair() = default;
  _catNameEventIdPair(const char* name, int id) : category(name), eventId(id) {}
  const char* category = nullptr;
  int eventId = 0;
};

// The event types, by exact name.
const std::map<std::string, _catNameEventIdPair> kTypes = {
    {"tkt_id", _catNameEventIdPair("rolerun", 2)},
};

void Say(std::ostream& out, const std::string& line) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line.c_str());
  out << line << std::endl;
}

void usage() {
  Say(std::cout, "usage : recordsubmit [-h] [-v] [-t |--type <type_name> ] [-i | --info <content> ]");
  Say(std::cout, "options:");
  Say(std::cout, "   -h, --help             print this help page");
  Say(std::cout, "   -i, --info <content>   the content to be sent. The length should be less than " +
                     std::to_string(kMaxContent));
  Say(std::cout, "   -v, --version          print version information");
  Say(std::cout, "   -t, --type <type_name> specifies the type name of the event.");
}

int main2(int argc, char** argv) {
  if (geteuid() != 0) {
    Say(std::cerr, std::string("Error: ") + getProgramName() + " may only be run by root.");
    return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
  }
  std::string content, type;
  static const struct option kLong[] = {
      {"help", no_argument, nullptr, 'h'},       {"info", required_argument, nullptr, 'i'},
      {"type", required_argument, nullptr, 't'}, {"version", no_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "hvi:t:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'i': content = optarg; break;
      case 't': type = optarg; break;
      case 'h':
        usage();
        return 0;
      case 'v':
        Say(std::cout, "Ostrel 5.7.0-209");
        return 0;
      default: {
        const char* arg = optind < argc ? argv[optind] : argv[optind - 1];
        Say(std::cerr, std::string("Invalid option ") + arg + " ");
        usage();
        return ERR_COMMON::USAGE_ERROR;
      }
    }
  }
  bool usageError = optind < argc;
  if (content.empty()) {
    Say(std::cerr, "Error: The content cannot be empty");
    usageError = true;
  }
  if (type.empty()) {
    Say(std::cerr, "Error: The type name cannot be empty");
    usageError = true;
  }
  if (usageError) {
    usage();
    return ERR_COMMON::USAGE_ERROR;
  }
  auto row = kTypes.find(type);
  if (row == kTypes.end()) {
    Say(std::cerr, "Error: Unknown type name [" + type + "]");
    return ERR_RECORDSUBMIT::UNKNOWN_TYPE_NAME;
  }
  if (content.size() > kMaxContent) {
    Say(std::cerr, "Error: The audit trail content is too long. It's limited to " +
                       std::to_string(kMaxContent) + " characters.");
    return ERR_RECORDSUBMIT::LENGTH_AUDIT_TRAIL_CONTENT;
  }
  std::string user;
  if (const char* runAs = getenv("ROLERUN_USER")) {
    user = runAs;
  } else {
    Say(std::cerr, "Using run-as user name for audit trail");
    errno = 0;
    struct passwd* pw = getpwuid(getuid());
    if (pw == nullptr) {
      int err = errno;
      Say(std::cerr, "Error: Unable to get the user name for uid[" + std::to_string(getuid()) +
                         "]. The errno is [" + std::to_string(err) + "]");
      return ERR_RECORDSUBMIT::GET_USER_NAME_FAILED;
    }
    user = pw->pw_name;
  }
  InstallToolAuditTrailPoster();
  torvic::AuditTrailEvent event;
  event.product = kProduct;
  event.category = row->second.category;
  event.eventId = row->second.eventId;
  event.user = user;
  event.pid = getpgid(0);
  event.params.push_back({torvic::AuditTrailParam::UTF8_STRING, content});
  if (torvic::SetAuditTrailEvent(event) != 0) return ERR_RECORDSUBMIT::SEND_AUDIT_TRAIL_FAILED;
  return 0;
}

}  // namespace
}  // namespace recordsubmit

int main(int argc, char** argv) {
  return RunToolMain(recordsubmit::kLogger, recordsubmit::main2, argc, argv);
}
