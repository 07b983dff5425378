// hostenlist: joins this host to a domain (Zonefree), or precreates a
// computer account for another host.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mirx/secrets/secret_files.h"
#include "platform/libmirx/file_security.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/zone/host_join.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/common/ulmoutils/server_check.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "tools/directory/hostenlist/cache_file_check.h"
#include "tools/directory/hostenlist/cache_preload.h"
#include "tools/directory/hostenlist/join.h"
#include "tools/directory/hostenlist/join_state.h"
#include "tools/directory/hostenlist/options.h"
#include "tools/directory/hostenlist/prefix_check.h"
#include "tools/directory/hostenlist/script_run.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_dn.h"
#include "zolt/osport.h"
#include "zolt/path.h"
#include "zolt/setting.h"

namespace {

const char kServiceScript[] = "/usr/share/ostrel/bin/ostrel";
const char kPostJoinScript[] = "/usr/share/ostrel/bin/ad_postjoin.sh";
const char kLdapConf[] = "/etc/ostrel/openldap/ldap.conf";
const char kPrevious[] = "/var/ostrel/previous";
constexpr int kJoinSucceeded = 2100;
constexpr int kJoinFailed = 2101;

torvic::LoggerPtr Log() { return torvic::getLogger(kHostenlistLogger); }

void Say(const std::string& text) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "%s", text.c_str());
  fprintf(stderr, "%s\n", text.c_str());
}

int Refuse(const std::string& text) {
  Say(text);
  printUsage();
  return 7;
}

// The values every audit event of the run carries.
struct Audit {
  std::string options, zone, domain, computer, user;
  bool posted = false;
  void post(int id, int code) {
    if (posted) return;
    posted = true;
    std::vector<std::string> texts = {options, zone, domain, computer, user};
    if (id == kJoinFailed) {
      std::string d;
      if (code < 6) {
        d = "Unknown error <" + std::to_string(code) + ">";
      } else if (code < 156) {
        auto it = ERR_COMMON::ERR_DESC.find(static_cast<ERR_COMMON::NAME_NO>(code));
        d = it != ERR_COMMON::ERR_DESC.end() ? it->second : "Unknown error <" + std::to_string(code) + ">";
      } else {
        auto it = ERR_HOSTENLIST::ERR_DESC.find(static_cast<ERR_HOSTENLIST::NAME_NO>(code));
        d = it != ERR_HOSTENLIST::ERR_DESC.end() ? it->second : "Unknown error <" + std::to_string(code) + ">";
      }
      texts.push_back(d);
    }
    ToolAuditTrailEvent(kToolRunProduct, kToolRunCategory, id, texts);
  }
};

Audit gAudit;

// The service script with one verb, within the scripts' time limit; a
// time-out is reported here.
ScriptResult RunScript(const char* verb) { return RunJoinScript(kServiceScript, {verb}); }

// Copies the pre-staged cache files that exist in `dir` into the data
// directory: each must be a regular file (never followed as a link),
// checked again on the open descriptor, and is put in place by rename.
bool checkPrestagedCache(const std::string& dir);
bool CopyPrestaged(const std::string& dir);

const char* const kPrestaged[] = {"dc.cache", "gc.cache", "pj.cache"};

bool checkPrestagedCache(const std::string& given) {
  if (given.empty()) {
    Say("Pre-staged cache dir not specified.");
    return false;
  }
  const std::string dir = given.back() == '/' ? given : given + "/";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Say("Pre-staged cache cannot be used: specified cache dir " + dir + " does not exist.");
    return false;
  }
  for (const char* name : kPrestaged) {
    const std::string path = dir + name;
    if (lstat(path.c_str(), &st) != 0) continue;  // absent: skipped
    if (torvic::DoFileSecChk(path, false) != path) {
      Say("Pre-staged cache cannot be used: The following file does not meet requirements:" + lineBreak + "  " +
          path + lineBreak +
          "Pre-staged cache files should be regular file owned by system account,\nshould not be symlink, and "
          "should not be writable by group or other users.");
      return false;
    }
    if (strcmp(name, "pj.cache") != 0 && !isValidDBFile(path)) {
      Say("Pre-staged cache cannot be used: cache file " + path + lineBreak +
          "should be from the same architecture and with the same endianness.");
      return false;
    }
  }
  return true;
}

