/* The audit-trail client library "libtrailrec.so": programs send audit-trail
 * events to the audit daemon through one session per process.
 *
 * Usage: AtapiCommand("Connect", &connectArgs), any number of
 * AtapiCommand("Send", &sendArgs) (and "IsConnected" at will), then
 * AtapiCommand("Disconnect", &disconnectArgs). Each record begins with a
 * pointer to its tag, the record's type name (ATAPI_*_TAG); a command refuses
 * a record with another tag. A command's result is 0 for success and 1 for
 * failure with the reason in the record's status (ATAPI_STATUS_*); the
 * dispatch itself returns 2 to 5. Commands of several threads are
 * serialised by the library.
 *
 * Parameter values are sent as they lie in the caller's memory (host byte
 * order). */
#ifndef OSTREL_NSS_TRAILREC_H
#define OSTREL_NSS_TRAILREC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATAPI_CONNECT_TAG "AtapiConnectArgs"
#define ATAPI_IS_CONNECTED_TAG "AtapiIsConnectedArgs"
#define ATAPI_DISCONNECT_TAG "AtapiDisconnectArgs"
#define ATAPI_SEND_TAG "AtapiSendArgs"

/* Results of AtapiCommand besides a command's own 0 and 1. */
enum {
  ATAPI_RESULT_NO_COMMAND = 2,   /* the command name is null */
  ATAPI_RESULT_NO_RECORD = 3,    /* the record is null */
  ATAPI_RESULT_WRONG_TAG = 4,    /* the record's tag is not the command's */
  ATAPI_RESULT_UNKNOWN = 5,      /* none of "Send", "IsConnected", "Connect", "Disconnect" */
};

/* Statuses in the records and of AtapiGetInstallationName. 2 to 18 are the
 * session codes 401 to 417 minus 399. */
enum {
  ATAPI_STATUS_OK = 0,
  ATAPI_STATUS_FAILED = 1,
  ATAPI_STATUS_SESSION_FIRST = 2,
  ATAPI_STATUS_SESSION_LAST = 18,
  ATAPI_STATUS_NOT_CONNECTED = 19,
  ATAPI_STATUS_BAD_TYPE = 20,
  ATAPI_STATUS_NO_PARAMS = 21,
  ATAPI_STATUS_NO_MEMORY = 22,
  ATAPI_STATUS_SETTINGS_DENIED = 24,
  ATAPI_STATUS_SETTINGS_MISSING = 25,
  ATAPI_STATUS_SETTINGS_IO = 26,
  ATAPI_STATUS_FILE_MISSING = 27,
  ATAPI_STATUS_FILE_OWNER = 28,
  ATAPI_STATUS_FILE_WRITABLE = 29,
  ATAPI_STATUS_FILE_DENIED = 30,
  ATAPI_STATUS_FILE_SYMLINK = 31,
  ATAPI_STATUS_FILE_LINKS = 32,
  ATAPI_STATUS_FILE_INVALID = 33,
  ATAPI_STATUS_FILE_NOT_REGULAR = 34,
  ATAPI_STATUS_FILE_TRY_AGAIN = 35,
};

/* Parameter types. */
enum {
  ATAPI_UINT16 = 1,          /* value: int32_t holding it; 4 bytes */
  ATAPI_UINT32 = 2,          /* uint32_t; 4 bytes */
  ATAPI_UINT64 = 3,          /* uint64_t; 8 bytes */
  ATAPI_INT16 = 4,           /* int32_t holding it; 4 bytes */
  ATAPI_INT32 = 5,           /* int32_t; 4 bytes */
  ATAPI_INT64 = 6,           /* int64_t; 8 bytes */
  ATAPI_FLOAT = 7,           /* double; 8 bytes */
  ATAPI_UTF8STRING = 8,      /* char string or null; length + 1 bytes, or the null blob */
  ATAPI_WSTRING = 9,         /* refused */
  ATAPI_BYTE = 10,           /* int32_t holding it; 4 bytes */
  ATAPI_WCHAR = 11,          /* refused */
  ATAPI_EPOCHTIME = 12,      /* AtapiTime or null; 8 bytes, or the null blob */
  ATAPI_GUID = 13,           /* refused */
  ATAPI_UTF8STRINGARRAY = 14, /* skipped: nothing is sent */
  ATAPI_WSTRINGARRAY = 15,   /* refused */
};

/* A time: seconds and microseconds since 1970. */
typedef struct AtapiTime {
  int32_t seconds;
  int32_t microseconds;
} AtapiTime;

typedef struct AtapiParam {
  uint32_t type;
  uint32_t reserved; /* not read */
  const void* value;
} AtapiParam;

typedef struct AtapiConnectArgs {
  const char* tag;
  int32_t status;
} AtapiConnectArgs;

typedef struct AtapiIsConnectedArgs {
  const char* tag;
  int32_t status;
} AtapiIsConnectedArgs;

typedef struct AtapiDisconnectArgs {
  const char* tag;
} AtapiDisconnectArgs;

typedef struct AtapiSendArgs {
  const char* tag;
  const char* product;
  const char* category;
  uint32_t eventId;
  const AtapiTime* eventTime; /* required */
  const char* detail;         /* passed through; may be null */
  const char* user;
  const void* userSid;        /* 28 bytes, or null */
  const char* sessionId;      /* the text form of a GUID */
  uint64_t pid;
  uint32_t paramCount;
  const AtapiParam* params;
  int32_t status;
} AtapiSendArgs;

int AtapiGetVerMajor(void);
int AtapiGetVerMinor(void);
int AtapiGetVerPatch(void);
int AtapiGetMinSupportVerMajor(void);
int AtapiGetMinSupportVerMinor(void);
int AtapiGetMinSupportVerPatch(void);
/* The installation name from its setting file (trust checks applied), in
 * *name and as the result, or null; the caller frees it. `status` may be
 * null. */
char* AtapiGetInstallationName(char** name, int32_t* status);
int32_t AtapiCommand(const char* command, void* record);

#ifdef __cplusplus
}
#endif

#endif
