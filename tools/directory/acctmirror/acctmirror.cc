// acctmirror: the status of idlinkd's local account management, a reload of
// the managed local accounts from the directory, and lists and dumps of the
// managed local users and groups. Root only.
#include <getopt.h>
#include <stdlib.h>

#include <iostream>
#include <string>

#include "lib/client_common/client_context.h"
#include "mirx/msg.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"

using torvic::Logger;

namespace acctmirror {
namespace {

const char kLogger[] = "cli.acctmirror";
const char kCategory[] = "Local Account Management";
constexpr int kEventSuccess = 2000;
constexpr int kEventFailure = 2001;
constexpr MsgType kGetStatus = 111;
constexpr MsgType kReload = 112;
constexpr MsgType kList = 113;
constexpr MsgType kDump = 114;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

enum ActionType : int32_t { ACTION_STATUS = 0, ACTION_RELOAD = 1, ACTION_LIST = 2, ACTION_NONE = 3 };
enum ListType : int32_t { LIST_ALL = 0, LIST_VISIBLE = 1, LIST_REMOVE = 2, LIST_NONE = 3 };
enum ListCategory : int32_t { CATEGORY_USER = 0, CATEGORY_GROUP = 1, CATEGORY_NONE = 2 };

struct Options {
  ActionType action = ACTION_NONE;
  ListType listType = LIST_NONE;
  ListCategory category = CATEGORY_NONE;
  std::string dumpCategory;
  int32_t force = 0;
  int32_t profileOnly = 0;
  bool verbose = false;
};

std::string gOptionsText;

std::string GetOptionActionTypeDesc(ActionType a) {
  switch (a) {
    case ACTION_STATUS: return "--status";
    case ACTION_RELOAD: return "--reload";
    case ACTION_LIST: return "--list";
    default: return "";
  }
}

ListType GetListTypeFromString(const char* text) {
  if (text == nullptr) return LIST_NONE;
  std::string t = text;
  if (t == "all") return LIST_ALL;
  if (t == "visible") return LIST_VISIBLE;
  if (t == "remove") return LIST_REMOVE;
  return LIST_NONE;
}

std::string GetListTypeDesc(ListType t) {
  switch (t) {
    case LIST_ALL: return "all";
    case LIST_VISIBLE: return "visible";
    case LIST_REMOVE: return "remove";
    default: return "";
  }
}

std::string GetListCategoryDesc(ListCategory c) {
  switch (c) {
    case CATEGORY_USER: return "user";
    case CATEGORY_GROUP: return "group";
    default: return "";
  }
}

std::string GetOptionListCategoryDesc(ListCategory c) {
  return c == CATEGORY_NONE ? "" : "--" + GetListCategoryDesc(c);
}

void Event(bool success, const std::string& failure) {
  ToolRunEvent(kCategory, success ? kEventSuccess : kEventFailure, gOptionsText, failure);
}

void Report(std::ostream& out, const std::string& line, int level) {
  TORVIC_LOG(toolLogger(), level, "%s", line.c_str());
  out << line << std::endl;
}

const char* const kUsage[] = {
    "List currently managed local accounts, get status of local account management,",
    "and force reload of local accounts from Active Directory",
    "usage: acctmirror  [--status, -s]",
    "                      [--reload, -R [--force, -f] [--profileonly, -p]]",
    "                      [--list, -l <all, visible, remove> <--user, -u>|<--group, -g>]",
    "options:",
    "   -s, --status       Check if management of local account is currently enabled or disable in UNIX agent.",
    "                      If Unix agent is not running, get the value from ostrel.conf,",
    "                      at the same time 156 and 157 code is returned for Enable and Display status correspondingly",
    "   -R, --reload       Sync local user, local group file and APU list with information in Active Directory.",
    "                      This should fail with error if UNIX agent is disconnected or not running,",
    "                      or local account management is disabled.",
    "   -f, --force        Use with --reload option.",
    "                      Force reload of managed local user, local groups from Active Directory,",
    "                      regardless if AD contain newer information or not, and update local passwd/group",
    "                      This will fail with error if UNIX agent is disconnected or not running,",
    "                      or local account management is disabled.",
    "   -p, --profileonly  Use with --reload option.",
    "                      Reload the local user profile, local group profile only.",
    "   -l, --list <all, visible, remove>",
    "                      Use in conjunction with --user or --group option to list local users or local groups.",
    "                      Each of the entries display is in the file native format.",
    "                      User can specify what type of local account to list, and acceptable values",
    "                      are:",
    "                          visible: local profile accounts that are visible in the computer",
    "                          remove: local accounts that are marked for removal in the computer",
    "                          all: complete list of local accounts currently cached in UNIX agent",
    "                      This should fail with error if UNIX agent is not running, or local account management is disabled",
    "   -u, --user         Use with --list, when specify, return local user information",
    "   -g, --group        Use with --list, when specify, return local group information",
    "   -V, --verbose      Display verbose step by step information to help debug problem.",
    "                      It also log debug log messages to system log.",
    "   -v, --version      Display version information for the installed software",
    "   -h, --help         Print this help information and exit",
};

void printUsage() {
  for (const char* line : kUsage) std::cout << line << "\n";
  std::cout << std::endl;
}

[[noreturn]] void Refuse(const std::string& text) {
  TORVIC_LOG(toolLogger(), Logger::WARN, "%s", text.c_str());
  std::cerr << text << std::endl;
  exit(ERR_COMMON::USAGE_ERROR);
}

void CheckOptions(const Options& opts, ActionType action, ListCategory category) {
  if (action != ACTION_NONE) {
    if (opts.action != ACTION_NONE) Refuse("Error: multiple action are not allowed.");
    return;
  }
  if (category != CATEGORY_NONE) {
    if (opts.category != CATEGORY_NONE) Refuse("Error: multiple categories are not allowed.");
    return;
  }
  if (opts.action == ACTION_NONE) {
    printUsage();
    exit(ERR_COMMON::USAGE_ERROR);
  }
  if (opts.action == ACTION_LIST && opts.category == CATEGORY_NONE)
    Refuse("Error: options --list should be used in conjunction with --user/--group.");
  if (opts.action != ACTION_LIST && opts.category != CATEGORY_NONE)
    Refuse("Error: options " + GetOptionActionTypeDesc(opts.action) + " and " +
           GetOptionListCategoryDesc(opts.category) + " cannot be used together.");
  if ((opts.force || opts.profileOnly) && opts.action != ACTION_RELOAD)
    Refuse("Error: options --force/--profileonly should be used in conjunction with --reload.");
}

void LogWriteFailure(ClientContext* ctx, MsgStatus st) {
  LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure in message construction: %s",
                 MsgErr2Str(st));
}

void LogReadFailure(ClientContext* ctx, MsgStatus st) {
  LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure while reading message: %s",
                 MsgErr2Str(st));
}

