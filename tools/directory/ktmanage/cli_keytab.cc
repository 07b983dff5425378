// ktmanage: service accounts, their keytabs, principal names, encryption
// types and passwords, kept in step with the directory and ostrel.conf.
#include <getopt.h>
#include <krb5/krb5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/ktmanage/ktmanage.h"
#include "tools/directory/ktmanage/ktmanage_checks.h"
#include "ulmo/daemon_paths.h"
#include "zolt/setting.h"

using ktmanage::Say;

namespace {

const int kVazNameMax = 20;

const char kShortOptions[] = "u:p:c:w:P:e:d:s:g:K:b:kTmnADodaxtCvVfE:U:rINlS:ihMWLO:y";

const struct option kLongOptions[] = {
    {"new", no_argument, nullptr, 'n'},
    {"adopt", no_argument, nullptr, 'A'},
    {"delete", no_argument, nullptr, 'D'},
    {"copy", no_argument, nullptr, 'o'},
    {"addspn", no_argument, nullptr, 'a'},
    {"delspn", no_argument, nullptr, 'x'},
    {"pwdtime", no_argument, nullptr, 't'},
    {"change-password", no_argument, nullptr, 'C'},
    {"domain", required_argument, nullptr, 'd'},
    {"server", required_argument, nullptr, 's'},
    {"gc", required_argument, nullptr, 'g'},
    {"principal", required_argument, nullptr, 'P'},
    {"encryption-type", required_argument, nullptr, 'e'},
    {"machine", no_argument, nullptr, 'm'},
    {"user", required_argument, nullptr, 'u'},
    {"password", required_argument, nullptr, 'p'},
    {"interactive", no_argument, nullptr, 'I'},
    {"container", required_argument, nullptr, 'c'},
    {"des", no_argument, nullptr, 'k'},
    {"keytab", required_argument, nullptr, 'K'},
    {"srckeytab", required_argument, nullptr, 'b'},
    {"newpassword", required_argument, nullptr, 'w'},
    {"trust", no_argument, nullptr, 'T'},
    {"version", no_argument, nullptr, 'v'},
    {"verbose", no_argument, nullptr, 'V'},
    {"force", no_argument, nullptr, 'f'},
    {"upn", required_argument, nullptr, 'U'},
    {"reset", no_argument, nullptr, 'r'},
    {"nonfscheck", no_argument, nullptr, 'N'},
    {"local", no_argument, nullptr, 'l'},
    {"entries", required_argument, nullptr, 'E'},
    {"samname", required_argument, nullptr, 'S'},
    {"help", no_argument, nullptr, 'h'},
    {"ignore", no_argument, nullptr, 'i'},
    {"computer-object", no_argument, nullptr, 'M'},
    {"password-never-expire", no_argument, nullptr, 'W'},
    {"localconfig", no_argument, nullptr, 'L'},
    {"ccache-unixusers", required_argument, nullptr, 'O'},
    {"set-acct-enctype", no_argument, nullptr, 'y'},
    {nullptr, 0, nullptr, 0},
};

torvic::Ktmanage& Tool() {
  static torvic::Ktmanage* tool = [] {
    torvic::Ktmanage* t = new torvic::Ktmanage();
    atexit([] { delete &Tool(); });
    return t;
  }();
  return *tool;
}

void SetJoinKrb5Config() {
  static std::string* env = nullptr;
  const std::string path =
      torvic::Props().getProperty(torvic::PN::KRB5_JOIN_CONFFILE_NAME, "/etc/ostrel/krb5_join.conf");
  struct stat st;
  if (env != nullptr || stat(path.c_str(), &st) != 0) return;
  env = new std::string("KRB5_CONFIG=" + path);
  atexit([] { delete env; });
  putenv(&(*env)[0]);
}

std::string GetAbsolutePath(const char* path) {
  if (path == nullptr) return "";
  if (path[0] == '\0' || path[0] == '/') return path;
  char cwd[1024];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    char buf[512];
    snprintf(buf, sizeof buf, "Failed to get current working directory: %s errno=%d\n", strerror(errno), errno);
    Say(buf);
    return "";
  }
  return std::string(cwd) + "/" + path;
}

bool validEncType(const char* name) {
  krb5_enctype t;
  if (krb5_string_to_enctype(const_cast<char*>(name), &t) == 0 || torvic::EncStrToEncType(name, t))
    return true;
  char buf[512];
  snprintf(buf, sizeof buf, "The encryption type '%s' is not valid or supported", name);
  Say(buf);
  return false;
}

