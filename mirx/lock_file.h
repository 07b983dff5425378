// Exclusive lock files between processes.
//
// The lock is the existence of the file (created exclusively, mode 0600, empty).
// Its holder also keeps an open-file-description lock (fcntl F_OFD_SETLK) on it,
// so a holder that is merely slow keeps its lock: a file older than 60 seconds
// (last access) is removed and retaken only when no one holds that fcntl lock.
#ifndef OSTREL_MIRX_LOCK_FILE_H
#define OSTREL_MIRX_LOCK_FILE_H

// Creates the lock file and returns its open descriptor, or -1 (an error other
// than an existing file, or still held after about one second of waiting).
int ZOLTCreateLockFile(const char* path);
// Removes the file and closes the descriptor; -1 for a null path, a negative
// descriptor, or a failing removal or close; else 0.
int ZOLTReleaseLockFile(const char* path, int descriptor);

#endif