bool SendGetLocalAcctMgmtStatus(ClientContext* ctx, int* enabled) {
  *enabled = 0;
  MsgData* request = NewClientMsg(ctx, kGetStatus);
  if (request == nullptr) return false;
  MsgData* reply = Send(ctx, request, nullptr);
  if (reply == nullptr) return false;
  int32_t value = 0;
  MsgStatus st = MsgReadBool(reply, &value);
  if (st != 0) {
    LogReadFailure(ctx, st);
    return false;
  }
  *enabled = value ? 1 : 0;
  return true;
}

bool SendReloadLocalAccounts(ClientContext* ctx, int32_t force, int32_t profileOnly,
                             int32_t* status) {
  *status = 0;
  MsgData* request = NewClientMsg(ctx, kReload);
  if (request == nullptr) return false;
  MsgStatus st = MsgWriteBool(request, force);
  if (st == 0) st = MsgWriteBool(request, profileOnly);
  if (st != 0) {
    LogWriteFailure(ctx, st);
    return false;
  }
  MsgData* reply = Send(ctx, request, nullptr);
  if (reply == nullptr) return false;
  st = MsgReadInt32(reply, status);
  if (st != 0) {
    LogReadFailure(ctx, st);
    return false;
  }
  return true;
}

// The status and, after 0, the entries of a list or dump reply.
bool ReadEntries(ClientContext* ctx, MsgData* reply, char*** entries) {
  int32_t status = 0;
  MsgStatus st = MsgReadInt32(reply, &status);
  if (st == 0 && status == 0) st = MsgReadStringSet(reply, entries);
  if (st != 0) {
    LogReadFailure(ctx, st);
    return false;
  }
  return status == 0;
}

