// rolelogincheck: asked by a remote-login server whether a user may use a
// "pjssh-" service (-s) or needs multi-factor authentication (-m); the
// answer is the exit status. It fails open: an unreachable daemon, a user
// the directory does not know or disabled authorization let the login go
// on. Every service decision is recorded as an audit-trail event.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "lib/client_common/directory/dir_audit_trail.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/rolelogincheck/login_check.h"
#include "ulmo/torvic_exception.h"

using rolelogincheck::Message;
using torvic::Logger;

namespace {

const char kVersion[] = "Ostrel 5.7.0-209";
const char kProduct[] = "Quorvane Kelvaron";
const char kCategory[] = "Quorvane sshd";
const char kDeniedReason[] = "didn't pass brulo checking, user is not allowed to use this service";

enum : int { EXIT_ALLOWED = 0, EXIT_DENIED = 1, EXIT_FAILURE_6 = 6, EXIT_USAGE = 7 };
enum : uint32_t { EVENT_GRANTED = 0, EVENT_DENIED = 1 };

const char* const usage[] = {
    "usage: rolelogincheck [-dvV] -u <user> -s <service>",
    "usage: rolelogincheck [-dvV] -u <user> -m",
    " ",
    "options:",
    "  --user, -u           Checking service-rights for the specified user",
    "  --service, -s        Checking service-rights for the specified service",
    "  --mfa, -m            Checking whether MFA is required for the specified user",
    "  --diag, -d           Enable diagnostic output",
    "  --verbose, -V        Enable verbose output, includes extra information, use with -d",
    "  --version, -v        Display version information",
    "  --help, -h           Output this usage statement",
    " ",
    nullptr,
};

[[noreturn]] void UsageExit(int status) {
  for (const char* const* line = usage; *line != nullptr; ++line) printf("%s\n", *line);
  fflush(stdout);
  exit(status);
}

[[noreturn]] void ShowVersion() {
  printf("rolelogincheck (%s)\n", kVersion);
  fflush(stdout);
  exit(0);
}

void RecordEvent(uint32_t eventId, const std::string& user, const std::string& service,
                 const std::string& clientInfo) {
  if (eventId == EVENT_GRANTED)
    (void)SetAuditTrailEvent(kProduct, kCategory, eventId, nullptr, nullptr, user.c_str(),
                             nullptr, nullptr, static_cast<uint64_t>(getpid()), AT_UTF8STRING,
                             service.c_str(), AT_UTF8STRING, clientInfo.c_str(), 0);
  else
    (void)SetAuditTrailEvent(kProduct, kCategory, eventId, nullptr, nullptr, user.c_str(),
                             nullptr, nullptr, static_cast<uint64_t>(getpid()), AT_UTF8STRING,
                             service.c_str(), AT_UTF8STRING, clientInfo.c_str(), AT_UTF8STRING,
                             kDeniedReason, 0);
}

// The granted event; a system failure while recording it ends with 6.
int Granted(const std::string& user, const std::string& service, const std::string& clientInfo) {
  try {
    RecordEvent(EVENT_GRANTED, user, service, clientInfo);
  } catch (const torvic::SystemException& e) {
    Message(Logger::DEBUG, stderr, "rolelogincheck failed, caught unexpected exception: %s",
            e.what());
    return EXIT_FAILURE_6;
  }
  return EXIT_ALLOWED;
}

}  // namespace

int main(int argc, char** argv) {
  static const struct option kLong[] = {
      {"user", required_argument, nullptr, 'u'},  {"service", required_argument, nullptr, 's'},
      {"mfa", no_argument, nullptr, 'm'},         {"diag", no_argument, nullptr, 'd'},
      {"verbose", no_argument, nullptr, 'V'},     {"version", no_argument, nullptr, 'v'},
      {"clientInfo", required_argument, nullptr, 'c'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  std::string user, service, clientInfo;
  bool mfa = false;
  int c;
  while ((c = getopt_long(argc, argv, "dhms:u:Vvc:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'u':
        user = optarg;
        break;
      case 's':
        service = optarg;
        break;
      case 'm':
        mfa = true;
        break;
      case 'd':
        rolelogincheck::gDiag = 1;
        break;
      case 'V':
        rolelogincheck::gVerbose = 1;
        break;
      case 'v':
        ShowVersion();
      case 'c':
        clientInfo = optarg;
        break;
      case 'h':
        UsageExit(0);
      default:
        UsageExit(EXIT_USAGE);
    }
  }
  if (user.empty() || (!mfa && service.empty())) UsageExit(EXIT_USAGE);

  Message(Logger::DEBUG, nullptr,
          mfa ? "rolelogincheck checking whether MFA is required"
              : "rolelogincheck checking service-rights");
  bool allowed = false;
  try {
    {
      torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
      session.authenticateProcess();
      // Only proves that the user is a directory user.
      (void)session.getUser(user, torvic::CHECK_AD_FIRST | torvic::UNIX_ONLY);
      if (mfa) {
        if (rolelogincheck::CheckMfa(user)) {
          Message(Logger::DIAG, stdout, "rolelogincheck: user:%s is MFA required", user.c_str());
          return EXIT_DENIED;
        }
        Message(Logger::DIAG, stdout, "rolelogincheck: user:%s is not MFA required", user.c_str());
        return EXIT_ALLOWED;
      }
      allowed = rolelogincheck::CheckVaz(user, service);
      if (allowed) {
        Message(Logger::DIAG, stdout, "rolelogincheck passed, user:%s, service:%s", user.c_str(),
                service.c_str());
      } else {
        Message(Logger::DIAG, stdout, "rolelogincheck denied, user:%s, service:%s", user.c_str(),
                service.c_str());
      }
    }
  } catch (const torvic::NotFoundException&) {
    if (mfa) {
      Message(Logger::DIAG, stdout,
              "rolelogincheck ignored for MFA check, this may not be an aduser: \"%s\"",
              user.c_str());
      return EXIT_ALLOWED;
    }
    Message(Logger::DIAG, stdout,
            "rolelogincheck ignored and passed, this may not be an aduser: \"%s\"", user.c_str());
    return Granted(user, service, clientInfo);
  } catch (const torvic::IOException&) {
    Message(Logger::DEBUG, stderr, "rolelogincheck passed, idlinkd is unavailable.");
    return EXIT_ALLOWED;
  } catch (const std::exception& e) {
    Message(Logger::DEBUG, stderr, "Error while communicating with rolelogincheck: %s", e.what());
    return mfa ? EXIT_ALLOWED : EXIT_FAILURE_6;
  }
  // The session is closed before the event is recorded.
  if (allowed) return Granted(user, service, clientInfo);
  try {
    RecordEvent(EVENT_DENIED, user, service, clientInfo);
  } catch (const std::exception&) {
  }
  return EXIT_DENIED;
}
