// The process-wide loader of the audit-trail proxy library and the event
// sender of every auditing program. The library is looked for at
// "/usr/share/ostrel/lib/libtrailproxy.so"; while it is missing or unusable,
// each call tries again and events are dropped after a debug message.
//
// The loader is handed out counted (a shared handle): clearDynamicLoader()
// drops the process-wide loader, so the next GetTrailproxyLibLoader() loads
// the library anew, while a thread still using the old one keeps it, and the
// library it loaded, until it lets go of its handle.
#ifndef OSTREL_RAVLO_AUDIT_TRAIL_PROXY_LIBLOADER_H
#define OSTREL_RAVLO_AUDIT_TRAIL_PROXY_LIBLOADER_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/time.h>

#include <memory>
#include <string>

#include "zolt/mutex.h"

struct _ATContext;

namespace ravlo {

class TrailproxyLibLoader {
 public:
  struct TrailproxyLibVersion {
    int major = 0, minor = 0, patch = 0;
    // 0 equal, 1 this one greater, -1 smaller (at the first differing part).
    int compare(const TrailproxyLibVersion& other) const;
  };

  typedef int (*GetVersionFn)(int*, int*, int*);
  typedef int (*CheckVersionFn)(int*, int, int, int);
  typedef int (*InitContextFn)(_ATContext**);
  typedef int (*FreeContextFn)(_ATContext**);
  typedef int (*SetEventFn)(_ATContext*, const char*, const char*, uint32_t, const struct timeval*,
                            const char*, const char*, const void*, const char*, uint64_t, va_list);

  TrailproxyLibLoader();
  ~TrailproxyLibLoader();
  TrailproxyLibLoader(const TrailproxyLibLoader&) = delete;
  TrailproxyLibLoader& operator=(const TrailproxyLibLoader&) = delete;

  bool load();
  bool isAvailable();
  bool loadLibrary(const std::string& name);
  bool loadSymbols();
  bool checkVersion();
  bool getVersion(TrailproxyLibVersion& version);
  int initATContext(_ATContext** context);
  int freeATContext(_ATContext** context);
  int setAuditTrailEvent(const char* product, const char* category, uint32_t eventId,
                         const struct timeval* time, const char* detail, const char* user,
                         const void* userSid, const char* sessionId, uint64_t pid, va_list params);
  void unloadLibrary();
  // Drops the process-wide loader (when it is this one).
  void clearDynamicLoader();

  bool trailproxyGetVersion(int* major, int* minor, int* patch);
  bool trailproxyCheckVersion(int major, int minor, int patch);
  int trailproxyInitATContext(_ATContext** context);
  int trailproxyFreeATContext(_ATContext** context);
  int trailproxySetAuditTrailEvent(const char* product, const char* category, uint32_t eventId,
                                   const struct timeval* time, const char* detail,
                                   const char* user, const void* userSid, const char* sessionId,
                                   uint64_t pid, va_list params);

  static zolt::Mutex gLibMutex;
  static std::shared_ptr<TrailproxyLibLoader> gTrailproxyLibLoader;

 private:
  std::string libName_;
  std::string libDir_;
  void* handle_ = nullptr;
  GetVersionFn getVersion_ = nullptr;
  CheckVersionFn checkVersion_ = nullptr;
  InitContextFn initContext_ = nullptr;
  FreeContextFn freeContext_ = nullptr;
  SetEventFn setEvent_ = nullptr;
  bool loaded_ = false;
  bool resolved_ = false;
  bool accepted_ = false;
};

// The process-wide loader, made and loaded when there is none or its library
// is not in use yet.
std::shared_ptr<TrailproxyLibLoader> GetTrailproxyLibLoader();

// Type code of a UTF-8 text parameter; the list of (code, value) pairs ends
// with the code 0.
enum { AT_PARAM_END = 0, AT_PARAM_UTF8STRING = 8 };

void SendAuditTrailEvent2(const char* category, int eventId, const char* user,
                          const char* sessionId, ...);

}  // namespace ravlo

#endif