// Whether the type may be used for accounts on this host.
bool isEncSupported(const char* name) {
  krb5_enctype t;
  return torvic::EncStrToEncType(name, t) && torvic::FIPSHelper::encTypeAllowed(t);
}

void Mask(char* text) {
  for (char* p = text; *p != '\0'; ++p) *p = '*';
}

void VerboseBlock(torvic::Ktmanage& kt) {
  auto line = [](const std::string& s) { Say(s); };
  auto v = [](const std::string& s) { return s.empty() ? std::string("null") : s; };
  line(std::string("Ktmanage version: ") + idlinkd::VERSION_TEXT);
  line("Options");
  line("-------");
  line(std::string("use machine ccache: ") + (kt.getCCNSource() == torvic::CCN_MACHINE_CACHE ? "yes" : "no"));
  line("domain: " + v(kt.getDomain()));
  line("server: " + v(kt.getServer()));
  if (kt.getCommand() == torvic::KTM_NEW) line("gc: " + v(kt.getGCServer()));
  line("user: " + v(kt.getUser()));
  line("container: " + v(kt.getContainer()) + " ");
  line("account: " + v(kt.getAccount()));
  line(std::string("trust: ") + (kt.isTrust() ? "yes" : "no"));
  line(std::string("des: ") + (kt.isDES() ? "yes" : "no"));
}

// One option; -1 to go on, else the status that ends the run.
int HandleOption(torvic::Ktmanage& kt, int c, char* arg, int argc, char** argv) {
  switch (c) {
    case 'n': kt.setCommand(torvic::KTM_NEW); break;
    case 'A': kt.setCommand(torvic::KTM_ADOPT); break;
    case 'D': kt.setCommand(torvic::KTM_DELETE); break;
    case 'o': kt.setCommand(torvic::KTM_COPY); break;
    case 'a': kt.setCommand(torvic::KTM_ADDSPN); break;
    case 'x': kt.setCommand(torvic::KTM_DELSPN); break;
    case 't': kt.setCommand(torvic::KTM_PWDTIME); break;
    case 'C': kt.setCommand(torvic::KTM_CHANGE_PASSWORD); break;
    case 'r': kt.setCommand(torvic::KTM_RESET); break;
    case 'd': kt.setDomain(arg); break;
    case 's': kt.setServer(arg); break;
    case 'g': kt.setGCServer(arg); break;
    case 'P': kt.addPrincipal(arg); break;
    case 'e':
      if (!validEncType(arg) || !isEncSupported(arg)) {
        char buf[512];
        snprintf(buf, sizeof buf, "Error: Encryption type '%s' is invalid or not supported.", arg);
        Say(buf);
        return 156;
      }
      kt.addEncType(arg);
      break;
    case 'm':
      if (getuid() != 0) {
        Say("Error: Only root can use machine credentials.");
        return 9;
      }
      kt.setCCNSource(torvic::CCN_MACHINE_CACHE);
      break;
    case 'u': kt.setUser(arg); break;
    case 'p':
      kt.setPassword(arg);
      Mask(arg);
      break;
    case 'I': kt.setAllowPrompt(); break;
    case 'c': kt.setContainer(arg); break;
    case 'k': kt.setDES(); break;
    case 'K':
    case 'b': {
      const std::string path = GetAbsolutePath(arg);
      if (path.empty()) {
        Say(c == 'K' ? "Error: Keytab name is invalid." : "Error: Source keytab name is invalid.");
        return 157;
      }
      if (c == 'K') kt.setKeyTab(path.c_str());
      else kt.setSrcKeyTab(path.c_str());
      break;
    }
    case 'w':
      kt.setNewPassword(arg);
      Mask(arg);
      break;
    case 'T': kt.setTrust(); break;
    case 'v':
      std::cout << idlinkd::VERSION_TEXT << std::endl;
      return 0;
    case 'V':
      ApplyDebugLogLevels();
      kt.setVerbose();
      break;
    case 'f': kt.setForce(); break;
    case 'U': kt.setUPN(arg); break;
    case 'N': kt.setNFSCheck(); break;
    case 'l': kt.setLocal(); break;
    case 'E': kt.setKeyTabEntries(atoi(arg)); break;
    case 'S':
      if (strlen(arg) > static_cast<size_t>(kVazNameMax)) {
        char buf[512];
        snprintf(buf, sizeof buf, "Error: VAZ Account name must be %d characters or less.", kVazNameMax);
        Say(buf);
        return 47;
      }
      kt.setAccountVazName(arg);
      break;
    case 'h': ktmanage::PrintUsage(); return 0;
    case 'i': kt.setIgnoreRisk(); break;
    case 'M': kt.setCreateComputerObject(); break;
    case 'W': kt.setPasswdNeverExpire(); break;
    case 'L': kt.setLocalConfig(); break;
    case 'O': kt.setCCacheUnixusers(arg); break;
    case 'y': kt.setAcctEnctypeParam(); break;
    default: {
      // The word that holds the rejected option: the one before optind,
      // or the current one when getopt stopped inside a cluster.
      int word = optind - 1;
      if (word < 1) word = 1;
      if (word >= argc) word = argc - 1;
      Say(std::string("Invalid option ") + argv[word] + " ");
      ktmanage::PrintUsage();
      return 7;
    }
  }
  return -1;
}