bool SendListLocalAccount(ClientContext* ctx, ListType type, ListCategory category,
                          char*** entries) {
  *entries = nullptr;
  MsgData* request = NewClientMsg(ctx, kList);
  if (request == nullptr) return false;
  MsgStatus st = MsgWriteString(request, GetListTypeDesc(type).c_str());
  if (st == 0) st = MsgWriteString(request, GetListCategoryDesc(category).c_str());
  if (st != 0) {
    LogWriteFailure(ctx, st);
    return false;
  }
  MsgData* reply = Send(ctx, request, nullptr);
  return reply != nullptr && ReadEntries(ctx, reply, entries);
}

bool SendDumpLocalAccount(ClientContext* ctx, const std::string& category, char*** entries) {
  *entries = nullptr;
  MsgData* request = NewClientMsg(ctx, kDump);
  if (request == nullptr) return false;
  MsgStatus st = MsgWriteString(request, category.c_str());
  if (st != 0) {
    LogWriteFailure(ctx, st);
    return false;
  }
  MsgData* reply = Send(ctx, request, nullptr);
  return reply != nullptr && ReadEntries(ctx, reply, entries);
}

void PrintList(char** entries) {
  if (entries == nullptr) return;
  for (char** e = entries; *e != nullptr; ++e) {
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", *e);
    std::cout << *e << "\n";
  }
  std::cout.flush();
}

bool ConfiguredEnabled() {
  return torvic::Props().getBool(torvic::PN::IDLINKD_LOCAL_ACCOUNT_MANAGE, false);
}

// The status answer: the event, the line and its exit code.
int StatusAnswer(bool enabled) {
  Event(true, "");
  int code = enabled ? ERR_ACCTMIRROR::MANAGE_LOCAL_ACCOUNT_FEATURE
                     : ERR_ACCTMIRROR::MANAGE_LOCAL_ACCOUNT_FEATURE_2;
  Report(std::cout, ERR_ACCTMIRROR::ERR_DESC.at(static_cast<ERR_ACCTMIRROR::NAME_NO>(code)),
         Logger::DEBUG);
  return code;
}

