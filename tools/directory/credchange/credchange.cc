// credchange: validates a user's directory password, changes the caller's
// own, or sets another user's (with an administrator's account or the
// caller's Kerberos credentials), by one request to idlinkd. Passwords are
// held in wiping strings only, wiped from the argument vector and the prompt
// buffers at once, and travel as protected blobs.
#include <errno.h>
#include <getopt.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "lib/client_common/client_context.h"
#include "mirx/msg.h"
#include "mirx/secrets/protected_blob.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/password_prompt.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"

using torvic::Logger;

namespace credchange {
namespace {

const char kLogger[] = "cli.credchange";
const char kVersion[] = "Ostrel 5.7.0-209";
constexpr int kEventSuccess = 2400;
constexpr int kEventFailure = 2401;
constexpr MsgType kValidate = 1400, kSetPassword = 1401, kSetPasswordKrb5 = 1402,
                  kChangePassword = 1403;
// The daemon's validation results that the tool tells apart.
constexpr int kKerberosFailure = 9;
constexpr int kNoAnswer = -1;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

const char* OrNull(const char* s) { return s == nullptr || *s == '\0' ? "null" : s; }

struct Options {
  const char* adminUser = nullptr;
  bool adminPassGiven = false;
  Shredder adminPass;
  const char* user = nullptr;
  std::string ownUser;  // the caller's account found by getUser
  bool oldPassGiven = false;
  Shredder oldPass;
  bool newPassGiven = false;
  Shredder newPass;
  bool validate = false;
  bool debug = false;

  bool getUser();
};

std::string getMappedUser(const std::string& name) {
  return torvic::Props().getProperty(std::string(torvic::PN::PAM_MAPUSER) + name, "");
}

bool Options::getUser() {
  uid_t uid = getuid();
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    std::cerr << "Error: Current user is not known. UID=" << uid << std::endl;
    TORVIC_LOG(toolLogger(), Logger::ERROR, "Current user is not known. UID=%u",
               static_cast<unsigned>(uid));
    return false;
  }
  if (debug) std::cerr << "Resolved UID=" << uid << " to " << found->pw_name << std::endl;
  std::string mapped = getMappedUser(found->pw_name);
  ownUser = mapped.empty() ? found->pw_name : mapped;
  user = ownUser.c_str();
  if (debug && ownUser != found->pw_name) std::cerr << "Map to user " << ownUser << std::endl;
  return true;
}

const char* const kUsage[] = {
    "usage: credchange [options] [user[@domain]]",
    "options:",
    "  -a, --adminuser user[@domain] administrator account",
    "  -p, --adminpass pw       administrator password",
    "  -V, --validate           validate user password",
    "  -o, --oldpass pw         current user password",
    "  -n, --newpass pw         new user password",
    "  -v, --version            print version information",
    "  -h, --help               print this help information and exit.",
};

void usage() {
  for (const char* line : kUsage) std::cout << line << "\n";
  std::cout.flush();
}

// Zeroes a password argument in place, then shows "*" for it.
void Wipe(char* arg) {
  if (arg == nullptr || *arg == '\0') return;
  memset(arg, 0, strlen(arg));
  arg[0] = '*';
}

// One prompt's answer, the prompt's own buffer wiped.
Shredder Ask(const std::string& prompt) {
  torvic::Shredder2 answer = qhn_getpass(prompt.c_str());
  return Shredder(answer.data(), answer.size());
}

// The failure text of an exit code in the run's events.
std::string FailureText(int code) {
  if (code < 6) return "Unknown error <" + std::to_string(code) + ">";
  if (code < 156) {
    auto row = ERR_COMMON::ERR_DESC.find(static_cast<ERR_COMMON::NAME_NO>(code));
    return row == ERR_COMMON::ERR_DESC.end() ? "" : row->second;
  }
  auto row = ERR_CREDCHANGE::ERR_DESC.find(static_cast<ERR_CREDCHANGE::NAME_NO>(code));
  return row == ERR_CREDCHANGE::ERR_DESC.end() ? "" : row->second;
}

struct Run {
  std::string cliText;
  std::string target;
};

void Event(const Run& run, bool success, const std::string& failure = "") {
  std::vector<std::string> texts = {run.cliText, run.target};
  if (!success) texts.push_back(failure);
  ToolAuditTrailEvent(kToolRunProduct, kToolRunCategory, success ? kEventSuccess : kEventFailure,
                      texts);
}

void Failed(const Run& run, int code) { Event(run, false, FailureText(code)); }

// The request helpers below give the reply's status, or -1 when the request
// could not be built, sent or answered (logged on the context).
MsgStatus WritePassword(MsgData* m, const Shredder& pw) {
  return MsgWriteProtectedBlob(m, pw.c_str(), pw.size() + 1, nullptr);
}

bool Built(ClientContext* ctx, MsgStatus st) {
  if (st == 0) return true;
  LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure in message construction: %s",
                 MsgErr2Str(st));
  return false;
}

