// cachepurge: has idlinkd expire, flush or refresh its caches (object
// caches whole or one object, authorization data, DNS, trusts, bindings,
// connectors, health history); with the daemon down and the flush
// confirmed, removes its cache files itself. Root only.
#include <getopt.h>
#include <unistd.h>

#include <iostream>
#include <list>
#include <memory>
#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/cache_names.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/post_hook.h"
#include "tools/directory/common/system_services.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

using torvic::Logger;

namespace cachepurge {
namespace {

const char kLogger[] = "cli.cachepurge";
constexpr int kEventSuccess = 2600;
constexpr int kEventFailure = 2601;
const char kAuthCache[] = "/var/ostrel/pj.cache";
constexpr int kResultDisconnected = 19;
constexpr int kResultRebuilding = 44;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

struct Options {
  bool verbose = false;
  bool force = false;
  bool intended = false;
  uint32_t flags = 0;
  const char* objectGuid = nullptr;
};

std::string gOptionsText;

void Say(std::ostream& out, const std::string& line) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line.c_str());
  out << line << std::endl;
}

void RecordFailure(int code) {
  ToolRunEvent(kEventFailure, gOptionsText, ResultCodeMessage(ERR_CACHEPURGE::ERR_DESC, code));
}

const char* const kUsage[] = {
    "usage: cachepurge [options] ",
    "  Without option, default is to expire in the DC and GC cache,",
    "  and schedule a rebuild of PJ cache",
    "options:",
    "  -f, --force              Remove idlinkd cache, and force idlinkd to fetch",
    "                           everything from Active Directory.",
    "  -y, --intended           a flag working with --force, use it if you intended",
    "                           to flush cache when idlinkd is not running or",
    "                           or disconnected",
    "  -a, --auth               flush cached authorization data",
    "  -d, --dns                flush the idlinkd dns cache and DC locator cache",
    "  -e, --expire             expire everything in the DC and GC object cache",
    "  -o, --objects            flush only the DC and GC object cache",
    "  -t, --trusts             rediscover the trusted domains",
    "  -b, --bindings           force idlinkd to refresh its connections to domain",
    "                           controllers in the trusted domains in order to find",
    "                           more efficient ones or potentially to redistribute the",
    "                           connection load per server.",
    "  -c, --connectors         force idlinkd to refresh the Quorvane Connector information",
    "  -H, --health             flush system health history",
    "  -v, --version            print version information",
    "  -V, --verbose            print debugging information",
    "  -h, --help               print this help information and exit.",
};

void printUsage() {
  for (const char* line : kUsage) std::cout << line << "\n";
  std::cout.flush();
}

// The kinds after which the post-command hooks run, from the setting.
uint32_t HookMask(bool verbose) {
  uint32_t mask = 0;
  std::shared_ptr<const std::list<std::string>> values =
      torvic::Props().getValueList(torvic::PN::CLI_HOOK_CACHEPURGE_CACHE, "o, a");
  for (const std::string& v : *values) {
    switch (v.empty() ? '\0' : v[0]) {
      case 'o': mask |= torvic::FLUSH_OBJ_CACHE; break;
      case 'a': mask |= torvic::FLUSH_AUTH_STORE; break;
      case 'd': mask |= torvic::FLUSH_DNS_CACHE; break;
      case 't': mask |= torvic::FLUSH_TRUSTS_CACHE; break;
      case 'b': mask |= torvic::FLUSH_REFRESH_BINDING; break;
      case 'c': mask |= torvic::FLUSH_REFRESH_CONNECTORS; break;
      case 'H': mask |= torvic::FLUSH_SYSTEM_HEALTH; break;
      default:
        TORVIC_LOG(toolLogger(), Logger::DEBUG, "Invalid cache type.");
        if (verbose) std::cerr << "Invalid cache type." << std::endl;
    }
  }
  return mask;
}

std::string Refusal(const char* state) {
  char text[512];
  snprintf(text, sizeof text,
           "Ostrel is %s.\nFlush all caches will cause no AD user to be able to login.\nIf this "
           "is intended, please run \"cachepurge -f -y\"",
           state);
  return text;
}

std::string FailedText(int result) {
  return "Failed to flush cache:" + torvic::LocalRpcSession::errorString(result) +
         " (rc=" + std::to_string(result) + ")";
}

