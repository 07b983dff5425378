#include "ravlo/audit_trail_proxy_libloader.h"

#include <dlfcn.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "ravlo/host_paths.h"
#include "zolt/log.h"

namespace ravlo {

namespace {

const char kLoaderLogger[] = "trailproxy.libloader";
const char kProduct[] = "Quorvane Kelvaron";

}  // namespace

zolt::Mutex TrailproxyLibLoader::gLibMutex;
std::shared_ptr<TrailproxyLibLoader> TrailproxyLibLoader::gTrailproxyLibLoader;

int TrailproxyLibLoader::TrailproxyLibVersion::compare(const TrailproxyLibVersion& o) const {
  if (major != o.major) return major > o.major ? 1 : -1;
  if (minor != o.minor) return minor > o.minor ? 1 : -1;
  if (patch != o.patch) return patch > o.patch ? 1 : -1;
  return 0;
}

TrailproxyLibLoader::TrailproxyLibLoader()
    : libName_(TRAILPROXY_LIB_NAME), libDir_(TRAILPROXY_LIB_DIR) {}

TrailproxyLibLoader::~TrailproxyLibLoader() { unloadLibrary(); }

bool TrailproxyLibLoader::load() {
  zolt::Lock lock(gLibMutex);
  if (!loadLibrary(libName_)) return false;
  loaded_ = true;
  if (!loadSymbols()) return false;
  resolved_ = true;
  if (!checkVersion()) return false;
  accepted_ = true;
  return true;
}

bool TrailproxyLibLoader::isAvailable() {
  zolt::Lock lock(gLibMutex);
  return loaded_ && resolved_ && accepted_;
}

bool TrailproxyLibLoader::loadLibrary(const std::string& name) {
  zolt::LoggerPtr lg = zolt::getLogger(kLoaderLogger);
  if (handle_) return true;
  std::string path = libDir_ + TRAILPROXY_LIB_SUBDIR + name + SHARED_LIB_SUFFIX;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Failed to locate audit trail proxy library %s (errno=%d)",
             path.c_str(), errno);
    return false;
  }
  void* h = dlopen(path.c_str(), RTLD_LAZY);
  if (!h) {
    const char* e = dlerror();
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Failed to load audit trail proxy library %s, reason: %s",
             path.c_str(), e ? e : "");
    return false;
  }
  handle_ = h;
  return true;
}

bool TrailproxyLibLoader::loadSymbols() {
  zolt::Lock lock(gLibMutex);
  if (!loaded_ || !handle_) return false;
  getVersion_ = reinterpret_cast<GetVersionFn>(dlsym(handle_, "TrailproxyGetVersion"));
  checkVersion_ = reinterpret_cast<CheckVersionFn>(dlsym(handle_, "TrailproxyCheckVersion"));
  initContext_ = reinterpret_cast<InitContextFn>(dlsym(handle_, "TrailproxyInitATContext"));
  freeContext_ = reinterpret_cast<FreeContextFn>(dlsym(handle_, "TrailproxyFreeATContext"));
  setEvent_ = reinterpret_cast<SetEventFn>(dlsym(handle_, "TrailproxySetAuditTrailEvent2"));
  return getVersion_ && checkVersion_ && initContext_ && freeContext_ && setEvent_;
}

bool TrailproxyLibLoader::checkVersion() { return trailproxyCheckVersion(1, 0, 0); }

bool TrailproxyLibLoader::getVersion(TrailproxyLibVersion& v) {
  return trailproxyGetVersion(&v.major, &v.minor, &v.patch);
}

int TrailproxyLibLoader::initATContext(_ATContext** c) { return trailproxyInitATContext(c); }
int TrailproxyLibLoader::freeATContext(_ATContext** c) { return trailproxyFreeATContext(c); }

int TrailproxyLibLoader::setAuditTrailEvent(const char* product, const char* category,
                                            uint32_t eventId, const struct timeval* time,
                                            const char* detail, const char* user,
                                            const void* userSid, const char* sessionId,
                                            uint64_t pid, va_list params) {
  return trailproxySetAuditTrailEvent(product, category, eventId, time, detail, user, userSid,
                                      sessionId, pid, params);
}

void TrailproxyLibLoader::unloadLibrary() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  loaded_ = resolved_ = accepted_ = false;
}

bool TrailproxyLibLoader::trailproxyGetVersion(int* major, int* minor, int* patch) {
  return getVersion_ && getVersion_(major, minor, patch) == 0;
}