bool Read(ClientContext* ctx, MsgStatus st) {
  if (st == 0) return true;
  LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure while reading message: %s",
                 MsgErr2Str(st));
  return false;
}

int validatePasswd(ClientContext* ctx, const Options& o) {
  MsgData* req = NewClientMsg(ctx, kValidate);
  if (req == nullptr) return kNoAnswer;
  MsgStatus st = MsgWriteString(req, o.user);
  if (st == 0) st = WritePassword(req, o.oldPass);
  if (st == 0) st = MsgWriteBool(req, 0);
  if (!Built(ctx, st)) return kNoAnswer;
  MsgData* reply = Send(ctx, req, nullptr);
  if (reply == nullptr) return kNoAnswer;
  int32_t status = kNoAnswer;
  if (!Read(ctx, MsgReadInt32(reply, &status))) return kNoAnswer;
  return status;
}

// The reply of 1401 to 1403: the status, and for a Kerberos failure its code
// and text.
int ReadSetReply(ClientContext* ctx, MsgData* req, int32_t* code, std::string* text) {
  MsgData* reply = Send(ctx, req, nullptr);
  if (reply == nullptr) return kNoAnswer;
  int32_t status = kNoAnswer;
  if (!Read(ctx, MsgReadInt32(reply, &status))) return kNoAnswer;
  if (status != kKerberosFailure) return status;
  char* s = nullptr;
  if (!Read(ctx, MsgReadInt32(reply, code))) return kNoAnswer;
  if (!Read(ctx, MsgReadString(reply, &s))) return kNoAnswer;
  *text = s == nullptr ? "" : s;
  free(s);
  return status;
}

int setPassword(ClientContext* ctx, const Options& o, int32_t* code, std::string* text) {
  MsgData* req = NewClientMsg(ctx, kSetPassword);
  if (req == nullptr) return kNoAnswer;
  MsgStatus st = MsgWriteString(req, o.user);
  if (st == 0) st = WritePassword(req, o.newPass);
  if (st == 0) st = MsgWriteString(req, o.adminUser);
  if (st == 0) st = WritePassword(req, o.adminPass);
  if (!Built(ctx, st)) return kNoAnswer;
  return ReadSetReply(ctx, req, code, text);
}

int setPasswordKrb5(ClientContext* ctx, const Options& o, int32_t* code, std::string* text) {
  MsgData* req = NewClientMsg(ctx, kSetPasswordKrb5);
  if (req == nullptr) return kNoAnswer;
  MsgStatus st = MsgWriteString(req, o.user);
  if (st == 0) st = WritePassword(req, o.newPass);
  if (!Built(ctx, st)) return kNoAnswer;
  return ReadSetReply(ctx, req, code, text);
}

int changePassword(ClientContext* ctx, const Options& o, int32_t* code, std::string* text,
                   bool createCache) {
  MsgData* req = NewClientMsg(ctx, kChangePassword);
  if (req == nullptr) return kNoAnswer;
  MsgStatus st = MsgWriteString(req, o.user);
  if (st == 0) st = WritePassword(req, o.newPass);
  if (st == 0) st = WritePassword(req, o.oldPass);
  if (st == 0) st = MsgWriteBool(req, createCache ? 1 : 0);
  if (!Built(ctx, st)) return kNoAnswer;
  return ReadSetReply(ctx, req, code, text);
}

// A Kerberos failure's status by its error code.
struct KerberosRow {
  int32_t code;
  int status;
};
const KerberosRow kKerberosRows[] = {
    {5, 10},             // kpasswd result "access denied"
    {-1765328378, 2},    // KDC_ERR_C_PRINCIPAL_UNKNOWN
    {-1765328360, 2},    // KDC_ERR_PREAUTH_FAILED
    {-1765328353, 2},    // KRB5KRB_AP_ERR_BAD_INTEGRITY
    {-1765328366, 3},    // KDC_ERR_CLIENT_REVOKED
    {-1765328364, 3},    // KDC_ERR_TGT_REVOKED
};

