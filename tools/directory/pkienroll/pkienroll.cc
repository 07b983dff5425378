// pkienroll: enrols one certificate from a named template and CA, or runs
// an auto-enrolment pass for the computer (-m, root) or the user (-u).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "auto_enrol.h"
#include "enrol.h"
#include "pkienroll_context.h"
#include "pkienroll_options.h"
#include "templates.h"
#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_setting.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"
#include "zolt/distinguished_name.h"
#include "zolt/file_util.h"

namespace {

const char kLogger[] = "cli.pkienroll";
const char kVersion[] = "Ostrel 5.7.0-209";
const char kConfigNamingContext[] = "configurationNamingContext";
const char kFuzzFactorKey[] = "rezov.cert.fuzzfactor";

std::string ProgramName(const char* argv0) {
  std::string p = argv0 ? argv0 : "pkienroll";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool CheckWorldWritable() {
  if (gContext.ignoreWorldWritable) return true;
  std::string checked = CheckAllLevelNonWorldWritable(gContext.certDir);
  if (checked.empty()) {
    PkiConsole(torvic::Logger::WARN,
        "Can't enroll due to the directory [%s] or some of its upper level directories are "
        "world-writable or the path is invalid.\n       Use --ignore to bypass this check",
        gContext.certDir.c_str());
    return false;
  }
  gContext.certDir = GetDirPathWithEndSlash(checked);
  return true;
}

int Enrol() {
  std::string base = gContext.certDir + EscapeFileName(gContext.certName);
  std::string keyFile = gContext.hasPassword ? std::string() : base + ".key";
  std::string bundleFile = gContext.hasPassword ? base + ".p12" : std::string();
  std::string certFile = base + ".cert", chainFile = base + ".chain";
  std::string requestFile = gContext.storeRequest ? base + ".csr" : std::string();
  try {
    std::shared_ptr<torvic::User> principal;
    if (geteuid() != 0) {
      principal = gContext.daemonSession->getUser(geteuid(), 0);
    } else {
      std::string sid = torvic::GetSetting(torvic::SETTING_HOSTSID, "");
      principal = gContext.daemonSession->getUser(torvic::SID::fromMSString(sid), 0);
    }
    std::string error;
    int rc = enroll(gContext.domainName, gContext.templateName, gContext.keyAlgorithm,
                    gContext.hashAlgorithm, gContext.caName, gContext.caServer, requestFile,
                    keyFile, gContext.keySize, certFile, chainFile, bundleFile, gContext.password,
                    gContext.certName, principal, error);
    if (rc == 0) {
      PkiConsole(torvic::Logger::DEBUG, "New certificate issued for template %s",
          gContext.templateName.c_str());
      return 0;
    }
    PkiConsole(torvic::Logger::WARN, "Error while issuing a certificate for %s: %s",
        gContext.templateName.c_str(), error.c_str());
    return 156;
  } catch (const std::exception& e) {
    PkiConsole(torvic::Logger::WARN, "Error issuing certificate: %s", e.what());
    return 156;
  }
}

}  // namespace

bool LoadContext() {
  try {
    gContext.daemonSession = new torvic::LocalRpcSession(torvic::LEGACY_SOCKET_PATH, false, false);
    torvic::ADObject dse = ReadRootDse(*gContext.daemonSession);
    gContext.configNamingContext = dse.getString(kConfigNamingContext, "");
    gContext.domainName = zolt::DN::domainFromDN(dse.getString(AD_DEFAULT_NAMING_CTX, ""));
    return true;
  } catch (const std::exception& e) {
    PkiLogTo(kLogger, torvic::Logger::DEBUG, "loading the context: %s", e.what());
    return false;
  }
}

int main2(int argc, char** argv) {
  std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  if (argc < 2 || ParseCommandLineOpts(argc, argv) != 0 || gContext.showHelp) {
    usage(program);
    return 7;
  }
  if (gContext.showVersion) {
    PkiLogTo(kLogger, torvic::Logger::DEBUG, "%s", kVersion);
    printf("%s\n", kVersion);
    return 0;
  }
  if (gContext.mode == 2 && getuid() != 0) {
    PkiConsole(torvic::Logger::WARN,
        "Error: \"%s\" machine certificate autoenrollment needs to be run as root",
        program.c_str());
    return 9;
  }
  struct stat st;
  if (stat(gContext.certDir.c_str(), &st) != 0) {
    mode_t mode = gContext.mode == 3 ? 0700 : 0755;
    if (gContext.certDir.empty() || mkdir(gContext.certDir.c_str(), mode) != 0) {
      PkiConsole(torvic::Logger::WARN, "The specified certificate directory [%s] does not exist",
          gContext.certDir.c_str());
      return 7;
    }
    // mkdir's mode is masked by the umask; the directory's mode is ours.
    chmod(gContext.certDir.c_str(), mode);
    PkiLog(torvic::Logger::DEBUG, "Certificate directory [%s] was created.",
           gContext.certDir.c_str());
  }
  if (gContext.mode == 0) {
    PkiConsole(torvic::Logger::WARN,
        "One of -m (--machine), -u (--user) and -e (--enroll) must be specified to run pkienroll");
    return 7;
  }
  if (gContext.mode == 1) {
    if (gContext.caName.empty() || gContext.caServer.empty() || gContext.templateName.empty()) {
      PkiConsole(torvic::Logger::WARN,
          "The CA name, server and certificate template needs to be specified\n       when "
          "enrolling certificates");
      return 7;
    }
    if (gContext.hasPassword && gContext.password->empty()) {
      PkiConsole(torvic::Logger::WARN, "Password cannot be empty");
      return 7;
    }
    if (!CheckWorldWritable()) return 7;
  } else if (gContext.mode == 2 || gContext.mode == 3) {
    if (gContext.mode == 3) {
      struct passwd* pw = getpwuid(getuid());
      if (pw) PkiConsole(torvic::Logger::DEBUG, "user: %s", pw->pw_name);
      if (gContext.authService == 10) {
        PkiConsole(torvic::Logger::WARN, "NTLM user auth is not supported\n");
        return 7;
      }
    }
    if (gContext.fuzzFactor < 0 || gContext.fuzzFactor > 10) {
      PkiConsole(torvic::Logger::WARN, "%s must be between 0-10 percent. Default to 10", kFuzzFactorKey);
      gContext.fuzzFactor = 10;
    }
    if (!CheckWorldWritable()) return 7;
  }
  if (!LoadContext()) {
    PkiConsole(torvic::Logger::WARN,
        "An error occurred while loading the AD context. This\ncomputer may not be joined to a "
        "domain. Use linkstat to check.\n");
    return 44;
  }
  if (gContext.mode == 1) return Enrol();
  if (gContext.mode == 2 || gContext.mode == 3) {
    try {
      return AutoEnroll(gContext.mode == 2) != 0 ? 156 : 0;
    } catch (const KerberosException& e) {
      PkiConsole(torvic::Logger::WARN, "Kerberos Error during enrolling: %s", e.what());
      return 156;
    }
  }
  return 0;
}

int main(int argc, char** argv) { return RunToolMain(kLogger, main2, argc, argv); }
