#include "platform/libulmo/sys_status.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <ldap.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/libulmo/qhn_codes.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

std::mutex& HealthMutex() {
  static std::mutex m;
  return m;
}

// Subsystem to its last unhealthy status; healthy subsystems are absent.
std::map<int, SysStatusMap>& History() {
  static std::map<int, SysStatusMap> h;
  return h;
}

}  // namespace

SysStatusMap::SysStatusMap() { init(0, 0, "", QHN_ERR_NONE, QHN_CODE_OK, VALIDATION_SUCCESS, ""); }

SysStatusMap::~SysStatusMap() = default;

void SysStatusMap::init(int classId, int code, const std::string& what, qhnErrSystem errSystem,
                        int qhnCode, ValidationResult result, const std::string& what2) {
  classId_ = classId;
  code_ = code;
  what_ = what;
  errSystem_ = errSystem;
  qhnCode_ = qhnCode;
  result_ = result;
  what2_ = what2;
}

void SysStatusMap::setError(qhnErrSystem errSystem, int code, ValidationResult result,
                            int qhnCode) {
  errSystem_ = errSystem;
  code_ = code;
  result_ = result;
  qhnCode_ = qhnCode;
}

void SysStatusMap::mapException(const TORVICException& e, const std::string& text) {
  int id = e.classID();
  qhnErrSystem system = (id == ECID_NTLM || id == ECID_SMB) ? QHN_ERR_NTSTATUS : QHN_ERR_DIRECTORY;
  init(id, e.rc(), e.what(), system, qhn::ExceptionQhnCode(id, e.rc()), VALIDATION_FAILED, text);
}

std::string SysStatusMap::getECodeString(int errSystem, int code, bool withCode) {
  const char* text = nullptr;
  if (errSystem == QHN_ERR_NONE) {
    text = qhn::CodeString(code);
  } else if (errSystem == qhn::QHN_ERR_RETURN_CODE) {
    for (size_t i = 0; i < baseStrMapperSize && text == nullptr; ++i)
      if (baseStrMapper[i].code == code) text = baseStrMapper[i].text;
  } else if (errSystem == QHN_ERR_DIRECTORY) {
    text = ldap_err2string(code);
    // libldap's texts of codes it does not know.
    if (text != nullptr && strncmp(text, "Unknown", 7) == 0) text = nullptr;
  }
  if (text == nullptr) return std::string();
  return withCode ? std::to_string(code) + ": " + text : std::string(text);
}

bool SysStatusMap::isOkay() const {
  return errSystem_ == QHN_ERR_NONE && code_ == 0 && qhnCode_ == QHN_CODE_OK &&
         result_ == VALIDATION_SUCCESS;
}

std::string SysStatusMap::getECodeString() const {
  std::string text = what_;
  if (text.empty()) {
    // The daemon-level codes of the health records carry no detail.
    if (qhnCode_ == QHN_CODE_NETWORK_DOWN) text = "Network is down";
    if (qhnCode_ == QHN_CODE_NOT_CONNECTED) text = "Not connected to the directory";
  }
  if (!what2_.empty()) text += text.empty() ? what2_ : ": " + what2_;
  return text;
}

bool IsNetworkUp() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  for (struct ifaddrs* i = list; i != nullptr && !up; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    unsigned flags = i->ifa_flags;
    up = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return up;
}

bool RecentNetworkUp() {
  static std::atomic<time_t> checked{-1};
  static std::atomic<bool> up{false};
  time_t now = zolt::Now();
  if (checked.load() != now) {
    up.store(IsNetworkUp());
    checked.store(now);
  }
  return up.load();
}

void SetSubSystemHealth(qhnErrSystem subsystem, const SysStatusMap& status) {
  std::lock_guard<std::mutex> lock(HealthMutex());
  if (status.isOkay()) {
    History().erase(subsystem);
  } else {
    History()[subsystem] = status;
  }
}

bool IsSubSystemHealthy(qhnErrSystem subsystem) {
  std::lock_guard<std::mutex> lock(HealthMutex());
  return History().count(subsystem) == 0;
}

SysStatusMap FindUnhealthySubSystem() {
  std::lock_guard<std::mutex> lock(HealthMutex());
  if (History().empty()) return SysStatusMap();
  return History().begin()->second;
}

std::string DumpSystemHealth() {
  std::lock_guard<std::mutex> lock(HealthMutex());
  std::string out = "========System health========\n";
  if (History().empty()) return out + "healthy\n";
  for (const auto& h : History()) {
    out += "subsystem " + std::to_string(h.first) + ": result " +
           std::to_string(h.second.getVResult()) + ", code " + std::to_string(h.second.getECode()) +
           ", " + h.second.getECodeString() + "\n";
  }
  return out;
}

void ClearSystemHealth() {
  std::lock_guard<std::mutex> lock(HealthMutex());
  History().clear();
}

}  // namespace torvic
