// linkrestart: makes the running idlinkd re-read its settings, reload its
// module or regenerate the configuration files it manages; root only.
#include <getopt.h>
#include <libgen.h>

#include <iostream>
#include <string>

#include "lib/client_common/client_context.h"
#include "mirx/msg.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/system_services.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

using torvic::Logger;

namespace linkrestart {
namespace {

const char kLogger[] = "cli.linkrestart";
constexpr int kEventSuccess = 2500;
constexpr int kEventFailure = 2501;
constexpr MsgType kReloadProps = 104;
constexpr MsgType kReloadModule = 108;
constexpr MsgType kUpdateConfFile = 110;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

struct Options {
  bool config = false;
  bool module = false;
  bool update = false;
};

std::string gOptionsText;

void Say(std::ostream& out, const std::string& line, int level = Logger::DEBUG) {
  TORVIC_LOG(toolLogger(), level, "%s", line.c_str());
  out << line << std::endl;
}

void RecordFailure(int code) {
  ToolRunEvent(kEventFailure, gOptionsText, ResultCodeMessage(ERR_LINKRESTART::ERR_DESC, code));
}

void usage(const std::string& program) {
  std::cout << "Force idlinkd to reload the ostrel.conf properties file, reload module,\n"
               "or update Ostrel managed configuration files\n"
               "usage: "
            << program
            << "\n"
               "   -c, --config       Force idlinkd to reload the ostrel.conf properties file\n"
               "   -m, --module       Force idlinkd to reload module\n"
               "   -u, --update       Force idlinkd to update Ostrel managed configuration files\n"
               "   -h, --help         Print this help information and exit\n"
            << std::endl;
}

// One control request answered by an int32 status; -1 when it fails here.
int SendRequest(ClientContext* ctx, MsgType type, const char* item) {
  int32_t status = -1;
  MsgData* request = NewClientMsg(ctx, type);
  if (request == nullptr) return -1;
  if (item != nullptr) {
    MsgStatus st = MsgWriteString(request, item);
    if (st != 0) {
      LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure in message construction: %s",
                     MsgErr2Str(st));
      return -1;
    }
  }
  MsgData* reply = Send(ctx, request, nullptr);
  if (reply == nullptr) return -1;
  MsgStatus st = MsgReadInt32(reply, &status);
  if (st != 0) {
    LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure while reading message: %s",
                   MsgErr2Str(st));
    return -1;
  }
  return status;
}

int SendReloadPropsRequest(ClientContext* ctx) { return SendRequest(ctx, kReloadProps, nullptr); }
int SendReloadModuleRequest(ClientContext* ctx) {
  return SendRequest(ctx, kReloadModule, nullptr);
}
int SendUpdateConfFileRequest(ClientContext* ctx) {
  return SendRequest(ctx, kUpdateConfFile, "slapd.conf");
}

// The daemon's DNS cache flushed over the legacy socket; 0, or the exit code.
int FlushDnsCache() {
  try {
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    session.authenticateProcess();
    session.flushCache(torvic::FLUSH_DNS_CACHE);
    return 0;
  } catch (const torvic::IOException&) {
    RecordFailure(ERR_COMMON::IDLINKD_NOT_RUNNING);
    Say(std::cerr, "Error: fail to connect idlinkd");
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  } catch (const std::exception& e) {
    RecordFailure(ERR_COMMON::OTHER_MISC_ERRORS);
    Say(std::cerr, std::string("Unexpected error: ") + e.what(), Logger::INFO);
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
}

// A failed request: its line on standard output, the failure recorded.
int RequestFailed(ClientContext* ctx, int code, const char* what, int status) {
  RecordFailure(code);
  Say(std::cout, std::string(what) + ": " + std::to_string(status));
  FreeClientContext(ctx);
  return code;
}

int main2(int argc, char** argv) {
  gOptionsText = GetCliOptionsString(argc, argv);
  if (rootCheck(kLogger) != 0) {
    RecordFailure(ERR_COMMON::ROOT_PRIVILEGE_REQUIRED);
    return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
  }
  static Options opts;
  opterr = 0;
  std::string program = argv[0];
  program = basename(&program[0]);
  static const struct option kLong[] = {
      {"config", no_argument, nullptr, 'c'}, {"module", no_argument, nullptr, 'm'},
      {"update", no_argument, nullptr, 'u'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "cmuh", kLong, nullptr)) != -1) {
    switch (c) {
      case 'c': opts.config = true; break;
      case 'm': opts.module = true; break;
      case 'u': opts.update = true; break;
      case 'h':
        usage(program);
        return 0;
      default: {
        const char* arg = optind < argc ? argv[optind] : argv[optind - 1];
        Say(std::cerr, std::string("Invalid option ") + arg + " ");
        usage(program);
        return ERR_COMMON::USAGE_ERROR;
      }
    }
  }
  if (!machineJoined(toolLogger(), &std::cerr)) {
    RecordFailure(ERR_COMMON::MACHINE_NOT_JOINED);
    return ERR_COMMON::MACHINE_NOT_JOINED;
  }
  if (!opts.update) {
    int rc = FlushDnsCache();
    if (rc != 0) return rc;
  }

  ClientContext ctx;
  InitClientContext(&ctx, nullptr, nullptr, "linkrestart", "file /var/log/quorvane_client.log",
                    "log.linkrestart", "info");
  ctx.signMode = MIRX2_SIGN_ALLOWED;
  StartMirx2Logging(&ctx);
  if (!OpenMIRX2Session(&ctx)) {
    FreeClientContext(&ctx);
    RecordFailure(ERR_COMMON::IDLINKD_NOT_RUNNING);
    Say(std::cerr, "Error: fail to connect idlinkd");
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  if (!opts.config && !opts.module && !opts.update) opts.config = true;
  if (opts.config) {
    int status = SendReloadPropsRequest(&ctx);
    if (status != 0)
      return RequestFailed(&ctx, ERR_LINKRESTART::ERROR_RELOADING_OSTREL_CONF,
                           "Error in reloading ostrel.conf", status);
    torvic::ReConfigSystemServices("flush", true);
  }
  if (opts.module) {
    int status = SendReloadModuleRequest(&ctx);
    if (status != 0)
      return RequestFailed(&ctx, ERR_LINKRESTART::ERROR_RELOADING_MODULE,
                           "Error in reloading module", status);
  }
  if (opts.update) {
    int status = SendUpdateConfFileRequest(&ctx);
    if (status != 0)
      return RequestFailed(&ctx, ERR_LINKRESTART::ERROR_UPDATING_OSTREL_MANAGED,
                           "Error in updating Ostrel managed configuration files", status);
  }
  FreeClientContext(&ctx);
  ToolRunEvent(kEventSuccess, gOptionsText);
  return 0;
}

}  // namespace
}  // namespace linkrestart

int main(int argc, char** argv) {
  return RunToolMain(linkrestart::kLogger, linkrestart::main2, argc, argv);
}