int chpasswd(ClientContext* ctx, Options& o) {
  int32_t code = 0;
  std::string text;
  int status;
  if (o.user != nullptr) {
    status = o.adminUser != nullptr && o.adminPassGiven ? setPassword(ctx, o, &code, &text)
                                                        : setPasswordKrb5(ctx, o, &code, &text);
  } else if (!o.getUser()) {
    return 1;
  } else {
    status = changePassword(ctx, o, &code, &text, false);
  }
  if (status == kKerberosFailure) {
    TORVIC_LOG(toolLogger(), Logger::INFO, "Error: %s (%d)", text.c_str(), code);
    std::cerr << "Error: " << text << " (" << code << ")" << std::endl;
    status = 6;
    for (const KerberosRow& r : kKerberosRows)
      if (r.code == code) status = r.status;
  } else if (status != 0) {
    TORVIC_LOG(toolLogger(), Logger::ERROR, "Error: %s",
               torvic::LocalRpcSession::errorString(status).c_str());
  }
  return status;
}

// A daemon status as the user sees it.
struct StatusRow {
  int status;
  const char* messageKey;  // null: `message` as it stands
  const char* message;     // null: nothing printed
  const char* reason;
  int exitCode;
};
const char kAccessLater[] =
    "Account cannot be accessed at this time.\nPlease contact your system administrator.";
const StatusRow kStatusRows[] = {
    {1, torvic::PN::CREDCHANGE_INVALID_USER_OR_PWD_MSG, "Invalid username or password",
     "Invalid username or password", 19},
    {2, torvic::PN::CREDCHANGE_INVALID_USER_OR_PWD_MSG, "Invalid username or password",
     "Invalid username or password", 19},
    {3, torvic::PN::CREDCHANGE_ACCT_DISABLED_MSG, kAccessLater, "Account disabled", 20},
    {4, nullptr, "Password expired - access denied", "Password expired", 24},
    {5, torvic::PN::PAM_CHG_POLICY_VIOLATION_MSG,
     "The password change operation failed due to a policy restriction set by\n"
     "the Active Directory administrator. This may be due to the new password\n"
     "length, lack of complexity or a minimum age for the current password.",
     "Policy not matched", 32},
    {6, torvic::PN::CREDCHANGE_CHANGE_DISABLED_MSG,
     "Password change for this user has been rejected from Active Directory",
     "Password change rejected", 33},
    {7, torvic::PN::PAM_ACCT_EXPIRED_MSG, kAccessLater, "Account expired", 21},
    {8, torvic::PN::PAM_WORKSTATION_DENIED_MSG, kAccessLater, "Workstation denied", 34},
    {10, torvic::PN::CREDCHANGE_CHANGE_PERM_MSG,
     "You do not have permission to change this users password.\n"
     "Please contact your system administrator.",
     "Permission denied", 27},
    {17, nullptr, "Account does not exist in Active Directory.",
     "Account does not exist in Active Directory", 35},
    {32, nullptr, "Account does not exist in Active Directory.",
     "Account does not exist in Active Directory", 35},
};

int Report(int status, const char* mode, const Options& o) {
  std::string message, reason;
  int rc = 6;
  const StatusRow* row = nullptr;
  for (const StatusRow& r : kStatusRows)
    if (r.status == status) row = &r;
  if (row != nullptr) {
    message = row->messageKey != nullptr ? torvic::Props().getProperty(row->messageKey, row->message)
                                         : row->message;
    reason = row->reason;
    rc = row->exitCode;
  } else {
    reason = "Unexpected Error: " + torvic::LocalRpcSession::errorString(status);
  }
  if (!message.empty()) std::cerr << message << std::endl;
  TORVIC_LOG(toolLogger(), Logger::WARN, "Password %s with credchange failed for user %s: %s",
             mode, OrNull(o.user), reason.c_str());
  return rc;
}

// The request step and its outcome: the exit code.
int Request(Options& o, const char* mode) {
  ClientContext ctx;
  InitClientContext(&ctx, nullptr, nullptr, "credchange", "file /var/log/quorvane_client.log",
                    kLogger, "info");
  StartMirx2Logging(&ctx);
  if (!OpenMIRX2Session(&ctx)) {
    FreeClientContext(&ctx);
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "Error: fail to connect idlinkd");
    std::cerr << "Error: fail to connect idlinkd" << std::endl;
    return -ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  int status;
  if (o.validate) {
    if (o.debug) std::cerr << "validating password for " << OrNull(o.user) << std::endl;
    status = validatePasswd(&ctx, o);
    if (status == 0)
      std::cout << "Password " << mode << " with credchange successful for user "
                << OrNull(o.user) << std::endl;
  } else {
    if (o.debug) std::cerr << "changing password for " << OrNull(o.user) << std::endl;
    status = chpasswd(&ctx, o);
  }
  FreeClientContext(&ctx);
  return status == 0 ? 0 : Report(status, mode, o);
}

