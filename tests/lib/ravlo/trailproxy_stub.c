/* Audit-trail proxy libraries with chosen faults, for the loader tests. Each
 * call is appended to the file named by TRAILPROXY_STUB_LOG. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

struct _ATContext {
  int unused;
};

static void Note(const char* what) {
  const char* path = getenv("TRAILPROXY_STUB_LOG");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (!f) return;
  fprintf(f, "%s\n", what);
  fclose(f);
}

int TrailproxyGetVersion(int* major, int* minor, int* patch) {
  *major = 1;
  *minor = 2;
  *patch = 3;
  return 0;
}

int TrailproxyCheckVersion(int* result, int major, int minor, int patch) {
  (void)major, (void)minor, (void)patch;
#ifdef STUB_CHECK_LEAVES_CELL
  (void)result;
  return 0;
#elif defined(STUB_CHECK_FAILS)
  *result = 0;
  return 1;
#else
  *result = 0;
  return 0;
#endif
}

int TrailproxyInitATContext(struct _ATContext** c) {
  Note("init");
#ifdef STUB_INIT_FAILS
  (void)c;
  return 5;
#else
  static struct _ATContext one;
  *c = &one;
  return 0;
#endif
}

int TrailproxyFreeATContext(struct _ATContext** c) {
  Note("free");
  *c = NULL;
  return 0;
}

#ifndef STUB_NO_POST
int TrailproxySetAuditTrailEvent2(struct _ATContext* c, const char* product, const char* category,
                                  uint32_t id, const struct timeval* t, const char* detail,
                                  const char* user, const void* sid, const char* session,
                                  uint64_t pid, va_list params) {
  (void)c, (void)product, (void)category, (void)id, (void)t, (void)detail, (void)user;
  (void)sid, (void)session, (void)pid, (void)params;
  Note("post");
#ifdef STUB_POST_FAILS
  return 7;
#else
  return 0;
#endif
}
#endif
