// shareget's command line, the choice of domain, server and credentials,
// the connection, the dispatch of the action words, the four simple
// actions and the mapping of failures to messages and exit codes.
#include "tools/directory/shareget/shareget.h"

#include <getopt.h>
#include <libgen.h>
#include <stdarg.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/smb2/helper_ccache.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "platform/libulmo/network_state.h"
#include "platform/libulmo/zone/host_join.h"
#include "ulmo/torvic_exception.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

Globals g;

namespace {

const char kLogger[] = "shareget";
const char kVersion[] = "Ostrel 5.7.0-209";
constexpr int kMachineTicketLifetime = 86400;

torvic::LoggerPtr Log() { return torvic::getLogger(kLogger); }

void ShareLogV(const char* function, bool toStderr, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  torvic::LoggerPtr lg = Log();
  if (lg && lg->isLevelEnabled(torvic::Logger::DEBUG))
    lg->vlog(torvic::Logger::DEBUG, kLogger, 0, function, format, args);
  if (toStderr) {
    vfprintf(stderr, format, copy);
    fputc('\n', stderr);
  }
  va_end(copy);
}

// The machine's ticket for this run, from the keytab, in a private FILE
// cache that libsmbclient's Kerberos can read; removed at exit.
std::unique_ptr<torvic::MachineCredentials> gMachineCreds;
std::unique_ptr<torvic::HelperCCache> gMachineCache;

std::string MachineCCache() {
  std::string name = Krb5CredentialsCache::GetMachineCCache();
  if (!name.empty()) {
    KerberosContext kc;
    if (validTgt(kc.get(), name, nullptr)) return name;
  }
  const std::string principal = torvic::ADAgentConfig::FromSettings().principal();
  gMachineCreds.reset(new torvic::MachineCredentials("", principal));
  gMachineCache.reset(new torvic::HelperCCache(gMachineCreds->get()->ccacheName()));
  return gMachineCache->name();
}

std::string GetAuthenticatedBinding(const std::string& domain) {
  bool needBinding = g.serverName.empty();
  std::string cacheName;
  if (g.useMachineCreds) {
    cacheName = MachineCCache();
  } else if (!g.credCacheName.empty()) {
    cacheName = g.credCacheName;
  } else {
    cacheName = Krb5CredentialsCache::GetCCache()->findUserCCache(getuid(), true);
  }
  if (needBinding) {
    std::string site;
    try {
      site = torvic::loadSetting(torvic::SETTING_MACHINE_SITE, false);
    } catch (const TORVICException&) {
      ShareLog(__func__, g.verboseOutput, "Missing site information, use empty site.");
    }
    ADBinding binding(domain, cacheName, false, "");
    binding.connect("", "", false);
    cacheName = binding.getCCName();
    if (g.serverName.empty()) g.serverName = binding.getServer();
  }
  return cacheName;
}

std::string DcForDomain(const std::string& domain) {
  torvic::NetworkState state;
  HostPortList dcs = state.getDCsForDomain(domain, 0, 1, false);
  return dcs.empty() ? std::string() : dcs.front().getHostname();
}

// The action words, in the order they are compared.
struct Action {
  const char* word;
  std::function<int(torvic::SMBClient&)> run;
};

const Action kActions[] = {
    {"get", [](torvic::SMBClient& c) { return getFile(g, c); }},
    {"getnew", [](torvic::SMBClient& c) { return getNew(g, c); }},
    {"getmod", [](torvic::SMBClient& c) { return getMod(g, c); }},
    {"put", [](torvic::SMBClient& c) { return putFile(g, c); }},
    {"putnew", [](torvic::SMBClient& c) { return putNew(g, c); }},
    {"print", [](torvic::SMBClient&) { return printFile(g); }},
    {"mkdir", [](torvic::SMBClient& c) { c.makeDirectory(g.remoteFile); return 0; }},
    {"rmdir", [](torvic::SMBClient& c) { c.removeDirectory(g.remoteFile); return 0; }},
    {"delete", [](torvic::SMBClient& c) { c.deleteFile(g.remoteFile); return 0; }},
    {"rename", [](torvic::SMBClient& c) { c.renameFile(g.localFile, g.remoteFile, 0x16); return 0; }},
    {"dir", [](torvic::SMBClient& c) { listDirectory(g, c); return 0; }},
};

// The failure's text on standard error (and in the log); its exit code.
int Report(const std::string& text, int code, bool log = true) {
  std::cerr << text << std::endl;
  if (log) ShareLog("main", false, "%s", text.c_str());
  return code;
}

int Run(const std::string& action) {
  // The join's settings may also stand in the configuration file, which
  // the first use of the settings loads.
  torvic::Props(false, false);
  if (!zolt::joined()) {
    ShareLog("main", true, "Error: The computer is not joined to any domain.");
    return 10;
  }
  const std::string joinedDomain = torvic::loadSetting(torvic::SETTING_DOMAIN_NAME, false);
  if (g.targetDomain.empty() && g.serverName.empty()) {
    g.targetDomain = joinedDomain;
    g.serverName = DcForDomain(g.targetDomain);
  } else if (g.targetDomain.empty()) {
    const size_t dot = g.serverName.find('.');
    g.targetDomain = dot == std::string::npos ? joinedDomain : g.serverName.substr(dot + 1);
  } else if (g.serverName.empty()) {
    if (g.targetDomain == joinedDomain) {
      g.serverName = DcForDomain(g.targetDomain);
    } else {
      ShareLog("main", g.verboseOutput, "Attempt to guess the best domain controller .");
    }
  }
  if (g.useMachineCreds && !g.credCacheName.empty()) {
    showUsage();
    return 7;
  }
  g.credCacheName = GetAuthenticatedBinding(g.targetDomain);
  if (g.shareName.empty()) {
    showUsage();
    return 7;
  }
  ShareLog("main", g.verboseOutput, "Options");
  ShareLog("main", g.verboseOutput, "--------");
  ShareLog("main", g.verboseOutput, "action: %s", action.c_str());
  ShareLog("main", g.verboseOutput, "domain: %s", g.targetDomain.c_str());
  ShareLog("main", g.verboseOutput, "host:   %s", g.serverName.c_str());
  ShareLog("main", g.verboseOutput, "share:  %s", g.shareName.c_str());
  ShareLog("main", g.verboseOutput, "use machine credential:   %s\n",
           g.useMachineCreds ? "true" : "false");

  torvic::SMBClientBK client(g.targetDomain.c_str(), g.serverName, g.shareName, "?????",
                             g.credCacheName.c_str(), nullptr);
  client.connectToTree();
  for (const Action& a : kActions) {
    if (action == a.word) return a.run(client);
  }
  showUsage();
  return 7;
}

}  // namespace

