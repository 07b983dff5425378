#include "cli_common.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "lib/client_common/file_replace.h"
#include "mirx/container_check.h"
#include "ravlo/host_paths.h"
#include "ravlo/mirx2_client_session.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "zolt/distinguished_name.h"
#include "zolt/error_util.h"
#include "zolt/guid.h"
#include "zolt/properties.h"
#include "zolt/quil_calls.h"

namespace clicommon {

const char* const ISAEXEC_PATH = "/usr/lib/isaexec";
const char* const REAL_EXTENSION_KEY = "shell.real.extension";
const char* const REAL_EXTENSION_DEFAULT = ".vnaudit";

std::string ConfSetting(const std::string& key, const std::string& def) {
  zolt::Properties props(zolt::PELLUM_CONF_PATH, true, false, false);
  return props.getProperty(key, def);
}

bool QueryModHooked(std::string& failure) {
  try {
    return IsModHooked();
  } catch (const zolt::SystemException& e) {
    failure = e.what();
  } catch (const zolt::IOException& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown exception";
  }
  return false;
}

int GuardedMain(int (*body)(int, char**), int argc, char** argv, int failure, bool toStdout) {
  const char* lead = "The following error has occurred: ";
  try {
    return body(argc, argv);
  } catch (const std::exception& e) {
    if (toStdout) {
      std::cout << lead << e.what() << "." << std::endl;
    } else {
      std::cerr << lead << e.what() << std::endl;
    }
  } catch (...) {
    std::cerr << lead << "An unknown exception has occurred." << std::endl;
  }
  return failure;
}

std::string RefusedOption(int argc, char** argv) {
  if (optopt != 0) return std::string(1, static_cast<char>(optopt));
  if (optind > 0 && optind <= argc && argv[optind - 1] != nullptr) return argv[optind - 1];
  return "";
}

QuilSession::QuilSession() {
  int rc = zolt::QuilDynamicLoader::GetInstance()->qhnSessionOpen(1, 21, &session_);
  if (rc != 0) {
    session_ = nullptr;
    zolt::ThrowQuil(rc, "Unable to connect to idlinkd", "cli_common", __LINE__);
  }
}

QuilSession::~QuilSession() {
  if (session_ != nullptr) zolt::QuilDynamicLoader::GetInstance()->qhnSessionClose(session_);
}

}  // namespace clicommon

namespace {

// The installation objects' search (their connection points' keywords).
const char* const kInstallationAttributes[] = {"keywords", "ServiceBindingInformation", "_dn",
                                               nullptr};
constexpr int kEndOfResults = 7;

// A string the client API handed out, released when it goes.
class QuilString {
 public:
  ~QuilString() {
    if (value_ != nullptr) zolt::QuilDynamicLoader::GetInstance()->qhnFreeString(value_);
  }
  char** out() { return &value_; }
  std::string text() const { return value_ != nullptr ? value_ : ""; }

 private:
  char* value_ = nullptr;
};

std::string ReadAttribute(qhnSession* session, qhnObject* object, const char* name,
                          const char* failure) {
  QuilString value;
  int rc = zolt::QuilDynamicLoader::GetInstance()->qhnGetAttributeStr(session, object, name,
                                                                      value.out());
  if (rc != 0) zolt::ThrowQuil(rc, failure, "cli_common", __LINE__);
  return value.text();
}

void SearchInstallationScps(qhnSession* session,
                            std::vector<std::shared_ptr<brisca::InstallationInfo>>& out) {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  std::string filter = std::string("(keywords=") +
                       brisca::InstallationInfo::BRISCA_INSTALLATION_VERSION_KEYWORD + ":" +
                       brisca::InstallationInfo::BRISCA_INSTALLATION_VERSION_VALUE + ")";
  qhnLdapSearchHandle* handle = nullptr;
  int rc = zolt::ldapSearchGCDC(session, "", filter.c_str(),
                                const_cast<const char**>(kInstallationAttributes), 2, 0, 0, &handle);
  if (rc != 0) {
    zolt::ThrowQuil(rc, "Unable to search for Installation information in Active Directory",
                    "cli_common", __LINE__);
  }
  struct SearchCloser {
    qhnLdapSearchHandle* h;
    ~SearchCloser() { zolt::QuilDynamicLoader::GetInstance()->qhnLdapSearchClose(h); }
  } closer{handle};
  qhnObject* object = nullptr;
  rc = q->qhnLdapSearchNext(handle, &object);
  if (rc != 0) {
    zolt::ThrowQuil(rc, "Unable to find any service information in Active Directory",
                    "cli_common", __LINE__);
  }
  while (object != nullptr) {
    struct ObjectFreer {
      qhnObject* o;
      ~ObjectFreer() { zolt::QuilDynamicLoader::GetInstance()->qhnFreeObject(o); }
    } freer{object};
    std::string dn = ReadAttribute(session, object, "_dn", "Unable to retrieve the installation's DN");
    std::string canonical = zolt::DN::canonicalFromDN(dn);
    std::string domain = zolt::DN::domainFromDN(dn);
    try {
      std::string guidText =
          ReadAttribute(session, object, "_GUID", "Unable to retrieve the installation's GUID");
      zolt::Guid guid;
      guid.fromExtendedSwappedDN(guidText);
      zolt::AdGuid adGuid(guid.toString() + (domain.empty() ? "" : "@" + domain));
      auto info = std::make_shared<brisca::InstallationInfo>(adGuid);
      info->Load();
      out.push_back(info);
    } catch (const std::exception& e) {
      std::cout << "Unable to retrieve information from installation SCP " << canonical << ": "
                << e.what() << std::endl;
    }
    object = nullptr;
    rc = q->qhnLdapSearchNext(handle, &object);
    if (rc == kEndOfResults) break;
    if (rc != 0) {
      zolt::ThrowQuil(rc, "Unable to get next service information from Active Directory",
                      "cli_common", __LINE__);
    }
  }
}

// The list file rewritten whole, so that a crash leaves the old or the new
// list; it is 0644 and root's whatever the list it replaces was.
void WriteTrackedList(const std::vector<std::string>& entries, const std::string& removed) {
  std::string text;
  for (const std::string& e : entries) text += e + "\n";
  FileReplaceOptions options;
  options.mode = 0644;
  options.keepExisting = false;
  if (ReplaceFile(ravlo::AUDITED_LIST, text, options) != 0) {
    ZOLT_THROW(IOException, 0, "Unable to open %s to remove audited app %s: %s", ravlo::AUDITED_LIST,
               removed.c_str(), strerror(errno));
  }
}

}  // namespace