int main2(int argc, char** argv) {
  static Options opts;
  gOptionsText = GetCliOptionsString(argc, argv);
  int result = -1;
  std::string failure;
  if (rootCheck(kLogger) != 0) {
    Event(false, ERR_COMMON::ERR_DESC.at(ERR_COMMON::ROOT_PRIVILEGE_REQUIRED));
    return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
  }
  if (argc < 2) {
    printUsage();
    return ERR_COMMON::USAGE_ERROR;
  }
  static const struct option kLong[] = {
      {"status", no_argument, nullptr, 's'},      {"reload", no_argument, nullptr, 'R'},
      {"force", no_argument, nullptr, 'f'},       {"profileonly", no_argument, nullptr, 'p'},
      {"dump", required_argument, nullptr, 'd'},  {"list", required_argument, nullptr, 'l'},
      {"user", no_argument, nullptr, 'u'},        {"group", no_argument, nullptr, 'g'},
      {"verbose", no_argument, nullptr, 'V'},     {"version", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},        {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "sRfpd:l:ugVvh", kLong, nullptr)) != -1) {
    switch (c) {
      case 's':
        CheckOptions(opts, ACTION_STATUS, CATEGORY_NONE);
        opts.action = ACTION_STATUS;
        break;
      case 'R':
        CheckOptions(opts, ACTION_RELOAD, CATEGORY_NONE);
        opts.action = ACTION_RELOAD;
        break;
      case 'l':
        CheckOptions(opts, ACTION_LIST, CATEGORY_NONE);
        opts.action = ACTION_LIST;
        if (optarg[0] == '-' || (opts.listType = GetListTypeFromString(optarg)) == LIST_NONE) {
          printUsage();
          return ERR_COMMON::USAGE_ERROR;
        }
        break;
      case 'u':
        CheckOptions(opts, ACTION_NONE, CATEGORY_USER);
        opts.category = CATEGORY_USER;
        break;
      case 'g':
        CheckOptions(opts, ACTION_NONE, CATEGORY_GROUP);
        opts.category = CATEGORY_GROUP;
        break;
      case 'f': opts.force = 1; break;
      case 'p': opts.profileOnly = 1; break;
      case 'd':
        if (std::string(optarg) == "user" || std::string(optarg) == "group")
          opts.dumpCategory = optarg;
        break;
      case 'V': opts.verbose = true; break;
      case 'v':
        std::cout << "Ostrel 5.7.0-209" << std::endl;
        return 0;
      default:  // -h, an unknown option, a missing argument
        printUsage();
        return ERR_COMMON::USAGE_ERROR;
    }
  }
  if (opts.dumpCategory.empty()) CheckOptions(opts, ACTION_NONE, CATEGORY_NONE);

  ClientContext ctx;
  try {
    InitClientContext(&ctx, nullptr, nullptr, "acctmirror", "file /var/log/quorvane_client.log",
                      "log.acctmirror", "info");
    // Released on every way out, the early answers included.
    struct Release {
      ClientContext* ctx;
      ~Release() { FreeClientContext(ctx); }
    } release{&ctx};
    StartMirx2Logging(&ctx);
    if (!OpenMIRX2Session(&ctx)) {
      if (opts.action == ACTION_STATUS && opts.dumpCategory.empty())
        return StatusAnswer(ConfiguredEnabled());
      std::string text = ERR_COMMON::ERR_DESC.at(ERR_COMMON::IDLINKD_NOT_RUNNING);
      Event(false, text);
      Report(std::cerr, text, Logger::WARN);
      return ERR_COMMON::IDLINKD_NOT_RUNNING;
    }
    char** entries = nullptr;
    if (!opts.dumpCategory.empty()) {
      if (!SendDumpLocalAccount(&ctx, opts.dumpCategory, &entries)) return -1;
      PrintList(entries);
      FreeMsgStringSet(entries, 0);
      return 0;
    }
    int enabled = 0;
    if (!SendGetLocalAcctMgmtStatus(&ctx, &enabled)) enabled = ConfiguredEnabled() ? 1 : 0;
    if (opts.action == ACTION_STATUS) return StatusAnswer(enabled != 0);
    if (opts.action == ACTION_RELOAD) {
      if (!enabled) {
        failure =
            "The local account management is disabled, can't reload local account. Please "
            "enable it first";
        Report(std::cerr, failure, Logger::WARN);
      } else {
        int32_t status = 0;
        if (SendReloadLocalAccounts(&ctx, opts.force, opts.profileOnly, &status) && status == 0) {
          result = 0;
        } else {
          result = ERR_ACCTMIRROR::FAILED_RELOAD_LOCAL_ACCOUNT;
          failure = ERR_ACCTMIRROR::ERR_DESC.at(ERR_ACCTMIRROR::FAILED_RELOAD_LOCAL_ACCOUNT);
          Report(std::cerr, failure, Logger::WARN);
        }
      }
    } else if (opts.action == ACTION_LIST) {
      if (!enabled) {
        failure =
            "The local account management is disabled, can't list local account. Please enable "
            "it first.";
        Report(std::cerr, failure, Logger::WARN);
      } else if (SendListLocalAccount(&ctx, opts.listType, opts.category, &entries)) {
        PrintList(entries);
        FreeMsgStringSet(entries, 0);
        result = 0;
      } else {
        result = ERR_ACCTMIRROR::FAILED_LIST_LOCAL_ACCOUNT;
        failure = ERR_ACCTMIRROR::ERR_DESC.at(ERR_ACCTMIRROR::FAILED_LIST_LOCAL_ACCOUNT);
        Report(std::cerr, failure, Logger::WARN);
      }
    }
  } catch (const std::exception& e) {
    failure = std::string("Error: ") + e.what();
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", failure.c_str());
    if (opts.verbose) std::cerr << failure << std::endl;
  }
  Event(result == 0, failure);
  return result;
}

}  // namespace
}  // namespace acctmirror

int main(int argc, char** argv) {
  return RunToolMain(acctmirror::kLogger, acctmirror::main2, argc, argv);
}
