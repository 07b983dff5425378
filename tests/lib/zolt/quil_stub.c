/* A stand-in client API library for the loader tests. Built in variants that
 * leave out entry points: QUIL_STUB_NO_AUDIT_LEVEL, QUIL_STUB_NO_UNIX_ID and
 * QUIL_STUB_NONE (exports none of them). */
#include <stddef.h>

struct qhnSession {
  int unused;
};

#ifndef QUIL_STUB_NONE
static struct qhnSession session;

#define STUB_INT(NAME, ...) \
  int NAME(__VA_ARGS__) { return 0; }
#define STUB_VOID(NAME, ...) \
  void NAME(__VA_ARGS__) {}

STUB_INT(qhnLdapSearchInfo, void* h, void* info)
STUB_INT(qhnGetAttributeBool, void* s, void* o, const char* a, int* v)
STUB_INT(qhnIsObjectCategory, void* s, void* o, const char* c)
STUB_INT(qhnGetAttributeStr, void* s, void* o, const char* a, char** v)
STUB_INT(qhnGetAttributeInt, void* s, void* o, const char* a, int* v)
STUB_VOID(qhnFreeString, char* s)
STUB_INT(qhnLdapSearchClose, void* h)
STUB_VOID(qhnFreeObject, void* o)
STUB_INT(qhnSetOption, void* s, int o, void* v, unsigned long n)
STUB_INT(qhnLdapSearchOpen, void* s, const char* a, const char* b, const char* c,
         const char** attrs, int n, unsigned long x, unsigned long y, void** h)
STUB_INT(qhnValidateUserGroup, void* s, const char* u, const char** g, int n)
int qhnLdapSearchNext(void* h, void** o) { return 7; }
int qhnSessionOpen(int a, int b, struct qhnSession** s) {
  *s = &session;
  return a == 1 && b == 21 ? 0 : 3;
}
STUB_VOID(qhnFreeStringList, char** l)
STUB_INT(qhnLookupObjectBySid, void* s, const char* sid, void** o)
STUB_INT(qhnGetAttributeList, void* s, void* o, const char* a, char*** v, unsigned long* n)
char* qhnGetQhnCodeStr(int code) { return code == 7 ? "No more objects" : "Other"; }
STUB_VOID(qhnSessionClose, struct qhnSession* s)
STUB_INT(qhnLookupObjectByName, void* s, const char* c, const char* n, void** o)
#ifndef QUIL_STUB_NO_UNIX_ID
STUB_INT(qhnLookupObjectByUnixId, void* s, int a, int b, void** o)
#endif
STUB_INT(qhnLdapFetch, void* s, const char* a, const char* b, const char** attrs, void** o)
STUB_INT(qhnDomainFromDN, const char* dn, char** d)
#ifndef QUIL_STUB_NO_AUDIT_LEVEL
int qhnGetAuditLevel(struct qhnSession* s, const char* user, int* level) {
  if (s != &session) return 5;
  *level = user[0] == 'r' ? 1 : 2;
  return 0;
}
#endif
#endif

int quilStubMarker(void) { return 1; }
