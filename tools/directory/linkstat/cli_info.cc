// linkstat: the directory-client diagnostics tool. One task per run: parse
// the command line, make the diagnostics context, run the checks several
// tasks share, then the task of the dispatch table; its result is the exit
// status.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/linkstat/computer_report.h"
#include "tools/directory/linkstat/connectivity.h"
#include "tools/directory/linkstat/domain_report.h"
#include "tools/directory/linkstat/hlx_report.h"
#include "tools/directory/linkstat/join_status.h"
#include "tools/directory/linkstat/linkstat_context.h"
#include "tools/directory/linkstat/linkstat_options.h"
#include "tools/directory/linkstat/password_check.h"
#include "tools/directory/linkstat/support_report.h"
#include "tools/directory/linkstat/sysinfo_report.h"
#include "tools/directory/linkstat/version_report.h"
#include "ulmo/torvic_exception.h"
#include "zolt/setting.h"

namespace {

const char kLogger[] = "cli.linkstat";

torvic::LoggerPtr Log() { return torvic::getLogger(kLogger); }

struct Run {
  LinkstatContext& ctx;
  const LinkstatOptions& opts;
  std::ostream* verbose;
};

// The zone counts are not part of this build.
int NotInThisBuild(Run& r) {
  std::cerr << "linkstat: --" << TaskToString(r.opts.task) << " is not available in this version." << std::endl;
  return 6;
}

struct TaskRow {
  TaskTypes task;
  int (*run)(Run&);
};

const TaskRow kTasks[] = {
    {TASK_ALL, [](Run& r) { return ShowAllJoinStatus(r.ctx, r.opts.serverName, r.verbose); }},
    {TASK_DIAG, [](Run& r) { return ShowDiagnosticInfo(r.ctx, r.opts.serverName, r.verbose); }},
    {TASK_DOMAIN, [](Run& r) { return ShowBriefDomain(r.ctx); }},
    {TASK_ZONE, [](Run& r) { return ShowBriefZone(r.ctx, r.opts.serverName); }},
    {TASK_ZONEDN, [](Run& r) { return ShowBriefZoneDN(r.ctx); }},
    {TASK_SITE, [](Run& r) { return ShowBriefSite(r.ctx); }},
    {TASK_SERVER, [](Run& r) { return ShowBriefServer(r.ctx); }},
    {TASK_NAME, [](Run& r) { return ShowBriefName(r.ctx); }},
    {TASK_MODE, [](Run& r) { return ShowBriefMode(r.ctx); }},
    {TASK_CONFIG, [](Run&) { return ShowConfigFile(); }},
    {TASK_SUPPORT,
     [](Run& r) {
       return ShowSupportInfo(r.ctx, r.opts.outputFile, r.opts.extraPaths, r.opts.serverName, r.verbose);
     }},
    {TASK_DEBUGCACHE, [](Run& r) { return ShowDebugCache(r.ctx); }},
    {TASK_COMPUTER, [](Run& r) { return ShowDiagComputerAccount(r.ctx, r.opts.serverName, r.verbose); }},
    {TASK_AUTH, [](Run& r) { return CheckUserPassword(r.ctx, r.opts.serverName, r.verbose, false); }},
    {TASK_NTLMAUTH, [](Run& r) { return CheckNtlmUserPassword(r.ctx, r.opts.serverName, r.verbose, false); }},
    {TASK_TEST, [](Run& r) { return ShowTest(r.ctx, r.opts.serverName, r.verbose); }},
    {TASK_JOINEDCOUNT, NotInThisBuild},
    {TASK_VERSION, [](Run&) { return ShowVersion(); }},
    {TASK_KELVARON_VERSION, [](Run&) { return ShowKelvaronVersion(); }},
    {TASK_PRODUCT_VERSION, [](Run&) { return ShowKelvaronVersion(); }},
    {TASK_GC, [](Run& r) { return ShowBriefGC(r.ctx); }},
    {TASK_SYSINFO, [](Run& r) { return ShowSysinfo(r.ctx, r.opts.sysinfoModules, r.verbose); }},
    {TASK_HLXINFO, [](Run& r) { return ShowHLXInfo(r.ctx); }},
};

int Dispatch(Run& r) {
  for (const TaskRow& row : kTasks)
    if (row.task == r.opts.task) return row.run(r);
  return NotInThisBuild(r);
}

// The checks several tasks share before they run: -1 to go on, else the
// exit status.
int PreChecks(LinkstatContext& ctx, const LinkstatOptions& opts, std::ostream* verbose) {
  auto credentials = [&]() {
    if (ctx.identifier == nullptr) return -1;
    int rc = CheckUserPassword(ctx, opts.serverName, verbose, true);
    return rc != 0 ? rc : -1;
  };
  switch (opts.task) {
    case TASK_DIAG:
    case TASK_SUPPORT:
    case TASK_TEST:
      if (!ctx.isJoined && opts.taskDomain == nullptr) {
        printUsage("No domain specified\nSpecify a domain or join the machine to a domain\n");
        return 7;
      }
      return -1;
    case TASK_DEBUGCACHE:
    case TASK_COMPUTER:
      if (!ctx.isJoined) {
        std::cerr << "Not joined to any domain." << std::endl;
        return 10;
      }
      return credentials();
    case TASK_JOINEDCOUNT:
    case TASK_SYSINFO:
      return credentials();
    default:
      return -1;
  }
}

int main2(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  static std::unique_ptr<Identifier> identifier;
  static std::unique_ptr<LinkstatOptions> options;
  if (!identifier) identifier.reset(new Identifier(nullptr));
  if (!options) options.reset(new LinkstatOptions(TASK_ALL));
  int rc = ParseCommandLineOpts(argc, argv, *identifier, *options);
  if (rc != 0) return rc;
  if (options->task == TASK_HELP) return 0;
  std::ostream* verbose = options->verbose ? &std::cerr : nullptr;
  LinkstatContext ctx(options->bindIdentifier, options->taskDomain);
  if (geteuid() == 0 && ctx.isJoined) {
    try {
      zolt::CheckEssentialKSets();
    } catch (const TORVICException& e) {
      std::cerr << e.what() << std::endl << "This computer is not joined to a domain correctly!" << std::endl;
    }
  }
  TORVIC_LOG(Log(), torvic::Logger::TRACE, "Disable cache, as linkstat does not need it.");
  torvic::Props().setProperty(torvic::PN::TORVICD_CACHE_DISABLE, "true");
  torvic::gNoCacheMode.reset();
  rc = PreChecks(ctx, *options, verbose);
  if (rc >= 0) return rc;
  Run run{ctx, *options, verbose};
  try {
    rc = Dispatch(run);
  } catch (const torvic::Base_Exception& e) {
    std::cerr << "Internal error: " << e.what() << std::endl;
    rc = 3;
  }
  std::cout.flush();
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return RunToolMain(kLogger, main2, argc, argv); }