void flushCache(Options& opts) {
  // The state first: the session connects at once, which a daemon that is
  // down would refuse before the confirmed flush could remove its files.
  IdlinkdStatus state = GetIdlinkdStatus();
  bool down = state == IDLINKD_DOWN;
  if ((down || state == IDLINKD_DISCONNECTED) && !(opts.force && opts.intended))
    TORVIC_THROW(torvic::BadDataException, 7, "%s",
                 Refusal(down ? "not running" : "in disconnected mode").c_str());
  if (down) {
    if (opts.flags & torvic::FLUSH_OBJ_CACHE)
      for (const char* const* name = cacheNames; **name != '\0'; ++name) unlink(*name);
    if (opts.flags & torvic::FLUSH_AUTH_STORE) unlink(kAuthCache);
    return;
  }
  torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "session opened");
  session.authenticateProcess();
  int result = opts.objectGuid != nullptr && *opts.objectGuid != '\0'
                   ? session.flushCache(std::string(opts.objectGuid))
                   : session.flushCache(opts.flags);
  if (result == 0) return;
  if (result == kResultRebuilding)
    TORVIC_THROW(torvic::TryAgainException, -1, "%s", FailedText(result).c_str());
  if (result == kResultDisconnected)
    TORVIC_THROW(torvic::BadDataException, 7, "%s", Refusal("in disconnected mode").c_str());
  TORVIC_THROW(torvic::BadDataException, -1, "%s", FailedText(result).c_str());
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// The flush and its report; the result code.
int FlushAndReport(Options& opts) {
  try {
    if (opts.verbose) {
      SetRootLoggerToDebug();
      Say(std::cerr, "Options");
      Say(std::cerr, "------------");
      Say(std::cerr, std::string("force: ") + YesNo(opts.force));
      Say(std::cerr, std::string("verbose: ") + YesNo(opts.verbose));
      Say(std::cerr, std::string("auth: ") + YesNo(opts.flags & torvic::FLUSH_AUTH_STORE));
      Say(std::cerr, std::string("dns: ") + YesNo(opts.flags & torvic::FLUSH_DNS_CACHE));
      Say(std::cerr, std::string("object: ") + YesNo(opts.flags & torvic::FLUSH_OBJ_CACHE));
      Say(std::cerr, std::string("object guid: ") + (opts.objectGuid ? opts.objectGuid : "<null>"));
      Say(std::cerr, "Flushing Cache ... ");
    }
    if (opts.force) opts.flags |= torvic::FLUSH_FORCE;
    flushCache(opts);
    int result = 0;
    if (opts.flags & torvic::FLUSH_DNS_CACHE) Say(std::cout, "DNS cache flushed successfully.");
    if (opts.flags & torvic::FLUSH_AUTH_STORE)
      Say(std::cout, "Authorization cache store flushed successfully.");
    if (opts.flags & torvic::FLUSH_EXPIRE_OBJ_CACHE)
      Say(std::cout, "GC and DC caches expired successfully.");
    if (opts.flags & torvic::FLUSH_OBJ_CACHE) {
      if (opts.objectGuid != nullptr)
        Say(std::cout, std::string("Object with GUID \"") + opts.objectGuid +
                           "\" flushed from DC and GC caches successfully.");
      else
        Say(std::cout, "GC and DC caches flushed successfully.");
      int rc = torvic::ReConfigSystemServices("flush", true);
      if ((rc & 0xffff) != 0) {
        result = ERR_CACHEPURGE::FAILED_FLUSH_SYSTEM_NAME;
        Say(std::cerr, "Error: " + ResultCodeMessage(ERR_CACHEPURGE::ERR_DESC, result));
      }
    }
    if (opts.flags & torvic::FLUSH_REFRESH_CONNECTORS)
      Say(std::cout, "The Quorvane Connector information has been flushed successfully.");
    return result;
  } catch (const torvic::TryAgainException&) {
    int result = ERR_CACHEPURGE::CACHE_FLUSH_OPERATION_SKIPPED;
    Say(std::cerr, "Warning: " + ResultCodeMessage(ERR_CACHEPURGE::ERR_DESC, result));
    return result;
  } catch (const torvic::BadDataException& e) {
    Say(std::cerr, std::string("Error: ") + e.what());
    return e.rc() == 7 ? ERR_COMMON::USAGE_ERROR : ERR_COMMON::OTHER_MISC_ERRORS;
  } catch (const std::exception& e) {
    Say(std::cerr, std::string("Error: ") + e.what());
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
}

int main2(int argc, char** argv) {
  static Options opts;
  opterr = 0;
  gOptionsText = GetCliOptionsString(argc, argv);
  if (rootCheck(kLogger) != 0) {
    RecordFailure(ERR_COMMON::ROOT_PRIVILEGE_REQUIRED);
    return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
  }
  static const struct option kLong[] = {
      {"auth", no_argument, nullptr, 'a'},       {"dns", no_argument, nullptr, 'd'},
      {"pmon", no_argument, nullptr, 'P'},       {"force", no_argument, nullptr, 'f'},
      {"intended", no_argument, nullptr, 'y'},   {"expire", no_argument, nullptr, 'e'},
      {"objects", no_argument, nullptr, 'o'},    {"object", required_argument, nullptr, 'O'},
      {"help", no_argument, nullptr, 'h'},       {"trusts", no_argument, nullptr, 't'},
      {"bindings", no_argument, nullptr, 'b'},   {"connectors", no_argument, nullptr, 'c'},
      {"health", no_argument, nullptr, 'H'},     {"version", no_argument, nullptr, 'v'},
      {"verbose", no_argument, nullptr, 'V'},    {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "abcdefyhoO:tPHvV", kLong, nullptr)) != -1) {
    switch (c) {
      case 'a': opts.flags |= torvic::FLUSH_AUTH_STORE; break;
      case 'd': opts.flags |= torvic::FLUSH_DNS_CACHE; break;
      case 'P': opts.flags |= torvic::FLUSH_PMON; break;
      case 'f': opts.force = true; break;
      case 'y': opts.intended = true; break;
      case 'e': opts.flags |= torvic::FLUSH_EXPIRE_OBJ_CACHE; break;
      case 'o': opts.flags |= torvic::FLUSH_OBJ_CACHE; break;
      case 'O': opts.objectGuid = optarg; break;
      case 't': opts.flags |= torvic::FLUSH_TRUSTS_CACHE; break;
      case 'b': opts.flags |= torvic::FLUSH_REFRESH_BINDING; break;
      case 'c': opts.flags |= torvic::FLUSH_REFRESH_CONNECTORS; break;
      case 'H': opts.flags |= torvic::FLUSH_SYSTEM_HEALTH; break;
      case 'V': opts.verbose = true; break;
      case 'h':
        printUsage();
        return 0;
      case 'v':
        Say(std::cout, "Ostrel 5.7.0-209");
        return 0;
      default:
        printUsage();
        return ERR_COMMON::USAGE_ERROR;
    }
  }
  std::list<std::string> extra = {"/usr/sbin/auditpurge"};
  PostHook hook("cachepurge", extra, toolLogger(), opts.verbose);
  uint32_t mask = HookMask(opts.verbose);
  if (opts.objectGuid != nullptr) {
    if (opts.flags != 0) {
      Say(std::cerr, "Cannot use -O option with -e|-d|-a|-o options.");
      printUsage();
      return ERR_COMMON::USAGE_ERROR;
    }
    opts.flags = torvic::FLUSH_OBJ_CACHE;
  } else if (opts.flags == 0) {
    opts.flags = torvic::FLUSH_DNS_CACHE | torvic::FLUSH_AUTH_STORE |
                 (opts.force ? torvic::FLUSH_OBJ_CACHE : torvic::FLUSH_EXPIRE_OBJ_CACHE);
  }
  if (opts.intended) opts.flags |= torvic::FLUSH_PJCACHE_IF_DISCONNECTED;
  if (opts.flags & torvic::FLUSH_OBJ_CACHE) opts.flags &= ~torvic::FLUSH_EXPIRE_OBJ_CACHE;
  if (!machineJoined(toolLogger(), &std::cerr)) {
    RecordFailure(ERR_COMMON::MACHINE_NOT_JOINED);
    return ERR_COMMON::MACHINE_NOT_JOINED;
  }
  int result = FlushAndReport(opts);
  if (result != 0)
    RecordFailure(result);
  else
    ToolRunEvent(kEventSuccess, gOptionsText);
  if (opts.flags & mask) hook.notifyResult(result);
  return result;
}

}  // namespace
}  // namespace cachepurge

int main(int argc, char** argv) {
  return RunToolMain(cachepurge::kLogger, cachepurge::main2, argc, argv);
}