void ShareLog(const char* function, bool toStderr, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShareLogV(function, toStderr, format, args);
  va_end(args);
}

void initGlobals(const std::string& progName) {
  g.progName = progName;
  g.credCacheName.clear();
  g.serverName.clear();
  g.shareName.clear();
  g.remoteFile.clear();
  g.localFile.clear();
  g.targetDomain.clear();
  g.listPattern = "*";
  g.convertCrlf = false;
  g.useMachineCreds = false;
  g.readableTimes = true;
  g.verboseOutput = false;
}

char toBackslash(char c) { return c == '/' ? '\\' : c; }

void showUsage() {
  const char* p = g.progName.c_str();
  printf("shareget: %s\n", kVersion);
  printf("Usage: %s <action> [-c credentials] [-d domain] [-h host] -s share [-r file] [-l file ] "
         "[-n pattern] [-CmTV]\n",
         p);
  static const char* const kLines[] = {
      "\taction = get, getnew, getmod, put, putnew, print, dir, mkdir, rename, rmdir, delete",
      "\t-c credentials = credentials to use",
      "\t-h host   = host to connect to. If not given it is the 'best' domain controller",
      "\t-d domain = domain to connect to. If not given it is using current joined domain or the "
      "domain part from the host",
      "\t-s share  = share name",
      "\t-r file   = the remote file or remote directory to dir",
      "\t-n pattern= pattern to list when listing directory, default is *",
      "\t-l file   = the local file",
      "\t-C = convert CRLF to LF",
      "\t-m = use machine credentials. Requires access to krb5.keytab, typically root",
      "\t-T = Machine-readable timestamps",
      "\t-V = print debug message",
      "Examples:",
  };
  for (const char* line : kLines) printf("%s\n", line);
  printf("\t%s get -h server.example.com -s test -r files\\\\my.txt -l foo.txt\n", p);
  printf("\t%s dir -s sysvol -mT\n", p);
  printf("\t%s dir -s homedrive -mT -r users\\\\me -n *\n", p);
  printf("\t%s print -h server.example.com -s sharedPrinterName -l <-|foo.txt> \n", p);
  fflush(stdout);
}

int ShareGetMain(int argc, char** argv) {
  Log();
  std::string action;
  int code = 0;
  {
    std::string copy = argv[0] ? argv[0] : "shareget";
    initGlobals(basename(&copy[0]));
  }
  if (argc <= 2) {
    showUsage();
    return 7;
  }
  action = argv[1];
  opterr = 0;
  optind = 1;
  static const struct option kNoLong[] = {{nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc - 1, argv + 1, "Cc:h:s:r:l:mn:Td:V", kNoLong, nullptr)) != -1) {
    switch (c) {
      case 'C': g.convertCrlf = true; break;
      case 'c': g.credCacheName = optarg; break;
      case 'h': g.serverName = optarg; break;
      case 's': g.shareName = optarg; break;
      case 'r': g.remoteFile = optarg; break;
      case 'l': g.localFile = zolt::trimWhiteSpace(optarg); break;
      case 'm': g.useMachineCreds = true; break;
      case 'n': g.listPattern = optarg; break;
      case 'T': g.readableTimes = false; break;
      case 'd': g.targetDomain = optarg; break;
      case 'V': g.verboseOutput = true; break;
      default:
        printf("Error: unrecognized option: -%c\n", optopt);
        showUsage();
        return 7;
    }
  }
  for (char& ch : g.remoteFile) ch = toBackslash(ch);

  try {
    code = Run(action);
  } catch (const torvic::SMBException& e) {
    if (static_cast<uint32_t>(e.rc()) == kStatusAccessDenied) {
      code = Report("Error : Insufficient permission while accessing file in Server.\n"
                    "Please use a different user name or have the Active Directory Administrator "
                    "grant further access rights.",
                    27);
    } else {
      code = Report("Error: " + torvic::WinErrToString(static_cast<unsigned>(e.rc())), 6);
    }
  } catch (const torvic::SMBClientException& e) {
    code = Report(e.what(), e.rc() == kSmbClientFailureCode ? SHAREGET_SMB_CLIENT_FAILURE : 6);
  } catch (const KerberosException& e) {
    if (e.rc() == static_cast<int>(KRB5KDC_ERR_TGT_REVOKED)) {
      code = Report("Error: Principal's TGT revoked by Domain Controller while getting service "
                    "ticket.\nIf machine is located in RODC site, please re-request TGT by "
                    "running kinit. ",
                    56);
    } else {
      code = Report("Kerberos error: rc=" + std::to_string(e.rc()) + " " + e.what(), 6, false);
    }
  } catch (const std::exception& e) {
    code = Report(e.what(), 6);
  }
  return code;
}