void getAuditedCommand(std::vector<std::string>& commands) {
  for (const std::string& shell : ravlo::getAvailableShells(true, true, true, true)) {
    if (ravlo::IsLink(shell) && ravlo::IsReallySwrap(shell, true)) commands.push_back(shell);
  }
  ravlo::vectorizeTrackedFile(commands);
}

void QueryCurrentState() {
  std::vector<std::string> commands;
  getAuditedCommand(commands);
  if (commands.empty()) {
    std::cout << "Varmont is not configured for per command auditing." << std::endl;
    return;
  }
  std::cout << "Varmont is configured to audit the following command(s): " << std::endl;
  std::string wrapper = clicommon::ConfSetting(ravlo::WRAPPER_NAME_KEY, ravlo::WRAPPER_NAME_DEFAULT);
  std::string extension =
      clicommon::ConfSetting(clicommon::REAL_EXTENSION_KEY, clicommon::REAL_EXTENSION_DEFAULT);
  for (const std::string& command : commands) {
    std::cout << "   " << command;
    std::string target = ravlo::IsLink(command) ? ravlo::ReadLink(command) : "";
    if (!target.empty() && target != wrapper && ravlo::base(target) != wrapper) {
      std::cout << " (linked to " << target << ")";
    } else if (IsIsaexecBinary(command + extension)) {
      std::cout << " (hardlink/copy of " << clicommon::ISAEXEC_PATH << ")";
    }
    std::cout << std::endl;
  }
  std::cout << std::endl;
}

void trackAuditedApp(const std::string& path) {
  mode_t old = umask(022);
  FILE* f = fopen(ravlo::AUDITED_LIST, "ae");
  int err = errno;
  umask(old);
  if (f == nullptr) {
    ZOLT_THROW(IOException, 0, "Unable to open %s to track audited app %s: %s", ravlo::AUDITED_LIST,
               path.c_str(), strerror(err));
  }
  fprintf(f, "%s\n", path.c_str());
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  err = errno;
  fclose(f);
  if (!ok) {
    ZOLT_THROW(IOException, 0, "Unable to open %s to track audited app %s: %s", ravlo::AUDITED_LIST,
               path.c_str(), strerror(err));
  }
}

void removeAuditedApp(const std::string& path) {
  std::vector<std::string> listed;
  ravlo::vectorizeTrackedFile(listed);
  std::vector<std::string> kept;
  for (const std::string& entry : listed) {
    if (entry != path && ravlo::IsReallySwrap(entry, true)) kept.push_back(entry);
  }
  WriteTrackedList(kept, path);
}

void GetInstallations(std::vector<std::shared_ptr<brisca::InstallationInfo>>& out) {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  if (!q->isQuilCoreAvailable()) {
    ZOLT_THROW(SystemException, 0, "Unable to load the client API library %s",
               q->getDefaultQuilPath().c_str());
  }
  clicommon::QuilSession session;
  SearchInstallationScps(session.get(), out);
}

bool IsHookedBySymlink(std::string& path) {
  if (!ravlo::FileExists(path)) return false;
  return ravlo::IsLink(path) && ravlo::IsReallySwrap(path, false);
}

bool IsModHooked() {
  if (IsDockerContainer()) return ravlo::IsVNConfigured(false);
  MIRX2ClientSession session;
  if (!session.connect(0, MIRX2_SIGN_DISABLED)) {
    ZOLT_THROW(SystemException, 0, "Query NSS status from auditsvcd failed");
  }
  return session.isHooked();
}

bool IsUserAudited(const std::string& user) {
  MIRX2ClientSession session;
  if (!session.connect(0, MIRX2_SIGN_DISABLED)) {
    ZOLT_THROW(SystemException, 0, "Query the audit level of %s from auditsvcd failed", user.c_str());
  }
  return session.getAuditLevel(user) != 1;
}

void PrintNssInfo() {
  std::string failure;
  bool hooked = clicommon::QueryModHooked(failure);
  if (!failure.empty()) {
    std::cerr << "Fail to query daemon: " << failure << std::endl;
    return;
  }
  std::cout << "Varmont NSS module: " << (hooked ? "Active" : "Inactive") << std::endl;
}

bool IsIsaexecBinary(const std::string& path) {
  struct stat launcher, file;
  if (stat(clicommon::ISAEXEC_PATH, &launcher) != 0 || stat(path.c_str(), &file) != 0) return false;
  if (launcher.st_size != file.st_size) return false;
  if (launcher.st_dev == file.st_dev && launcher.st_ino == file.st_ino) return true;
  return !ravlo::DoFilesDiffer(path, clicommon::ISAEXEC_PATH);
}

std::vector<std::string> getIsaexecTargets(const std::string&) {
  // Linux has no instruction-set list (sysinfo's SI_ISALIST) and no
  // per-instruction-set program directories: nothing to find.
  return {};
}
