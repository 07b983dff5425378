#include "daemons/idlinkd/samba_interop.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/cmd_exec.h"

namespace torvic {

const char* const DEFAULT_SAMBA_BASE_PATH = "/opt/quorvane/samba";

const char* const SambaInterop::sjsStrings[] = {
    "Samba interoperability is disabled in ostrel.conf",
    "Samba is not detected or not installed",
    "Samba is not joined to an AD domain",
    "Samba is joined to a different AD domain",
    "Samba is joined to our AD domain using a different MACHINE account",
    "Samba is joined to our AD domain and we share its MACHINE account",
};

namespace {

const char* const kLogger = "samba.interop";

LoggerPtr Log() { return getLogger(kLogger); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string ErrnoText(const char* what, int err) {
  return std::string(what) + ": " + strerror(err);
}

// `program` with `args` (argv[0] is the program) and a fixed search path as
// its whole environment; its standard input is /dev/null unless the caller
// sets some, its errors are dropped.
zolt::CmdExecRequest Command(const std::string& program, const std::vector<std::string>& args) {
  zolt::CmdExecRequest request;
  request.path = program;
  request.argv = args;
  request.env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  request.outputMax = 65536;
  return request;
}

// The standard output of a program that ended with 0; "" otherwise.
std::string Output(const std::string& program, const std::vector<std::string>& args,
                   int* status = nullptr) {
  if (access(program.c_str(), X_OK) != 0) {
    if (status != nullptr) *status = -1;
    return std::string();
  }
  zolt::CmdExecResult result;
  int st = zolt::CmdExec(Command(program, args), &result);
  if (status != nullptr) *status = st;
  return st == 0 ? result.output : std::string();
}

}  // namespace

void SambaInfo::populate(const std::string&) {
  std::string base = basePath;
  programDir = base.empty() ? torvic::SYSTEM_BIN_DIR : base + "/bin";
  smbdDir = base.empty() ? torvic::SYSTEM_SBIN_DIR : base + "/sbin";
  std::string v = Trim(Output(smbdDir + "/smbd", {"smbd", "-V"}));
  // "Version 4.17.12-Debian"
  if (v.compare(0, 8, "Version ") == 0) v = v.substr(8);
  version = v;
  major = minor = revision = 0;
  if (!version.empty()) sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &revision);
  auto param = [this](const char* name) {
    return Trim(Output(programDir + "/testparm",
                       {"testparm", "-s", "--parameter-name", name}));
  };
  if (!version.empty()) {
    realm = param("realm");
    workgroup = param("workgroup");
    netbiosName = param("netbios name");
    homeDirTemplate = param("template homedir");
    shellTemplate = param("template shell");
    machineAccountDb = param("private dir") + "/secrets.tdb";
    int st = -1;
    Output(programDir + "/net", {"net", "ads", "testjoin"}, &st);
    joined = st == 0;
  }
}

LibTdbSo::LibTdbSo(const std::string&) {}

int LibTdbSo::getMachineInfo(const std::string&, const std::string&, char*, size_t, time_t*,
                             int*) {
  errno = ENOSYS;
  return -1;
}

int LibTdbSo::setMachineInfo(const std::string&, const std::string&, const char*, int) {
  errno = ENOSYS;
  return -1;
}

SambaInterop::SambaInterop(const std::string& adDomain, const std::string& host,
                           const std::string& basePath)
    : info_(basePath) {
  init(adDomain, host, basePath);
}

SambaInterop::SambaInterop(const std::string& adDomain, const std::string& host,
                           const SambaInfo& info)
    : info_(info), infoGiven_(true) {
  init(adDomain, host, info.basePath);
}

void SambaInterop::init(const std::string& adDomain, const std::string& host,
                        const std::string& basePath) {
  LoggerPtr lg = Log();
  TORVIC_LOG(lg, Logger::DEBUG, "I:SambaInterop adDomain=%s host=%s basepath=%s",
             adDomain.c_str(), host.c_str(), basePath.c_str());
  adDomain_ = adDomain;
  host_ = host;
  versionOk_ = sameRealm_ = sameAccount_ = false;
  Properties& props = Props(false, true);
  sync_ = props.getBool(PN::SAMBA_SYNC, true);
  useLibTdb_ = props.getBool(PN::SAMBA_INTEROP_USELIBTDB, true);
  joinStatus_ = sync_ ? SJS_NOT_INSTALLED : SJS_DISABLED;
  if (sync_) {
    verifyVersion();
    if (versionOk_) calcJoinStatus();
    auto tf = [](bool b) { return b ? "True" : "False"; };
    TORVIC_LOG(lg, Logger::DEBUG, "SambaInterop:");
    TORVIC_LOG(lg, Logger::DEBUG, "Quorvane adDomain name = %s", adDomain_.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Quorvane host name = %s", host_.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Samba Version = %s", info_.version.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Samba Realm = %s", info_.realm.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Samba Workgroup Name = %s", info_.workgroup.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Samba NetBIOS Name = %s", info_.netbiosName.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Machine Acct Database = %s", info_.machineAccountDb.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Home Dir Template = %s", info_.homeDirTemplate.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Shell Template = %s", info_.shellTemplate.c_str());
    TORVIC_LOG(lg, Logger::DEBUG, "Samba Major Version = %d", info_.major);
    TORVIC_LOG(lg, Logger::DEBUG, "Samba Minor Version = %d", info_.minor);
    TORVIC_LOG(lg, Logger::DEBUG, "Samba Revision = %d", info_.revision);
    TORVIC_LOG(lg, Logger::DEBUG, "Samba Is Joined? = %s", tf(info_.joined));
    TORVIC_LOG(lg, Logger::DEBUG, "Tested Samba Version? = %s", tf(versionOk_));
    TORVIC_LOG(lg, Logger::DEBUG, "Samba and Quorvane in same Realm? = %s", tf(sameRealm_));
    TORVIC_LOG(lg, Logger::DEBUG, "Samba and Quorvane Share Machine account? = %s",
               tf(sameAccount_));
  }
  if (versionOk_)
    TORVIC_LOG(lg, Logger::INFO, "Samba Join Status = %s", getJoinStatusString());
}

void SambaInterop::verifyVersion() {
  if (!infoGiven_) info_.populate(std::string());
  if (info_.major <= 2) {
    TORVIC_LOG(Log(), Logger::INFO, "Skipping interoperability with old Samba version %s.",
               info_.version.c_str());
    return;
  }
  versionOk_ = true;
  sameAccount_ = Upper(host_) == Upper(info_.netbiosName);
  sameRealm_ = Upper(adDomain_) == Upper(info_.realm);
  TORVIC_LOG(Log(), Logger::INFO, "Attempting interoperability with Samba version %s.",
             info_.version.c_str());
}

void SambaInterop::calcJoinStatus() {
  if (info_.version.empty()) joinStatus_ = SJS_NOT_INSTALLED;
  else if (!info_.joined) joinStatus_ = SJS_NOT_JOINED;
  else if (!sameRealm_) joinStatus_ = SJS_OTHER_DOMAIN;
  else if (!sameAccount_) joinStatus_ = SJS_OTHER_ACCOUNT;
  else joinStatus_ = SJS_SHARED_ACCOUNT;
}

const char* SambaInterop::getJoinStatusString() const {
  if (joinStatus_ < 0 || joinStatus_ >= numSJSStrings)
    return "<No Samba Join Status String Available>";
  return sjsStrings[joinStatus_];
}

Shredder SambaInterop::getPassword() {
  LibTdbSo tdb("");
  char buf[64];
  memset(buf, 0, sizeof buf);
  time_t lastChange = 0;
  int channel = 0;
  int rc = tdb.getMachineInfo(info_.machineAccountDb, info_.workgroup, buf, sizeof buf,
                              &lastChange, &channel);
  if (rc != 0) {
    std::string msg = ErrnoText("SambaInterop::getPassword  failed", errno);
    throw IOException(rc, msg.c_str(), __FILE__, __LINE__, "torvic::IOException");
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "SambaInterop::getPassword: machine password read");
  Shredder out(SecretView(buf, strnlen(buf, sizeof buf - 1)));
  explicit_bzero(buf, sizeof buf);
  return out;
}

void SambaInterop::setPassword(const char* password) {
  LoggerPtr lg = Log();
  TORVIC_LOG(lg, Logger::DEBUG, "SambaInterop::setPassword: Entry");
  if (useLibTdb_) {
    TORVIC_LOG(lg, Logger::DEBUG, "SambaInterop::setPassword: changing it through the secrets library");
    LibTdbSo tdb("");
    int rc = tdb.setMachineInfo(info_.machineAccountDb, info_.workgroup, password, 2);
    if (rc != 0) {
      std::string msg = ErrnoText("SambaInterop::setPassword failed", errno);
      throw IOException(rc, msg.c_str(), __FILE__, __LINE__, "torvic::IOException");
    }
  } else {
    if (info_.programDir.empty()) info_.populate(std::string());
    std::string net = info_.programDir + "/net";
    TORVIC_LOG(lg, Logger::DEBUG, "SambaInterop::setPassword: running %s changesecretpw -f -i",
               net.c_str());
    // The password goes on standard input, never on the command line.
    std::string line(password);
    line += '\n';
    zolt::CmdExecRequest request = Command(net, {"net", "changesecretpw", "-f", "-i"});
    request.input = line;
    int status = zolt::CmdExec(request);
    int err = errno;
    explicit_bzero(&line[0], line.size());
    errno = err;
    if (status == -1) {
      std::string msg = ErrnoText("SambaInterop::setPassword: failed", errno);
      throw IOException(-1, msg.c_str(), __FILE__, __LINE__, "torvic::IOException");
    }
    if ((status & 0xff) != 0)
      throw SystemException(1, "SambaInterop::setPassword: command terminated unexpectedly",
                            __FILE__, __LINE__, "SystemException");
    unsigned int code = (static_cast<unsigned int>(status) >> 8) & 0xff;
    if (code != 0) {
      char msg[512];
      snprintf(msg, sizeof msg, "SambaInterop::setPassword: command failed with exit code %u",
               code);
      throw SystemException(1, msg, __FILE__, __LINE__, "SystemException");
    }
  }
  TORVIC_LOG(lg, Logger::INFO, "SambaInterop::setPassword: Success");
}

void SambaInterop::syncPassword(const char* password) {
  if (!sync_) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "The idlinkd.samba.sync is set to false in ostrel.conf, skipped password "
               "synchronization with samba.");
    return;
  }
  if (joinStatus_ == SJS_SHARED_ACCOUNT) setPassword(password);
}

int SambaInterop::findSmbD(const std::string& basePath) {
  std::string path;
  if (basePath.empty()) {
    SambaInfo fresh;
    fresh.populate(std::string());
    path = fresh.smbdDir + "/smbd";
  } else {
    path = basePath + "/sbin/smbd";
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    TORVIC_LOG(Log(), Logger::DEBUG, "SambaInterop::findSmbD - not found %s", path.c_str());
    return 0;
  }
  if (S_ISLNK(st.st_mode)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "SambaInterop::findSmbD - found symbolic link %s",
               path.c_str());
    return 1;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "SambaInterop::findSmbD - found %s", path.c_str());
  return 2;
}

}  // namespace torvic