bool CopyPrestaged(const std::string& dir) {
  for (const char* name : kPrestaged) {
    const std::string from = dir + "/" + name;
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
      if (errno == ENOENT) continue;
      Say("Error: cannot open pre-staged cache file " + from + ": " + strerror(errno));
      return false;
    }
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(in);
      Say("Error: pre-staged cache file " + from + " is not a regular file.");
      return false;
    }
    const std::string to = std::string(torvic::DATA_DIR) + name;
    const std::string tmp = to + ".prestage";
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
      if (n < 0 || write(out, buf, static_cast<size_t>(n)) != n) ok = false;
    }
    if (out >= 0 && (fsync(out) != 0 || close(out) != 0)) ok = false;
    close(in);
    if (!ok || rename(tmp.c_str(), to.c_str()) != 0) {
      unlink(tmp.c_str());
      Say("Error: cannot copy pre-staged cache file " + from + ": " + strerror(errno));
      return false;
    }
  }
  return true;
}

// Starts the daemon by the service script and waits until it answers a
// ping: 0, 15 (the script failed) or 6 (no answer within the wait time).
int startDaemon(Options& o) {
  torvic::Properties& p = torvic::Props();
  const std::string socket = p.getProperty(torvic::PN::TORVICD_SOCKET, torvic::LEGACY_SOCKET_PATH);
  const long long wait = p.getInt(torvic::PN::JOIN_IDLINKD_WAIT_TIME, 60);
  unlink(socket.c_str());
  if (o.verbose) {
    TORVIC_LOG(Log(), torvic::Logger::DIAG, "Starting daemon");
    printf("Starting daemon\n");
  }
  printf("\n");
  fflush(stdout);
  if (!RunScript("start").ok()) {
    Say(std::string("Error: could not start ") + kServiceScript + " ");
    return 15;
  }
  long long poll = p.getInt(torvic::PN::JOIN_IDLINKD_POLL_TIME, 500);
  const long long pauseUs = poll < 1 ? 1000 : poll * 1000;
  // At least one ping, whatever the wait time says.
  long long remaining = wait < 0 ? 0 : wait * 1000000LL;
  int result = 6;
  for (bool first = true; first || remaining > 0; first = false) {
    usleep(static_cast<useconds_t>(pauseUs));
    try {
      torvic::LocalRpcSession s(socket, false, false);
      s.ping();
      result = 0;
      TORVIC_LOG(Log(), torvic::Logger::DIAG, "Idlinkd startup completed!");
      if (o.verbose) printf("Idlinkd startup completed!\n");
      break;
    } catch (const std::exception&) {
      remaining -= pauseUs;
    }
  }
  if (result == 6) {
    char buf[256];
    snprintf(buf, sizeof buf, "\n Error: Failed to start idlinkd within given wait time (in seconds) - %lld",
             wait);
    TORVIC_LOG(Log(), torvic::Logger::INFO, "%s", buf);
    fprintf(stderr, "%s\n", buf);
  }
  return result;
}

// Runs the post-join script when it passes the file check (its
// directories too), by exec with no shell, within the scripts' time limit.
// Its exit status is not looked at; one that does not end in time makes
// the run fail with 6.
int RunPostJoinScript(bool verbose) {
  if (torvic::DoFileSecChk(kPostJoinScript) != kPostJoinScript) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Post join script %s not run: it fails the file check",
               kPostJoinScript);
    return 0;
  }
  struct stat st;
  if (stat(kPostJoinScript, &st) != 0 || (st.st_mode & S_IXUSR) == 0) return 0;
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Executing post join script: %s", kPostJoinScript);
  if (verbose) fprintf(stderr, "Executing post join script: %s\n", kPostJoinScript);
  return RunJoinScript(kPostJoinScript, {}).timedOut ? 6 : 0;
}

int Finish(int code, Options& o, JoinState* state);