int main2(int argc, char** argv) {
  if (argc == 1) {
    ktmanage::PrintUsage();
    return 7;
  }
  std::vector<char*> saved(argv, argv + argc);
  torvic::Ktmanage& kt = Tool();
  SetJoinKrb5Config();
  umask(0177);
  opterr = 0;
  try {
    int c;
    while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
      const int status = HandleOption(kt, c, optarg, argc, argv);
      if (status >= 0) return status;
    }
    if (optind < argc) kt.setAccount(argv[optind++]);
  } catch (const KtmanageException& e) {
    Say(std::string("Error: Bad Command Line Argument: ") + e.what());
    return 7;
  }
  if (optind < argc) {
    Say("Error: Too many non-option arguments.");
    ktmanage::PrintUsage();
    return 7;
  }
  if (!zolt::joined()) {
    Say("The computer is not joined to the domain");
    return 10;
  }
  if (kt.getCommand() == torvic::KTM_NONE) {
    Say("Error: You must specify a command. Run ktmanage -h for help.");
    return 7;
  }
  kt.chkRequiredParams();
  if (kt.isCreatingComputerObject() && kt.isAccountVazName() &&
      kt.getAccountVazName().back() != '$') {
    Say("Error: VAZAccountname for computer object must end with '$'.");
    return 29;
  }
  int status = 0;
  try {
    const std::string unneeded = kt.chkUnneededParams();
    if (!unneeded.empty()) {
      Say("Unneeded parameter(s): '" + unneeded + "'.  Please remove them and try again.");
      return 7;
    }
    status = ktmanage::RunParameterChecks(kt);
    if (status != 0) return status;
    std::string line = saved[0];
    for (int i = 1; i < argc; ++i) line += std::string(" ") + saved[i];
    torvic::LoggerPtr log = torvic::getLogger(ktmanage::kCliLogger);
    TORVIC_LOG(log, torvic::Logger::INFO, "Ktmanage Version: %s", idlinkd::VERSION_TEXT);
    TORVIC_LOG(log, torvic::Logger::DEBUG, "Command line: %s", line.c_str());
    if (kt.isVerbose()) VerboseBlock(kt);
    ktmanage::InstallAbortHandlers(kt);
    kt.execute();
    const int post = ktmanage::RunPostCommandChecks(kt);
    if (status == 0) status = post;
  } catch (...) {
    status = ktmanage::ReportCommandFailure(kt);
  }
  const char* word = "Failed";
  if (status != 0) {
    char buf[64];
    snprintf(buf, sizeof buf, "Ktmanage return code: %d", status);
    TORVIC_LOG(torvic::getLogger(ktmanage::kCliLogger), torvic::Logger::DEBUG, "%s", buf);
    if (kt.isVerbose()) fprintf(stderr, "%s\n", buf);
  } else {
    word = kt.getChanges() != 0 ? "Success" : "Nothing was changed";
  }
  const std::string account = kt.getAccount().empty() ? "Default Key Tab" : kt.getAccount();
  const std::string summary = std::string(word) + ": " + kt.cmdToString() + ": " + account;
  TORVIC_LOG(torvic::getLogger(ktmanage::kCliLogger), torvic::Logger::DEBUG, "%s", summary.c_str());
  std::cout << summary << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) { return RunToolMain(ktmanage::kCliLogger, main2, argc, argv); }
