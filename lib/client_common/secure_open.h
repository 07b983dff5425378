// Trusted opening of files that steer privileged behaviour.
//
// Every entry point opens the path first and then checks the opened
// descriptor, so a file swapped in between cannot slip through:
//   - it is a regular file (always),
//   - the path still names the same device and inode (always),
//   - the path is not a symbolic link          (off with SEC_CHECK_ALLOW_SYMLINK),
//   - it has exactly one hard link              (off with SEC_CHECK_ANY_LINKS),
//   - it is not writable by others              (off with SEC_CHECK_ALLOW_OTHER_WRITE),
//   - its owner uid is 0 to 4 (root, system)    (off with SEC_CHECK_ANY_OWNER).
// The "Secure" entry points apply all rules; the plain ones only the two that
// always apply. Each writes a SecurityStatus through its out parameter.
#ifndef OSTREL_LIB_CLIENT_COMMON_SECURE_OPEN_H
#define OSTREL_LIB_CLIENT_COMMON_SECURE_OPEN_H

#include "lib/client_common/client_build.h"
#include <stdio.h>
#include <sys/types.h>

CLIENT_BUILD_BEGIN

// Result of the trust checks; the numbers are shared with the exceptions of the
// directory-client programs and must not change.
enum SecurityStatus : unsigned int {
  SEC_OK = 0,                 // opened and accepted
  SEC_NO_SUCH_FILE = 1,       // ENOENT
  SEC_NOT_ROOT_OWNED = 2,     // owner uid not between 0 and 4
  SEC_WORLD_WRITABLE = 3,     // others may write
  SEC_PERMISSION_DENIED = 4,  // EACCES
  SEC_SYMLINK = 5,            // the path is a symbolic link
  SEC_LINK_COUNT = 6,         // link count is not 1
  SEC_INVALID = 7,            // EINVAL, or truncation asked with a read-only open
  SEC_EXISTS = 8,             // EEXIST
  SEC_NOT_REGULAR = 9,        // not a regular file
  SEC_TRY_AGAIN = 10,         // EAGAIN
  SEC_OTHER = 11,             // any other error, or the path names another file
};

// Check flags: a set bit switches a rule off.
enum : int {
  SEC_CHECK_ALLOW_SYMLINK = 1,
  SEC_CHECK_ANY_LINKS = 2,
  SEC_CHECK_ALLOW_OTHER_WRITE = 4,
  SEC_CHECK_ANY_OWNER = 8,
  SEC_CHECK_ALL = 0,
  SEC_CHECK_NONE = 15,
};

// Dispositions for the writing entry points.
enum : int {
  SEC_WRITE_REPLACE = 0,  // remove whatever the path names, create exclusively
  SEC_WRITE_APPEND = 1,   // append, create when missing (also any unknown value)
  SEC_WRITE_CREATE = 2,   // create exclusively; an existing file gives SEC_EXISTS
};

// Maps an errno value to its status: ENOENT 1, EACCES 4, EINVAL 7, EEXIST 8,
// EAGAIN 10, anything else 11.
SecurityStatus SecurityStatusFromErrno(int err);

// Opens `path` with `flags` (O_TRUNC is applied only after the checks passed;
// the open itself is always non-blocking) and `mode`, then runs the checks
// that `checks` leaves on. Returns the descriptor or -1.
int SecureOpen(const char* path, int flags, mode_t mode, int checks, SecurityStatus* status);

int InternalOpenForReading(const char* path, int checks, SecurityStatus* status);
FILE* InternalFOpenForReading(const char* path, int checks, SecurityStatus* status);
int InternalOpenForWriting(const char* path, mode_t mode, int disposition, int checks,
                           SecurityStatus* status);
FILE* InternalFOpenForWriting(const char* path, mode_t mode, int disposition, int checks,
                              SecurityStatus* status);

// Read-only descriptor / stream ("r"); all rules on.
int SecureOpenForReading(const char* path, SecurityStatus* status);
FILE* SecureFOpenForReading(const char* path, SecurityStatus* status);
// Read-only descriptor / stream; trust rules off.
int OpenForReading(const char* path, SecurityStatus* status);
FILE* FOpenForReading(const char* path, SecurityStatus* status);

// Write-only descriptor / stream ("a" for SEC_WRITE_APPEND, "w" otherwise).
int SecureOpenForWriting(const char* path, mode_t mode, int disposition, SecurityStatus* status);
FILE* SecureFOpenForWriting(const char* path, mode_t mode, int disposition,
                            SecurityStatus* status);
int OpenForWriting(const char* path, mode_t mode, int disposition, SecurityStatus* status);
FILE* FOpenForWriting(const char* path, mode_t mode, int disposition, SecurityStatus* status);

// Writes the message for a refused configuration file `path` into `buf`,
// chosen by the status of a properties operation: -47 (trust rules), -5,
// -2 (missing), -1 (permission denied), any other non-zero status. Returns
// what snprintf returns; 0 and an empty text for status 0.
int FormatConfigError(char* buf, size_t size, const char* path, int status);

CLIENT_BUILD_END

#endif
