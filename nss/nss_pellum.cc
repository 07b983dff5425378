// The glibc entry points of the auditing name-service module
// "libnss_pellum.so.2": passwd by name and by uid, record mode only (glibc
// hands over a struct passwd and a buffer); no enumeration. Only these two
// symbols are exported (libnss_pellum.map).
#include <dlfcn.h>
#include <errno.h>
#include <nss.h>
#include <pwd.h>
#include <string.h>

#include "nss/nss_guard.h"
#include "nss/nss_lookup.h"
#include "ravlo/vn_auditlevel.h"

#define NSS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const volatile int* gGuard = nullptr;

__attribute__((constructor)) void Load() {
  // Log lines of a lookup stay in the process (the emergency log): a second
  // session per lookup would double its cost, and inside the daemon it would
  // wait on the daemon itself.
  QVMSetAuditLevelLogDelivery(0);
  gGuard = static_cast<const volatile int*>(dlsym(RTLD_DEFAULT, NSS_GUARD_SYMBOL));
  NssModuleLoad();
}

__attribute__((destructor)) void Unload() { NssModuleUnload(); }

enum nss_status ToGlibc(NssResult r) {
  switch (r) {
    case NSS_RESULT_SUCCESS: return NSS_STATUS_SUCCESS;
    case NSS_RESULT_NOTFOUND: return NSS_STATUS_NOTFOUND;
    case NSS_RESULT_UNAVAIL: return NSS_STATUS_UNAVAIL;
    default: return NSS_STATUS_TRYAGAIN;
  }
}

// Algorithm 2 for either key. Nothing may escape into the caller: the module
// is built without exceptions.
enum nss_status Lookup(int type, const char* name, uid_t uid, struct passwd* pw, char* buffer,
                       size_t length, int* errnop) {
  if (gGuard && *gGuard) return NSS_STATUS_UNAVAIL;
  NssResult r = NSS_RESULT_UNAVAIL;
  int error = 0;
  {
    ClientContext ctx;
    memset(&ctx, 0, sizeof ctx);
    InitAuditLevelContext(&ctx, NssModuleSettings());
    NssQuery q;
    memset(&q, 0, sizeof q);
    q.context = &ctx;
    q.name = name;
    q.uid = uid;
    q.buffer = buffer;
    q.bufferLength = length;
    q.result = pw;
    r = NssCoreLookup(type, &q);
    error = q.error;
    FreeAuditLevelContext(&ctx, 1);
  }
  if (errnop && r != NSS_RESULT_SUCCESS && error != 0) *errnop = error;
  return ToGlibc(r);
}

}  // namespace

NSS_EXPORT enum nss_status _nss_pellum_getpwnam_r(const char* name, struct passwd* pw,
                                                  char* buffer, size_t length, int* errnop) {
  return Lookup(NSS_QUERY_BY_NAME, name, 0, pw, buffer, length, errnop);
}

NSS_EXPORT enum nss_status _nss_pellum_getpwuid_r(uid_t uid, struct passwd* pw, char* buffer,
                                                  size_t length, int* errnop) {
  return Lookup(NSS_QUERY_BY_UID, nullptr, uid, pw, buffer, length, errnop);
}