bool TrailproxyLibLoader::trailproxyCheckVersion(int major, int minor, int patch) {
  if (!checkVersion_) return false;
  TrailproxyLibVersion lib;
  if (!getVersion(lib)) return false;
  zolt::LoggerPtr lg = zolt::getLogger(kLoaderLogger);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "Checking AT proxy library version...");
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "Current: %d.%d.%d Minimum: %d.%d.%d", lib.major, lib.minor,
           lib.patch, major, minor, patch);
  int cell = 1;
  if (checkVersion_(&cell, major, minor, patch) == 0 && cell == 0) return true;
  ZOLT_LOG(lg, zolt::Logger::INFO,
           "The minimum required library version is %d.%d.%d, but the audit trail proxy library "
           "is %d.%d.%d.Please use a compatible audit trail proxy library",
           major, minor, patch, lib.major, lib.minor, lib.patch);
  return false;
}

int TrailproxyLibLoader::trailproxyInitATContext(_ATContext** c) {
  zolt::Lock lock(gLibMutex);
  return initContext_ ? initContext_(c) : 1;
}

int TrailproxyLibLoader::trailproxyFreeATContext(_ATContext** c) {
  zolt::Lock lock(gLibMutex);
  return freeContext_ ? freeContext_(c) : 1;
}

int TrailproxyLibLoader::trailproxySetAuditTrailEvent(const char* product, const char* category,
                                                      uint32_t eventId, const struct timeval* time,
                                                      const char* detail, const char* user,
                                                      const void* userSid, const char* sessionId,
                                                      uint64_t pid, va_list params) {
  zolt::Lock lock(gLibMutex);
  if (!setEvent_) return 1;
  _ATContext* c = nullptr;
  int rc = initATContext(&c);
  if (rc != 0) return rc;
  ZOLT_LOGN(kLoaderLogger, zolt::Logger::TRACE, "Setting audit trail event...");
  rc = setEvent_(c, product, category, eventId, time, detail, user, userSid, sessionId, pid,
                 params);
  if (rc != 0) {
    freeATContext(&c);
    return rc;
  }
  return freeATContext(&c);
}

void TrailproxyLibLoader::clearDynamicLoader() {
  std::shared_ptr<TrailproxyLibLoader> dropped;
  {
    zolt::Lock lock(gLibMutex);
    if (gTrailproxyLibLoader.get() == this) dropped.swap(gTrailproxyLibLoader);
  }
  // The old loader, and its library, go with their last holder: here, or a
  // thread still using them.
}

std::shared_ptr<TrailproxyLibLoader> GetTrailproxyLibLoader() {
  zolt::Lock lock(TrailproxyLibLoader::gLibMutex);
  if (!TrailproxyLibLoader::gTrailproxyLibLoader)
    TrailproxyLibLoader::gTrailproxyLibLoader = std::make_shared<TrailproxyLibLoader>();
  std::shared_ptr<TrailproxyLibLoader> l = TrailproxyLibLoader::gTrailproxyLibLoader;
  if (!l->isAvailable()) l->load();
  return l;
}

void SendAuditTrailEvent2(const char* category, int eventId, const char* user,
                          const char* sessionId, ...) {
  zolt::LoggerPtr lg = zolt::getLogger(kLoaderLogger);
  std::shared_ptr<TrailproxyLibLoader> l = GetTrailproxyLibLoader();
  if (!l->isAvailable()) {
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Audit trail proxy library is unavailable.");
    return;
  }
  uint64_t pid = static_cast<uint64_t>(getpid());
  std::string name;
  if (user && *user) {
    name = user;
  } else {
    uid_t uid = getuid();
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(4096);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) {
      name = res->pw_name;
    } else {
      name = "uid " + std::to_string(uid);
      ZOLT_LOG(lg, zolt::Logger::DEBUG,
               "Failed to get username of %s when sending audit trail event (eventID: %d)",
               name.c_str(), eventId);
    }
  }
  va_list ap;
  va_start(ap, sessionId);
  int rc = l->setAuditTrailEvent(kProduct, category, static_cast<uint32_t>(eventId), nullptr,
                                 nullptr, name.c_str(), nullptr, sessionId, pid, ap);
  va_end(ap);
  if (rc != 0)
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Failed to send audit trail event (eventID: %d). Return code: %d",
             eventId, rc);
}

}  // namespace ravlo
