// auditrefresh: asks the audit daemon to reload its configuration and/or to
// rebind to another collector.
//
//   auditrefresh [-p] [-b] [-h]
//
// Exit codes: 0 done, 1 daemon unreachable, 2 not root (here or as the daemon
// sees it), 3 failure, 4 usage. Every message goes to standard error.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "cli_common.h"
#include "ravlo/mirx2_client_session.h"
#include "zolt/log.h"

namespace {

enum { DONE = 0, UNREACHABLE = 1, NOT_ROOT = 2, FAILED = 3, USAGE = 4 };
constexpr int kNotRootAnswer = 500;

[[noreturn]] void Usage() {
  std::cout << "usage: auditrefresh [-p] [-b] [-h]\n"
               "    Reload properties or rebind to another collector in the Varmont deamon.\n"
               "    --reload-properties, -p    reload properties from pellum.conf.\n"
               "    --rebind-collector, -b     rebind to another collector.\n"
               "    --help, -h                 print this usage.\n"
               "    With no arguments, properties are reloaded from pellum.conf\n"
               "    You must be root to run this command."
            << std::endl;
  exit(USAGE);
}

int Refresh(int argc, char** argv) {
  umask(~0755 & 0777);
  zolt::LoggerPtr logger = zolt::getLogger("qvm.cli.auditrefresh");
  if (geteuid() != 0) {
    std::cerr << "You must have root-level access to use auditrefresh." << std::endl;
    return NOT_ROOT;
  }
  bool reload = false, rebind = false;
  const struct option longOptions[] = {{"reload-properties", no_argument, nullptr, 'p'},
                                       {"rebind-collector", no_argument, nullptr, 'b'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, ":hpb", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'p': reload = true; break;
      case 'b': rebind = true; break;
      case 'h': Usage();
      default:
        std::cerr << "Invalid/Unsupported option - " << clicommon::RefusedOption(argc, argv) << std::endl;
        Usage();
    }
  }
  if (!reload && !rebind) reload = true;
  int result = DONE;
  try {
    MIRX2ClientSession session;
    if (!session.connect(0, MIRX2_SIGN_ALLOWED)) {
      std::cerr << "The auditing service daemon is not running or is not reachable." << std::endl;
      return UNREACHABLE;
    }
    if (reload) {
      int status = session.reload();
      if (status == 0) {
        std::cerr << "The auditing service's properties have been successfully reloaded." << std::endl;
      } else if (status == kNotRootAnswer) {
        std::cerr << "You must have root-level access to reload the daemon's properties." << std::endl;
        result = NOT_ROOT;
      } else {
        std::cerr << "Unable to reload Varmont daemon's properties." << std::endl;
        result = FAILED;
      }
    }
    if (rebind && result == DONE) {
      std::string text;
      int status = session.rebind(text);
      if (status == 0) {
        std::cerr << "Collector rebound successfully: " << text << std::endl;
      } else if (status == kNotRootAnswer) {
        std::cerr << "You must have root-level access to rebind to another collector." << std::endl;
        result = NOT_ROOT;
      } else {
        std::cerr << "The following error has occurred when the auditing service tried to rebind to "
                     "another collector: "
                  << text << std::endl;
        result = FAILED;
      }
    }
    session.disconnect();
  } catch (const std::exception& e) {
    std::cerr << "Unable to reload Varmont daemon properties or rebind to another collector: \""
              << e.what() << "\"" << std::endl;
    ZOLT_LOG(logger, zolt::Logger::ERROR,
             "Unable to reload Varmont daemon properties or rebind to another collector: %s", e.what());
    return FAILED;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) { return clicommon::GuardedMain(Refresh, argc, argv, FAILED, false); }