int main2(int argc, char** argv) {
  Options& o = TheOptions();
  onAbortExit = [] { gAudit.post(kJoinFailed, 8); };
  bool noTime = false;
  int next = 0;
  switch (ParseOptions(argc, argv, o, &noTime, &next)) {
    case ParseResult::kExit0: return 0;
    case ParseResult::kUsage: return 7;
    case ParseResult::kGo: break;
  }
  gAudit.options = GetCliOptionsString(argc, argv);
  gAudit.zone = getJoinZoneName(o, false);
  if (next >= argc) return Refuse("Error: domain name required.");
  o.domain = argv[next];
  if (next + 1 < argc) return Refuse("Error: too many non-option arguments.");
  gAudit.domain = o.domain;
  gAudit.computer = o.preWin2kName;
  if (!o.dnsName.empty() && o.dnsName.find('.') == std::string::npos) {
    TORVIC_LOG(Log(), torvic::Logger::INFO,
               "Dns name '%s' is not a fully qualified domain name, add domain name '%s' as its domain suffix",
               o.dnsName.c_str(), o.domain);
    o.dnsName += std::string(".") + o.domain;
  }
  gAudit.user = o.user.empty() ? "Administrator" : o.user;
  if (!o.precreate && getuid() != 0) {
    gAudit.post(kJoinFailed, 9);
    Say("Error: hostenlist without precreate may only be run by root.");
    return 9;
  }
  if (o.noPrompt && !o.user.empty() && !o.passwordGiven)
    return Refuse("Error: option -I cannot be used when incomplete credential is provided with the -u option.");
  if (o.prestage) {
    if (!checkPrestagedCache(o.prestageDir)) return 7;
    Say("Use pre-staged cache.");
    if (!CopyPrestaged(o.prestageDir)) return 7;
  }
  if (o.loadGroups && (o.noInit || o.prestage))
    return Refuse("Error: cannot preload zone groups when skipping cache preload or using pre-staged cache.");
  if (o.precreate) {
    char tmp[256] = {0};
    if (GetQuorvaneTempDirForCurrentUser(tmp, sizeof tmp) != 0) {
      gAudit.post(kJoinFailed, 162);
      TORVIC_LOG(Log(), torvic::Logger::INFO, "Failed to create temp directory for precreate join");
      fprintf(stderr, "Failed to create temp directory for precreate join\n");
      return 162;
    }
    const std::string top = std::string(tmp) + "/precreate/";
    const std::string dir = top + std::to_string(geteuid()) + "_" + std::to_string(getpid()) + "/";
    try {
      // Made here, before the file-creation mask closes it: the shared
      // level as /tmp is (every user's runs below it), the run's own 0700.
      if (mkdir(top.c_str(), 01777) == 0) chmod(top.c_str(), 01777);
      if (mkdir(dir.c_str(), 0700) != 0)
        throw torvic::IOException(errno, ("cannot make " + dir + ": " + strerror(errno)).c_str(), __FILE__,
                                  __LINE__, "torvic::IOException");
      zolt::clearSettingsMap();
      zolt::chgDataDir(dir);
    } catch (const std::exception& e) {
      gAudit.post(kJoinFailed, 162);
      fprintf(stderr, "Failed to change data directory to %s - %s\n", dir.c_str(), e.what());
      return 162;
    }
  }
  o.setTime = noTime ? false : torvic::Props().getBool(torvic::PN::SNTP_ENABLED, true);
  {
    const std::string joinConf =
        torvic::Props().getProperty(torvic::PN::KRB5_JOIN_CONFFILE_NAME, "/etc/ostrel/krb5_join.conf");
    struct stat st;
    if (stat(joinConf.c_str(), &st) == 0) setenv("KRB5_CONFIG", joinConf.c_str(), 1);
  }
  if (o.workstation) {
    if (o.zone != nullptr) return Refuse("Error: cannot specify a zone when using Zonefree.");
    o.zone = kZonefreeZone;
  }
  if (o.enableAppleIDGenScheme && o.zone != nullptr && strcasecmp(o.zone, kZonefreeZone) != 0)
    return Refuse("Error: we may enable apple ID generation scheme ONLY when join an Zonefree(workstation)");
  if (o.enableAppleIDGenScheme && o.precreate)
    return Refuse("Error: we do not enable apple ID generation scheme when precreate computer and extension object.");
  if (o.zone == nullptr && !o.selfServe)
    return Refuse("Error: please provide the zone name with the -z option or use option -w or -S.");
  if (o.forceDeleteObj && o.selfServe) return Refuse("Error: option -S cannot be used together with the -F option.");
  if ((o.respectEncInConf || o.respectSpnInConf) && !o.selfServe)
    return Refuse("Error: option -r can only be used with the -S option.");
  if (o.forceDeleteExistingComputerZone && !o.createComputerZone)
    return Refuse("Error: option --forceDeleteExistingComputerZone should be used in conjunction with --createComputerZone.");
  std::string commandLine = argv[0];
  for (int i = 1; i < argc; ++i) commandLine += std::string(" ") + argv[i];
  umask(0177);
  if (*o.domain == '\0') return Refuse("Error: domain argument required");
  if (strchr(o.domain, '@') != nullptr) return Refuse("Error: domain name contains @ character");
  if (o.precreate) {
    if (o.computerName.empty())
      return Refuse("You must specify the computer's name, using --name option, that you want to precreate.");
    if (o.noConf) return Refuse("option --noconf cannot be used together with --precreate.");
    if (o.selfServe) return Refuse("option --selfServe cannot be used together with --precreate.");
  } else if (zolt::joined()) {
    gAudit.post(kJoinFailed, 11);
    Say("Error: this computer is already joined to the domain." + lineBreak + "Use hostdelist first.");
    return 11;
  }
  if (o.compat && o.zone != nullptr && strcasecmp(o.zone, kZonefreeZone) == 0) {
    const char* verb = o.precreate ? "precreating" : "joining";
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Error: cannot specify compatible option when %s computer for \"Zonefree\".", verb);
    fprintf(stderr, "Error: cannot specify compatible option when %s computer for \"Zonefree\".\n\n", verb);
    printUsage();
    return 7;
  }
  if (o.des && torvic::FIPSHelper::isStarted())
    return Refuse("Error: Cannot join domain using --des option as machine is configured for FIPS mode.");

  JoinState state(Log(), o.verbose, o.precreate);
  try {
    state.start();
  } catch (const std::exception&) {
    gAudit.post(kJoinFailed, 40);
    Say("Failed to write to data directory " + zolt::getDataDir() + ". Please check permissions.");
    return 40;
  }
  int code = o.ComputerNameChecks();
  if (code != 0) return code;
  gAudit.computer = o.preWin2kName;
  if (o.selfServe) {
    o.user = o.preWin2kName + "$";
    std::string reset = o.preWin2kName.substr(0, 14);
    for (char& c : reset) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    o.password = Shredder(reset);
  }
  if (!o.user.empty() && o.user.back() == '$' && o.user.size() > 20) {
    gAudit.post(kJoinFailed, 29);
    fprintf(stderr, "Error: VAZ name of computer account must be %d characters or less (including the ending $)\n", 20);
    return 29;
  }
  if (o.server != nullptr)
    torvic::Props().setValueList(std::string("dns.dc.") + o.domain, {o.server}, true);
  torvic::DetermineCredentials(o.user, o.passwordGiven, o.password, o.credCache, o.domain, !o.noPrompt);
  gAudit.user = o.user;
  TORVIC_LOG(Log(), torvic::Logger::INFO, "Version: %s", kHostenlistVersion);
  TORVIC_LOG(torvic::getDiagLogger(kHostenlistLogger), torvic::Logger::DIAG, "Command line: %s", commandLine.c_str());
  if ((o.server != nullptr && !torvic::ValidateServer(Log(), o.server, false, o.mode != 3, true, o.domain)) ||
      (o.gc != nullptr && !torvic::ValidateServer(Log(), o.gc, true, false, true, "")) ||
      (o.zoneServer != nullptr && !torvic::ValidateServer(Log(), o.zoneServer, false, true, true, ""))) {
    gAudit.post(kJoinFailed, 50);
    return 50;
  }
  if (o.verbose) {
    SetRootLoggerToDebug();
    DumpSettings(o);
  }
  code = join(o);
  return Finish(code, o, &state);
}

