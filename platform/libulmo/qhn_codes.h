// The daemon-level result codes of the client API (qhnCode) with their
// texts, and the code each caught exception is answered with: one table for
// the daemon (SysStatusMap::mapException, SysStatusMap::getECodeString) and
// the client API library (its code texts). Header only, so that the library
// uses it without linking libulmo.
//
// An exception maps by its class identifier (TORVICException::classID) and,
// where a row names one, its return code; the first matching row wins, and an
// exception no row names is QHN_FAILED.
#ifndef OSTREL_PLATFORM_LIBULMO_QHN_CODES_H
#define OSTREL_PLATFORM_LIBULMO_QHN_CODES_H

#include <stddef.h>

#include "ulmo/torvic_exception.h"

namespace torvic {
namespace qhn {

enum Code : int {
  QHN_SUCCESS = 0,
  QHN_FAILED = 1,
  QHN_INVALID_PARAMETER = 4,
  QHN_IO = 5,
  QHN_NO_MORE = 7,
  QHN_NOT_CONNECTED = 10,
  QHN_TRY_AGAIN = 11,
  QHN_NOMEM = 12,
  QHN_LOCKED_OUT = 15,
  QHN_PASSWORD_EXPIRED = 16,
  QHN_ACCOUNT_EXPIRED = 19,
  QHN_ACCOUNT_DISABLED = 20,
  QHN_INVALID = 22,
  QHN_NO_TEXT = 29,
  QHN_INVALID_CREDENTIALS = 30,
  QHN_NOT_MEMBER = 34,
  QHN_NOT_FOUND = 36,
  QHN_LOGON_HOURS = 39,
  QHN_WORKSTATION = 40,
  QHN_NO_DOMAINS = 41,
  QHN_NETWORK_DOWN = 42,
  QHN_TOO_MANY_SEARCHES = 45,
  QHN_NOT_ROOT = 52,
};

// The error subsystem of the daemon's own return codes (BaseException codes,
// 1000 and up).
constexpr int QHN_ERR_RETURN_CODE = 4;

struct CodeText {
  int code;
  const char* text;
};

inline constexpr CodeText kCodeTexts[] = {
    {QHN_SUCCESS, "Success"},
    {QHN_FAILED, "Operation failed"},
    {QHN_INVALID_PARAMETER, "Invalid parameter"},
    {QHN_IO, "Directory data cannot be read"},
    {QHN_NO_MORE, "No more objects"},
    {QHN_NOT_CONNECTED, "Not connected to the directory"},
    {QHN_TRY_AGAIN, "Directory busy, try again"},
    {QHN_NOMEM, "Out of memory"},
    {QHN_LOCKED_OUT, "Account locked out"},
    {QHN_PASSWORD_EXPIRED, "Password expired"},
    {QHN_ACCOUNT_EXPIRED, "Account expired"},
    {QHN_ACCOUNT_DISABLED, "Account disabled"},
    {QHN_INVALID, "Invalid argument"},
    {QHN_NO_TEXT, "No text for the error code"},
    {QHN_INVALID_CREDENTIALS, "Invalid credentials"},
    {QHN_NOT_MEMBER, "User is not a member of the groups"},
    {QHN_NOT_FOUND, "Object not found"},
    {QHN_LOGON_HOURS, "Logon hours restricted"},
    {QHN_WORKSTATION, "Workstation restricted"},
    {QHN_NO_DOMAINS, "No domain objects"},
    {QHN_NETWORK_DOWN, "Network is down"},
    {QHN_TOO_MANY_SEARCHES, "Too many open searches"},
    {QHN_NOT_ROOT, "Permission denied"},
};

// The text of a code, or null for a code the table does not list.
inline const char* CodeString(int code) {
  for (const CodeText& row : kCodeTexts)
    if (row.code == code) return row.text;
  return nullptr;
}

constexpr int kAnyReturnCode = 0x7fffffff;

struct ExceptionCode {
  int classId;     // TorvicExceptionClassId
  int returnCode;  // kAnyReturnCode: every code of the class
  int code;        // qhnCode
};

inline constexpr ExceptionCode kExceptionCodes[] = {
    {ECID_NOT_FOUND, kAnyReturnCode, QHN_NOT_FOUND},
    {ECID_USER_NOT_FOUND, kAnyReturnCode, QHN_NOT_FOUND},
    {ECID_LDAP_NO_SUCH_OBJECT, kAnyReturnCode, QHN_NOT_FOUND},
    {ECID_LOGIC, kAnyReturnCode, QHN_INVALID},
    {ECID_BAD_DATA, kAnyReturnCode, QHN_INVALID},
    {ECID_TRY_AGAIN, kAnyReturnCode, QHN_TRY_AGAIN},
    {ECID_CONNECTION_BROKEN, kAnyReturnCode, QHN_NOT_CONNECTED},
    {ECID_TIMEOUT, kAnyReturnCode, QHN_NOT_CONNECTED},
    {ECID_DNS_UNAVAILABLE, kAnyReturnCode, QHN_NETWORK_DOWN},
    {ECID_LDAP, -9, QHN_INVALID},         // LDAP_PARAM_ERROR
    {ECID_LDAP, -1, QHN_NOT_CONNECTED},   // LDAP_SERVER_DOWN
    {ECID_LDAP, -5, QHN_NOT_CONNECTED},   // LDAP_TIMEOUT
    {ECID_LDAP, 0x20, QHN_NOT_FOUND},     // LDAP_NO_SUCH_OBJECT
    {ECID_LDAP, 0x0b, QHN_TOO_MANY_SEARCHES},  // LDAP_ADMINLIMIT_EXCEEDED
    {ECID_BASE, BE_INVALID_USER, QHN_NOT_FOUND},
    {ECID_BASE, BE_NOT_JOINED, QHN_NOT_CONNECTED},
    {ECID_BASE, BE_NO_SERVER, QHN_NOT_CONNECTED},
    {ECID_BASE, BE_NOT_FOUND, QHN_NOT_FOUND},
    {ECID_BASE, BE_PERMISSION, QHN_NOT_ROOT},
    {ECID_BASE, BE_ACCOUNT_EXPIRED, QHN_ACCOUNT_EXPIRED},
    {ECID_BASE, BE_PASSWORD_EXPIRED, QHN_PASSWORD_EXPIRED},
    {ECID_BASE, BE_WORKSTATION_DENIED, QHN_WORKSTATION},
    {ECID_BASE, BE_NETWORK_ERROR, QHN_NETWORK_DOWN},
    {ECID_BASE, BE_NO_MEMORY, QHN_NOMEM},
    {ECID_BASE, BE_ACCOUNT_DISABLED, QHN_ACCOUNT_DISABLED},
    {ECID_BASE, BE_ACCOUNT_LOCKED, QHN_LOCKED_OUT},
    {ECID_BASE, BE_LOGON_HOURS, QHN_LOGON_HOURS},
    {ECID_BASE, BE_INVALID_PASSWORD, QHN_INVALID_CREDENTIALS},
};

inline int ExceptionQhnCode(int classId, int returnCode) {
  for (const ExceptionCode& row : kExceptionCodes) {
    if (row.classId == classId &&
        (row.returnCode == kAnyReturnCode || row.returnCode == returnCode))
      return row.code;
  }
  return QHN_FAILED;
}

}  // namespace qhn
}  // namespace torvic

#endif
