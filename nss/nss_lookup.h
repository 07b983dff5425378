// The passwd lookups of the auditing name-service module: the account data
// from the audit daemon (one short session per lookup, requests 1500/1501) or
// from "/etc/passwd", the user's audit level, and the shell handed out in
// place of the real one (the wrapper's per-shell copy, an emergency or
// no-login shell, or the real shell). The glibc entry points are in
// nss_pellum.cc; everything here is independent of the switch's interface.
//
// A lookup keeps its data in its NssQuery and UserProfile; the module state
// (settings, process name, socket path) is set at load and only read after.
#ifndef OSTREL_NSS_NSS_LOOKUP_H
#define OSTREL_NSS_NSS_LOOKUP_H

#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "lib/client_common/client_context.h"
#include "mirx/msg.h"

// Status values to the switch (glibc's nss_status numbering differs; the
// entry points map them).
enum NssResult { NSS_RESULT_SUCCESS = 0, NSS_RESULT_NOTFOUND = 1, NSS_RESULT_UNAVAIL = 2,
                 NSS_RESULT_TRYAGAIN = 3 };

enum NssQueryType { NSS_QUERY_BY_NAME = 0, NSS_QUERY_BY_UID = 1 };

enum : size_t {
  NSS_SHELL_SIZE = 1024,
  NSS_LOCAL_BUFFER_SIZE = 1024,
  NSS_SOCKET_PATH_SIZE = 1024,
  NSS_OVERRIDE_NAME_SIZE = 512,
};

struct NssQuery {
  ClientContext* context;
  const char* name;
  uid_t uid;
  int localOnly;
  char* buffer;
  size_t bufferLength;
  struct passwd* result;
  size_t returnLength;
  int error;  // an errno value
};

struct UserProfile {
  char* name;
  char* passwd;
  uint32_t uid;
  uint32_t gid;
  char* gecos;
  char* dir;
  char* shell;
  char shellBuffer[NSS_SHELL_SIZE];
  MsgData* reply;  // set while the strings above are copies read from it
  int fromLocalFile;
  size_t localBufferLength;
  char localBuffer[NSS_LOCAL_BUFFER_SIZE];
};

// Module state, filled by NssModuleLoad (settings from "/etc/pellum/pellum.conf"
// and the process name) and released by NssModuleUnload.
void NssModuleLoad();
void NssModuleUnload();
CProperties* NssModuleSettings();
const char* NssProcessName();
// The audit daemon's socket path, determined once per process; null when
// GetAuditsvcdSocket could not tell (errno then holds its reason).
const char* NssSocketPath();

// The core lookup of `type` for `query` (whose context is set).
NssResult NssCoreLookup(int type, NssQuery* query);

// The steps, exposed for their tests.
// The wrapper's per-shell copy of `shell` ("/bin/bash" -> "/bin/qvmx/bash",
// "ksh" -> "/qvmx/ksh"), cut to size - 1 characters.
void NssWrapperCopyPath(const char* shell, char* out, size_t size);
// Whether `shell` ends with the first occurrence of an entry of the list
// setting "nss.nologin.shell" of `settings` (null: the defaults).
int NssIsNoLoginShell(ClientContext* ctx, const char* shell);
// `name` with "@localhost" appended (unless its last '@' already starts
// "@localhost") into `out`; 0 when it does not fit in `size` bytes.
int NssLocalAccountName(const char* name, char* out, size_t size);
// Whether the host is joined: "/var/ostrel/kset.host" and "kset.domain" not
// empty and no join in progress.
int NssIsHostJoined();
// Copies the record into the caller's buffer (record mode); 0 or ERANGE.
int NssCopyUserDataToResult(NssQuery* query, const char* name, const char* passwd, uint32_t uid,
                            uint32_t gid, const char* gecos, const char* dir, const char* shell);

#endif
