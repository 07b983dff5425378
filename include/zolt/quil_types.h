// The types of the directory client's client API library (libquil) that its
// callers see; their layouts belong to the library. Plain declarations, for
// callers that carry no C++ runtime (the name-service module asks the library
// for audit levels); the loader is in quilloader.h.
#ifndef OSTREL_ZOLT_QUIL_TYPES_H
#define OSTREL_ZOLT_QUIL_TYPES_H

struct qhnSession;
struct qhnObject;
struct qhnLdapSearchHandle;
struct qhnSearchInfo;
typedef int qhnCode;
typedef int qhnAuditLevel;
// One pair of a key/value set; a set ends with a pair of two null members.
struct qhnKeyValue {
  char* key;
  char* value;
};

#endif