// The request step with its exceptions caught: the exit code.
int Guarded(Options& o, const char* mode) {
  int rc = 0;
  try {
    rc = Request(o, mode);
  } catch (const char* text) {
    std::cerr << "\nError: " << text << std::endl;
    rc = 6;
  } catch (const torvic::NotFoundException&) {
    std::cerr << "Error: User not found, this may indicate network issues." << std::endl;
    rc = ERR_COMMON::AD_USER_NOT_FOUND;
  } catch (const KerberosException& e) {
    std::cerr << "\n" << KerbMessage(e.rc(), "Error: (kerberos) ") << std::endl;
    rc = 6;
  } catch (const BaseException& e) {
    if (e.rc() == 1001 || e.rc() == 1004 || e.rc() == 1030) {
      std::cerr << "\nError: invalid credentials" << std::endl;
      rc = ERR_COMMON::INVALID_CREDENTIALS;
    } else {
      std::cerr << "\nError: " << e.what() << std::endl;
      rc = 6;
    }
  } catch (const std::exception& e) {
    std::cerr << "\nError: " << e.what() << std::endl;
    rc = 6;
  }
  return rc;
}

int main2(int argc, char** argv) {
  // A set-user-ID identity is dropped first; a failed drop ends the run
  // rather than going on with the other identity.
  if (setuid(getuid()) != 0) {
    int e = errno;
    TORVIC_LOG(toolLogger(), Logger::ERROR, "Cannot set the user id to the real user id: %s",
               strerror(e));
    std::cerr << "Error: cannot set the user id to the real user id: " << strerror(e)
              << std::endl;
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
  static Options o;
  opterr = 0;
  static const struct option kLong[] = {
      {"adminuser", required_argument, nullptr, 'a'}, {"adminpass", required_argument, nullptr, 'p'},
      {"validate", no_argument, nullptr, 'V'},        {"oldpass", required_argument, nullptr, 'o'},
      {"newpass", required_argument, nullptr, 'n'},   {"version", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},            {"debug", no_argument, nullptr, 'D'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long_only(argc, argv, "a:p:Vo:n:vhD", kLong, nullptr)) != -1) {
    switch (c) {
      case 'a': o.adminUser = optarg; break;
      case 'p':
        o.adminPassGiven = true;
        o.adminPass = Shredder(optarg);
        Wipe(optarg);
        break;
      case 'o':
        o.oldPassGiven = true;
        o.oldPass = Shredder(optarg);
        Wipe(optarg);
        break;
      case 'n':
        if (*optarg != '\0') {
          o.newPassGiven = true;
          o.newPass = Shredder(optarg);
          Wipe(optarg);
        }
        break;
      case 'V': o.validate = true; break;
      case 'D': o.debug = true; break;
      case 'v':
        std::cout << kVersion << std::endl;
        return 0;
      case 'h':
        usage();
        return 0;
      default:
        usage();
        return ERR_COMMON::USAGE_ERROR;
    }
  }
  Run run;
  run.cliText = GetCliOptionsString(argc, argv);
  if (optind < argc) o.user = argv[optind];
  if (optind + 1 < argc) {
    std::cerr << "Error: too many non-option arguments." << std::endl;
    usage();
    return ERR_COMMON::USAGE_ERROR;
  }
  if (o.user != nullptr) {
    run.target = o.user;
  } else {
    Options fresh;
    if (!fresh.getUser()) return ERR_COMMON::USERNAME_PASSWORD_INCORRECT;
    run.target = fresh.ownUser;
  }
  if (!machineJoined(toolLogger(), &std::cerr)) {
    Failed(run, ERR_COMMON::MACHINE_NOT_JOINED);
    return ERR_COMMON::MACHINE_NOT_JOINED;
  }
  const char* mode = o.validate ? "validate" : "change";
  if (o.validate) {
    if (o.user == nullptr) {
      std::cerr << "user account required for validate password" << std::endl;
      usage();
      return ERR_COMMON::USAGE_ERROR;
    }
    if (!o.oldPassGiven) {
      o.oldPass = Ask("Password: ");
      o.oldPassGiven = true;
    }
  } else {
    if (o.user == nullptr && (o.adminUser != nullptr || o.adminPassGiven)) {
      std::cerr << "user account required for administrator set password" << std::endl;
      usage();
      return ERR_COMMON::USAGE_ERROR;
    }
    if (o.user != nullptr && o.adminUser == nullptr && getenv("KRB5CCNAME") == nullptr) {
      std::string domain;
      try {
        domain = torvic::loadSetting(torvic::SETTING_DOMAIN_NAME);
      } catch (const torvic::Base_Exception& e) {
        TORVIC_LOG(toolLogger(), Logger::INFO, "error reading QHN setting.  %s", e.what());
        std::cerr << "error reading QHN setting.  " << e.what() << std::endl;
        Event(run, false,
              ERR_DIRMODIFY::ERR_DESC.at(ERR_DIRMODIFY::ERROR_READING_QHN_SETTING));
        return ERR_DIRMODIFY::ERROR_READING_QHN_SETTING;
      }
      std::string principal, cacheName;
      if (!torvic::DetermineCredentials(principal, o.adminPassGiven, o.adminPass, cacheName,
                                        domain, true)) {
        o.adminUser = "administrator";
        o.adminPassGiven = true;
      }
    }
    if (o.user != nullptr && o.oldPassGiven) {
      std::cerr << "old password should not be used when setting the password of another user"
                << std::endl;
      usage();
      return ERR_COMMON::USAGE_ERROR;
    }
    if (o.debug) {
      std::cerr << "options\n-------\nadminuser       " << OrNull(o.adminUser)
                << "\nuser            " << OrNull(o.user) << "\n"
                << std::endl;
    }
    torvic::Properties& props = torvic::Props();
    if (!props.getBool(torvic::PN::PAM_ALLOW_PW_CHANGE, true)) {
      Failed(run, ERR_COMMON::PERMISSION_DENIED);
      std::cerr << props.getProperty(torvic::PN::PAM_ALLOW_PW_CHANGE_MSG,
                                     "Password change not permitted")
                << std::endl;
      return ERR_COMMON::PERMISSION_DENIED;
    }
    if (o.user != nullptr && o.adminUser != nullptr && !o.adminPassGiven) {
      o.adminPass = Ask(std::string(o.adminUser) + "'s password: ");
      o.adminPassGiven = true;
    }
    if (o.user == nullptr && o.adminUser == nullptr && !o.oldPassGiven) {
      o.oldPass = Ask(props.getProperty(torvic::PN::PAM_OLD_MSG, "(current) password: "));
      o.oldPassGiven = true;
    }
    if (!o.newPassGiven) {
      Shredder first = Ask(props.getProperty(torvic::PN::PAM_NEW_MSG, "Enter new password: "));
      if (first.empty()) {
        Failed(run, ERR_COMMON::USERNAME_PASSWORD_INCORRECT);
        std::cerr << "Error: passwords can not be empty" << std::endl;
        return ERR_COMMON::USERNAME_PASSWORD_INCORRECT;
      }
      o.newPass = Ask(props.getProperty(torvic::PN::PAM_RENEW_MSG, "Confirm new password: "));
      o.newPassGiven = true;
      if (o.newPass.size() != first.size() ||
          memcmp(o.newPass.data(), first.data(), first.size()) != 0) {
        Failed(run, ERR_COMMON::USERNAME_PASSWORD_INCORRECT);
        std::cerr << "Error: passwords do not match" << std::endl;
        return ERR_COMMON::USERNAME_PASSWORD_INCORRECT;
      }
    }
  }

  int rc = Guarded(o, mode);
  if (rc == -ERR_COMMON::IDLINKD_NOT_RUNNING) return ERR_COMMON::IDLINKD_NOT_RUNNING;
  if (o.debug) std::cerr << "all done exit(" << rc << ")" << std::endl;
  if (rc != 0) {
    Failed(run, rc);
    std::cerr << "Password " << mode << " failed for user " << (o.user ? o.user : "")
              << std::endl;
  } else {
    Event(run, true);
    TORVIC_LOG(toolLogger(), Logger::INFO, "Password %s with credchange successful for user %s ",
               mode, OrNull(o.user));
  }
  return rc;
}

}  // namespace
}  // namespace credchange

int main(int argc, char** argv) {
  return RunToolMain(credchange::kLogger, credchange::main2, argc, argv);
}