int Finish(int joinCode, Options& o, JoinState* state) {
  const char* verb = o.precreate ? "Precreate computer in" : "Join to";
  const std::string zone = getJoinZoneName(o, false);
  int code = joinCode;
  if (code != 0) {
    char buf[1024];
    snprintf(buf, sizeof buf, "%s domain '%s', zone '%s' failed.", verb, o.domain, zone.c_str());
    TORVIC_LOG(Log(), torvic::Logger::INFO, "%s", buf);
    fprintf(stderr, "%s\n", buf);
    gAudit.post(kJoinFailed, code);
    return code;
  }
  char buf[1024];
  snprintf(buf, sizeof buf, "%s domain:%s, zone:%s successful", verb, o.domain, zone.c_str());
  TORVIC_LOG(Log(), torvic::Logger::INFO, "%s", buf);
  printf("%s\n", buf);
  fflush(stdout);
  bool daemonStarted = false;
  if (!o.precreate) {
    if (!o.prestage) {
      unlink(torvic::DC_CACHE_FILE);
      unlink(torvic::GC_CACHE_FILE);
    }
    try {
      state->cleanup();
    } catch (...) {
      code = 167;
    }
    try {
      torvic::updateLDAPConfig(torvic::DN::dnFromDomain(o.domain), kLdapConf);
    } catch (const std::exception& e) {
      Say(std::string("Problem updating LDAP config: ") + e.what());
    }
    if (code == 0) {
      code = startDaemon(o);
      daemonStarted = true;
    }
    if (joinInterrupted) cleanExit(daemonStarted);
    if (code == 0) checkDomainPrefixUniqueness(o);  // warns only
    if (o.prestage)
      TORVIC_LOG(Log(), torvic::Logger::DEBUG, "no cache preloading because pre-staged cache is being used");
    else if (code == 0)
      preloadCache(o);
  }
  if (code == 0) {
    std::string stored = getJoinZoneName(o, true);
    if (stored.find("$TorvicZoneData") != std::string::npos || stored.empty()) stored = zone;
    char msg[2048];
    if (o.precreate) {
      snprintf(msg, sizeof msg,
               ("\nYou have successfully precreated computer object %s in Active Directory domain: %s" + lineBreak +
                "Quorvane Hestrane zone: %s" + lineBreak + lineBreak)
                   .c_str(),
               o.computerName.c_str(), o.domain, stored.c_str());
    } else {
      snprintf(msg, sizeof msg,
               ("\nYou have successfully joined the Active Directory domain: %s" + lineBreak +
                "in the Quorvane Hestrane zone: %s " + lineBreak + lineBreak)
                   .c_str(),
               o.domain, stored.c_str());
    }
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "%s", msg);
    printf("%s\n", msg);
    if (!o.precreate) {
      if (o.zone == nullptr || strcasecmp(o.zone, "NULL") != 0) {
        printf("%s\n", ("You may need to restart other services that rely upon PAM and NSS or simply" + lineBreak +
                        "reboot the computer for proper operation.  Failure to do so may result in" + lineBreak +
                        "login problems for AD users." + lineBreak + lineBreak)
                           .c_str());
      }
      fflush(stdout);
      if (RunScript("join").timedOut) code = 6;
    }
    if (o.preWin2kName.size() > static_cast<size_t>(kShortPreWin2kName)) {
      char n[1024];
      snprintf(n, sizeof n,
               ("The maximum pre-win2K name size is %d characters." + lineBreak +
                "But NTLM authentications are slower with names longer than %d." + lineBreak +
                "If this is an issue, leave the domain with the -r option." + lineBreak +
                "Then join again using the -N option with a shorter name.")
                   .c_str(),
               kMaxPreWin2kName, kShortPreWin2kName);
      printf("%s\n", n);
    }
    if (!o.precreate && access(kPrevious, F_OK) == 0) {
      TORVIC_LOG(Log(), torvic::Logger::DIAG, "Removing directory '%s'", kPrevious);
      if (o.verbose) printf("Removing directory '%s'\n", kPrevious);
      try {
        zolt::Path::remove(zolt::Path(kPrevious), true);
      } catch (const std::exception&) {
        Say(std::string("Failed to remove directory '") + kPrevious + "'");
      }
    }
  }
  if (code == 0 && !o.precreate) code = RunPostJoinScript(o.verbose);
  fflush(stdout);
  // The one event of the run, with its final code: a join whose clean-up,
  // daemon start or scripts failed is no success.
  if (code == 0) gAudit.post(kJoinSucceeded, 0);
  else gAudit.post(kJoinFailed, code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  InstallToolAuditTrailPoster();
  return RunToolMain(kHostenlistLogger, main2, argc, argv);
}
