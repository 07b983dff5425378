// entryresync: has idlinkd flush one directory user or group from its cache
// and, as a rule, fetch it again (with its memberships); or only flush it,
// or only ask whether it is cached. Root only.
#include <getopt.h>

#include <iostream>
#include <string>

#include "lib/client_common/client_context.h"
#include "mirx/msg.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "ulmo/ds_object_type.h"

using torvic::Logger;

namespace entryresync {
namespace {

const char kLogger[] = "cli.entryresync";
constexpr int kEventSuccess = 2650;
constexpr int kEventFailure = 2651;
constexpr MsgType kZoneRefreshObject = 801;
constexpr uint32_t kMembership = 1;
constexpr uint32_t kRefresh = 2;
constexpr uint32_t kCheckOnly = 4;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

struct Options {
  bool verbose = false;
  bool force = false;
  bool user = false;
  bool group = false;
  bool ignoreMembers = false;
  bool flushOnly = false;
  bool checkOnly = false;
  const char* name = nullptr;
};

std::string gOptionsText;

void Say(const std::string& line, int level = Logger::DEBUG) {
  TORVIC_LOG(toolLogger(), level, "%s", line.c_str());
  std::cerr << line << std::endl;
}

void AuditEvent(bool success, const std::string& failure) {
  ToolRunEvent(success ? kEventSuccess : kEventFailure, gOptionsText, success ? "" : failure);
}

void Failed(int commonCode) { AuditEvent(false, ERR_COMMON::ERR_DESC.at(static_cast<ERR_COMMON::NAME_NO>(commonCode))); }

const char* const kUsage[] = {
    "usage: entryresync [options]",
    "options:",
    "  -f, --force              Force refresh specified user or group from cache.",
    "                           If idlinkd is not connected, will remove object",
    "                           from cache but won't refresh it.",
    "  -u, --user <username>    Refresh specified user.",
    "                           Cannot be used with -g option.",
    "  -g, --group <groupname>  Refresh specified group.",
    "                           Cannot be used with -u option.",
    "  -v, --version            Print version information.",
    "  -i, --ignoremembers      Do not update user's groups or group's members.",
    "  -V, --verbose            Print more detailed information about the operation.",
    "  -h, --help               Print this help information and exit.",
};

void PrintUsage() {
  for (const char* line : kUsage) std::cout << line << "\n";
  std::cout.flush();
}

void PrintGuidList(char** guids) {
  if (guids == nullptr) return;
  for (char** g = guids; *g != nullptr; ++g) Say(std::string("GUID: ") + *g);
}

bool SendZoneRefreshObject(ClientContext* ctx, int type, const char* name, uint32_t options,
                           int32_t* status, char*** guids) {
  *status = 0;
  *guids = nullptr;
  MsgData* request = NewClientMsg(ctx, kZoneRefreshObject);
  if (request == nullptr) return false;
  MsgStatus st = MsgWriteInt32(request, type);
  if (st == 0) st = MsgWriteString(request, name);
  if (st == 0) st = MsgWriteUInt32(request, options);
  if (st != 0) {
    LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure in message construction: %s",
                   MsgErr2Str(st));
    return false;
  }
  MsgData* reply = Send(ctx, request, nullptr);
  if (reply == nullptr) return false;
  st = MsgReadInt32(reply, status);
  if (st == 0 && *status == 0) st = MsgReadStringSet(reply, guids);
  if (st != 0) {
    LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure while reading message: %s",
                   MsgErr2Str(st));
    return false;
  }
  return *status == 0;
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

void Echo(const Options& opts, int type, uint32_t options) {
  Say("Options");
  Say("------------");
  Say(std::string("force:         ") + YesNo(opts.force));
  Say("verbose:       yes");
  Say(std::string("ignoremembers: ") + YesNo(opts.ignoreMembers));
  Say(std::string("type:          ") + DSObjectTypeToObjectName(type));
  Say(std::string("name:          ") + opts.name);
  Say(" ");
  Say("Actions");
  Say("------------");
  Say("flush:         yes");
  Say(std::string("refresh:       ") + YesNo(options & kRefresh));
  Say(std::string("membership:    ") + YesNo(options & kMembership));
  Say(" ");
  Say(opts.checkOnly    ? "Checking object in cache ... "
      : opts.flushOnly  ? "Flushing object ... "
      : opts.ignoreMembers ? "Refreshing object ... "
                        : "Refreshing object with membership ... ");
}

// The exit code of an unsuccessful answer, and whether it counts as success.
int Outcome(const Options& opts, uint32_t options, int32_t status, bool* success) {
  *success = false;
  if (status == 7) return ERR_ENTRYRESYNC::ENTRYRESYNC_ONLY_RUN_ROOT;
  if (status == 6) return ERR_ENTRYRESYNC::OBJECT_TYPE_NOT_SUPPORTED;
  if (opts.checkOnly) {
    if (status == 2) {
      *success = true;
      return ERR_ENTRYRESYNC::OBJECT_FOUND_CACHE;
    }
    if (status == 3) return ERR_ENTRYRESYNC::OBJECT_NOT_FOUND_CACHE;
    return ERR_ENTRYRESYNC::UNKNOWN_ERROR_OCCURED;
  }
  if (options & kRefresh)
    return status == 1 ? ERR_ENTRYRESYNC::OBJECT_NOT_FOUND : ERR_ENTRYRESYNC::UNKNOWN_ERROR_OCCURED;
  if (status == 3 || status == 4) {
    *success = true;
    return status == 3 ? ERR_ENTRYRESYNC::OBJECT_NOT_FOUND_CACHE
                       : ERR_ENTRYRESYNC::OBJECT_FLUSHED_FROM_CACHE;
  }
  return ERR_ENTRYRESYNC::FAILED_FLUSH_OBJECT_FROM;
}

int main2(int argc, char** argv) {
  static Options opts;
  opterr = 0;
  gOptionsText = GetCliOptionsString(argc, argv);
  if (rootCheck(kLogger) != 0) {
    Failed(ERR_COMMON::ROOT_PRIVILEGE_REQUIRED);
    return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
  }
  static const struct option kLong[] = {
      {"force", no_argument, nullptr, 'f'},        {"user", required_argument, nullptr, 'u'},
      {"group", required_argument, nullptr, 'g'},  {"help", no_argument, nullptr, 'h'},
      {"ignoremembers", no_argument, nullptr, 'i'}, {"version", no_argument, nullptr, 'v'},
      {"verbose", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "fg:hiu:vVoc", kLong, nullptr)) != -1) {
    switch (c) {
      case 'f': opts.force = true; break;
      case 'u': opts.user = true; opts.name = optarg; break;
      case 'g': opts.group = true; opts.name = optarg; break;
      case 'i': opts.ignoreMembers = true; break;
      case 'V': opts.verbose = true; break;
      case 'o': opts.flushOnly = true; break;
      case 'c': opts.checkOnly = true; break;
      case 'h':
        PrintUsage();
        return 0;
      case 'v':
        TORVIC_LOG(toolLogger(), Logger::DEBUG, "Ostrel 5.7.0-209");
        std::cout << "Ostrel 5.7.0-209" << std::endl;
        return 0;
      default:
        PrintUsage();
        return ERR_COMMON::USAGE_ERROR;
    }
  }
  if (!opts.user && !opts.group) {
    Say("User or group not specified.");
    PrintUsage();
    return ERR_COMMON::USAGE_ERROR;
  }
  if (opts.user && opts.group) {
    Say("Cannot use -u option with -g option.");
    PrintUsage();
    return ERR_COMMON::USAGE_ERROR;
  }
  uint32_t options = opts.ignoreMembers ? 0 : kMembership;
  if (!machineJoined(toolLogger(), &std::cerr)) {
    Failed(ERR_COMMON::MACHINE_NOT_JOINED);
    Say("Cannot refresh object when machine is not joined to a domain.", Logger::INFO);
    return ERR_COMMON::MACHINE_NOT_JOINED;
  }
  IdlinkdStatus state = GetIdlinkdStatus();
  if (state == IDLINKD_DOWN) {
    Failed(ERR_COMMON::IDLINKD_NOT_RUNNING);
    Say("idlinkd is not running. Cannot refresh object.", Logger::INFO);
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  if (opts.checkOnly) {
    options = kCheckOnly;
  } else if (state == IDLINKD_DISCONNECTED) {
    if (opts.force) {
      Say("idlinkd is in disconnected mode. Object will be flushed but won't be refreshed.");
    } else if (!opts.flushOnly) {
      Failed(ERR_COMMON::IDLINKD_RUNNING_DISCONNECTED_MODE);
      Say("idlinkd is in disconnected mode. Object cannot be refreshed.", Logger::INFO);
      Say("If you want to flush the object without refreshing it,", Logger::INFO);
      Say("please run with -f option.", Logger::INFO);
      return ERR_COMMON::IDLINKD_RUNNING_DISCONNECTED_MODE;
    }
  } else if (!opts.flushOnly) {
    options |= kRefresh;
  }

  ClientContext ctx;
  InitClientContext(&ctx, nullptr, nullptr, "entryresync", "file /var/log/quorvane_client.log",
                    kLogger, "info");
  StartMirx2Logging(&ctx);
  if (!OpenMIRX2Session(&ctx)) {
    FreeClientContext(&ctx);
    Failed(ERR_COMMON::IDLINKD_NOT_RUNNING);
    Say("Error: fail to connect idlinkd");
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  int type = opts.user ? 0 : 1;
  if (opts.verbose) {
    SetRootLoggerToDebug();
    Echo(opts, type, options);
  }
  int32_t status = 0;
  char** guids = nullptr;
  int rc = 0;
  if (SendZoneRefreshObject(&ctx, type, opts.name, options, &status, &guids)) {
    Say("Object refreshed successfully.");
    if (opts.verbose) PrintGuidList(guids);
    AuditEvent(true, "");
  } else {
    bool success = false;
    rc = Outcome(opts, options, status, &success);
    std::string text = ERR_ENTRYRESYNC::ERR_DESC.at(static_cast<ERR_ENTRYRESYNC::NAME_NO>(rc));
    Say(text);
    AuditEvent(success, text);
  }
  FreeMsgStringSet(guids, 0);
  FreeClientContext(&ctx);
  return rc;
}

}  // namespace
}  // namespace entryresync

int main(int argc, char** argv) {
  return RunToolMain(entryresync::kLogger, entryresync::main2, argc, argv);
}
