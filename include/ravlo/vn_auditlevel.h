// Audit levels and user lists, procedural layer (C linkage, plain names), and
// the always-permitted list and the direct reader of "/etc/passwd".
//
// Every question works on an audit-level context: a ClientContext whose
// properties object holds "/etc/pellum/pellum.conf" and whose log buffer
// takes this module's records. Lists are read afresh through the context.
#ifndef OSTREL_RAVLO_VN_AUDITLEVEL_H
#define OSTREL_RAVLO_VN_AUDITLEVEL_H

#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "lib/client_common/client_context.h"

enum {
  AUDIT_LEVEL_NOT_SET = -1,
  AUDIT_IF_POSSIBLE = 0,
  NO_AUDIT = 1,
  AUDIT_REQUIRED = 2,
  USE_SYSRIGHTS = 3,
};

enum { USER_TYPE_UNKNOWN = 0, USER_TYPE_LOCAL = 1, USER_TYPE_AD = 2 };

enum { USER_PROPERTY_NAME_SIZE = 1024 };

struct UserProperty {
  int32_t uid;
  int32_t auditLevel;
  int32_t userType;
  char userName[USER_PROPERTY_NAME_SIZE + 1];
};

extern "C" {

ClientContext* InitAuditLevelContext(ClientContext* ctx, CProperties* props);
// With 0, contexts made afterwards do not send their log records to the audit
// daemon (they go to the emergency log when the context is freed): the daemon
// switches delivery off for itself, so that a question never waits on its own
// socket. On by default.
void QVMSetAuditLevelLogDelivery(int deliver);
void FreeAuditLevelContext(ClientContext* ctx, int keepProperties);
void QVMInitializeAuditLevel(ClientContext* ctx);
void QVMCleanupAuditLevel(ClientContext* ctx);
int QVMReloadAuditLevel(ClientContext* ctx);
const char* QVMAuditLevelToString(int level);
int QVMStringToAuditLevel(const char* text);
int QVMAuditLevelValueDeprecatedFromString(const char* text);
int QVMEnableNSSAuditCompatibility(ClientContext* ctx);
int QVMIsAuditUserSkipList(ClientContext* ctx, const char* user);
int QVMIsNonBlockingUser(ClientContext* ctx, const char* user);
int QVMIsNonBlockingUID(ClientContext* ctx, long uid);
int QVMGetOverrideAuditLevelForUser(ClientContext* ctx, const char* user);
int QVMGetAuditLevelFromIdlinkd(ClientContext* ctx, const char* user);

// The module's own steps, named for their tests.
int stringToUserType(const char* text);
UserProperty* allocUserProperty();
void freeUserProperty(UserProperty* p);
char* normalizeUserProperty(char* destination, const char* entry, const char* delimiter);
UserProperty* parseUserProperty(ClientContext* ctx, const char* entry);
int getOverrideAuditLevel(ClientContext* ctx);
int getAltZoneAuditLevel(ClientContext* ctx);
int enableNSSAuditCompatibility(ClientContext* ctx);
int getConflictUserAuditLevel(ClientContext* ctx, int level);
int isAuditUserSkipList(ClientContext* ctx, const char* user);
int getAuditLevel(ClientContext* ctx, const char* user, long uid);

// Always-permitted list: 1 permitted, 0 not.
int QVMIsAlwaysPermittedLogin(ClientContext* ctx, const char* user);

// "/etc/passwd" itself: 0 found (record and buffer filled), 1 not.
int CallFrmFileGetpwnam_r(const char* name, struct passwd* pw, char* buffer, size_t length);
int CallFrmFileGetpwuid_r(uid_t uid, struct passwd* pw, char* buffer, size_t length);
// -1 end of file, 1 line skipped or bad, 0 entry.
int getnext(struct passwd* pw, char* buffer, size_t length, FILE* f);
char* AppendToBuffer(char* destination, size_t room, const char* source, size_t length);

}  // extern "C"

#endif
