// auditpurge: asks the audit daemon to flush its name-service cache and/or
// its installation-information cache. Run by a hook of the directory tools,
// it exits 0 when the daemon is down: there is nothing cached then.
//
//   auditpurge [-n] [-i]
//
// Exit codes: 0 done or daemon down, 2 not root (here or as the daemon sees
// it), 3 failure, 4 usage. Every message goes to standard error.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "cli_common.h"
#include "ravlo/mirx2_client_session.h"
#include "zolt/log.h"

namespace {

enum { DONE = 0, NOT_ROOT = 2, FAILED = 3, USAGE = 4 };
constexpr int kFlushNotRootAnswer = 502;
constexpr int kNotRootAnswer = 500;

[[noreturn]] void Usage() {
  std::cout << "usage: \n"
               "  auditpurge [-n] [-i]\n"
               "    Flushes information cached in the Varmont deamon.\n"
               "    --name-service, -n       Flushes name service cache.\n"
               "    --installation-info, -i  Flushes installation information cache.\n"
               "    With no arguments, both the name service and installation information\n"
               "    cache are flushed.  You must be root to run this command."
            << std::endl;
  exit(USAGE);
}

int Purge(int argc, char** argv) {
  zolt::LoggerPtr logger = zolt::getLogger("qvm.cli.auditpurge");
  if (geteuid() != 0) {
    std::cerr << "You must be root to flush Varmont daemon's cache." << std::endl;
    return NOT_ROOT;
  }
  umask(~0755 & 0777);
  bool names = false, installations = false;
  const struct option longOptions[] = {{"name-service", no_argument, nullptr, 'n'},
                                       {"installation-info", no_argument, nullptr, 'i'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "hni", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'n': names = true; break;
      case 'i': installations = true; break;
      default: Usage();
    }
  }
  if (!names && !installations) names = installations = true;
  int result = DONE;
  try {
    MIRX2ClientSession session;
    if (!session.connect(0, MIRX2_SIGN_DISABLED)) {
      std::cerr << "The auditing service daemon is not running or is not reachable." << std::endl;
      return DONE;
    }
    if (names) {
      int status = session.flush();
      if (status == 0) {
        std::cerr << "The auditing service's name cache has been successfully flushed." << std::endl;
        result = DONE;
      } else if (status == kFlushNotRootAnswer) {
        std::cerr << "You must have root-level access to flush the auditing service daemon's cache."
                  << std::endl;
        result = NOT_ROOT;
      } else {
        std::cerr << "The auditing service is unable to flush the daemon's name cache." << std::endl;
        result = FAILED;
      }
    }
    if (installations) {
      int status = session.flushInstallationInfo();
      if (status == 0) {
        std::cerr << "The Varmont installation information cache has been successfully flushed."
                  << std::endl;
      } else if (status == kNotRootAnswer) {
        std::cerr << "You must have root-level access to flush the auditing service daemon's "
                     "installation information cache."
                  << std::endl;
        result = NOT_ROOT;
      } else {
        std::cerr << "The auditing service is unable to flush the daemon's installation information "
                     "cache."
                  << std::endl;
        result = FAILED;
      }
    }
    session.disconnect();
  } catch (const std::exception& e) {
    std::cerr << "The auditing service is unable to flush the daemon's cache: \"" << e.what() << "\""
              << std::endl;
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Unable to flush Varmont daemon's cache: %s", e.what());
    return FAILED;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) { return clicommon::GuardedMain(Purge, argc, argv, FAILED, false); }
