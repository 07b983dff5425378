// Run-time loader of the directory client's client API library (libquil).
//
// The auditing programs never link the library. One loader is made during
// static initialisation: it probes one fixed path, opens the library there
// with lazy binding, resolves the 23 entry points by name and remembers
// whether the 22 core ones and the audit-level one were found. Callers ask
// before they call through a forwarding method.
#ifndef OSTREL_ZOLT_QUILLOADER_H
#define OSTREL_ZOLT_QUILLOADER_H

#include <string>

#include "zolt/quil_types.h"

// name, name with a capital, result, parameter list, argument list, core entry point
#define ZOLT_QUIL_ENTRY_POINTS(X)                                                              \
  X(qhnLdapSearchInfo, QhnLdapSearchInfo, int, (qhnLdapSearchHandle * h, qhnSearchInfo * info), (h, info), true)   \
  X(qhnGetAttributeBool, QhnGetAttributeBool, int, (qhnSession * s, qhnObject * o, const char* attr, int* v),       \
    (s, o, attr, v), true)                                                                      \
  X(qhnIsObjectCategory, QhnIsObjectCategory, int, (qhnSession * s, qhnObject * o, const char* category),           \
    (s, o, category), true)                                                                     \
  X(qhnGetAttributeStr, QhnGetAttributeStr, int, (qhnSession * s, qhnObject * o, const char* attr, char** v),      \
    (s, o, attr, v), true)                                                                      \
  X(qhnGetAttributeInt, QhnGetAttributeInt, int, (qhnSession * s, qhnObject * o, const char* attr, int* v),        \
    (s, o, attr, v), true)                                                                      \
  X(qhnFreeString, QhnFreeString, void, (char* str), (str), true)                                              \
  X(qhnLdapSearchClose, QhnLdapSearchClose, int, (qhnLdapSearchHandle * h), (h), true)                              \
  X(qhnFreeObject, QhnFreeObject, void, (qhnObject * o), (o), true)                                            \
  X(qhnSetOption, QhnSetOption, int, (qhnSession * s, int option, void* value, unsigned long size),          \
    (s, option, value, size), true)                                                             \
  X(qhnLdapSearchOpen, QhnLdapSearchOpen, int,                                                                     \
    (qhnSession * s, const char* a, const char* b, const char* c, const char** attrs, int n,    \
     unsigned long x, unsigned long y, qhnLdapSearchHandle** h),                                \
    (s, a, b, c, attrs, n, x, y, h), true)                                                      \
  X(qhnValidateUserGroup, QhnValidateUserGroup, int, (qhnSession * s, const char* user, const char** groups, int n), \
    (s, user, groups, n), true)                                                                 \
  X(qhnLdapSearchNext, QhnLdapSearchNext, int, (qhnLdapSearchHandle * h, qhnObject * *o), (h, o), true)            \
  X(qhnSessionOpen, QhnSessionOpen, int, (int a, int b, qhnSession** s), (a, b, s), true)                       \
  X(qhnFreeStringList, QhnFreeStringList, void, (char** list), (list), true)                                       \
  X(qhnLookupObjectBySid, QhnLookupObjectBySid, int, (qhnSession * s, const char* sid, qhnObject** o), (s, sid, o),   \
    true)                                                                                       \
  X(qhnGetAttributeList, QhnGetAttributeList, int,                                                                   \
    (qhnSession * s, qhnObject * o, const char* attr, char*** v, unsigned long* n),             \
    (s, o, attr, v, n), true)                                                                   \
  X(qhnGetQhnCodeStr, QhnGetQhnCodeStr, char*, (qhnCode code), (code), true)                                      \
  X(qhnSessionClose, QhnSessionClose, void, (qhnSession * s), (s), true)                                         \
  X(qhnLookupObjectByName, QhnLookupObjectByName, int,                                                                 \
    (qhnSession * s, const char* category, const char* name, qhnObject** o),                    \
    (s, category, name, o), true)                                                               \
  X(qhnLookupObjectByUnixId, QhnLookupObjectByUnixId, int, (qhnSession * s, int a, int b, qhnObject** o),               \
    (s, a, b, o), true)                                                                         \
  X(qhnLdapFetch, QhnLdapFetch, int,                                                                          \
    (qhnSession * s, const char* a, const char* b, const char** attrs, qhnObject** o),          \
    (s, a, b, attrs, o), true)                                                                  \
  X(qhnDomainFromDN, QhnDomainFromDN, int, (const char* dn, char** domain), (dn, domain), true)                  \
  X(qhnGetAuditLevel, QhnGetAuditLevel, int, (qhnSession * s, const char* user, qhnAuditLevel* level),            \
    (s, user, level), false)

namespace zolt {

// Where the client API library is installed (one 64-bit build on this platform).
extern const char* const QUIL_LIB_DIR;    // "/usr/share/ostrel/lib"
extern const char* const QUIL_LIB_PATH;   // QUIL_LIB_DIR + "/libquil.so"

class QuilDynamicLoader {
 public:
  // The process-wide loader, built before main; never null afterwards.
  static QuilDynamicLoader* GetInstance();
  // The exit handler: closes the library and destroys the instance.
  static void ClearDynamicAllocation();

  // Probes and loads `path` (the fixed path for the process-wide loader).
  explicit QuilDynamicLoader(const std::string& path = QUIL_LIB_PATH);
  ~QuilDynamicLoader();
  QuilDynamicLoader(const QuilDynamicLoader&) = delete;
  QuilDynamicLoader& operator=(const QuilDynamicLoader&) = delete;

  bool isInstanceAvailable() const { return g_instance != nullptr; }
  // The file exists (not that it loaded).
  bool isQuilLibAvailable() const { return !realPath_.empty(); }
  bool isQuilCoreAvailable() const { return core_; }
  bool isQuilAuditLevelAvailable() const { return auditLevel_; }
  std::string getDefaultQuilPath() const { return defaultPath_; }
  std::string getRealQuilPath() const { return realPath_; }
  bool isLoaded() const { return handle_ != nullptr; }

  // isQhn...Available() and the forwarding method of each entry point.
  // A forwarding method whose entry point is missing returns -1 (or does
  // nothing, or returns null for the code text).
#define ZOLT_QUIL_DECLARE(NAME, UNAME, RET, PARAMS, ARGS, CORE) \
  bool is##UNAME##Available() const { return p_##NAME != nullptr; } \
  RET NAME PARAMS;
  ZOLT_QUIL_ENTRY_POINTS(ZOLT_QUIL_DECLARE)
#undef ZOLT_QUIL_DECLARE

 private:
  void findLibQuil(const std::string& path);

  bool auditLevel_;
  bool core_;
  std::string libDir_;
  std::string realPath_;
  std::string defaultPath_;
#define ZOLT_QUIL_POINTER(NAME, UNAME, RET, PARAMS, ARGS, CORE) RET(*p_##NAME) PARAMS;
  ZOLT_QUIL_ENTRY_POINTS(ZOLT_QUIL_POINTER)
#undef ZOLT_QUIL_POINTER
  void* handle_;

  static QuilDynamicLoader* g_instance;
  static void* g_handle;
};

}  // namespace zolt

#endif
