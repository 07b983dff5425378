// Atomic replacement of a file's whole content.
//
// The new content goes to a temporary file in the target's directory (an
// unnamed O_TMPFILE where the file system has them, else a name made of the
// target's, `tempMarker` and six random characters), is synced, renamed over
// the target, and the directory is synced too. A crash at any moment leaves
// the old content or the new, never none or a mix; an unnamed temporary file
// leaves nothing behind.
//
// This is the form with a plain callback, which needs no C++ runtime (the
// name-service module carries it through the properties reader's save);
// file_replace.h adds the std::function and std::string forms.
#ifndef OSTREL_CLIENT_COMMON_FILE_REPLACE_CORE_H
#define OSTREL_CLIENT_COMMON_FILE_REPLACE_CORE_H

#include <sys/types.h>

struct FileReplaceOptions {
  // Mode and owner of a file that does not exist yet (-1: the process's ids).
  mode_t mode = 0644;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  // When false, an existing file gets the mode and owner above instead of
  // keeping its own.
  bool keepExisting = true;
  // When false, a file that exists already is left as it is and the call
  // fails with EEXIST, also when it appears while the content is written.
  bool replaceExisting = true;
  // Put into the name of a named temporary file, so that a cleaner knows it.
  // The caller's string; it must outlive the call.
  const char* tempMarker = ".tmp";
};

// Writes the new content to `fd`; returns 0, or -1 with errno set.
typedef int (*FileContentCallback)(int fd, void* context);

// Replaces `path` with what `writeContent(fd, context)` writes. Returns 0, or
// -1 with errno set and the target untouched: ELOOP when `path` is a symbolic
// link, EEXIST when it exists and `replaceExisting` is false, or the error of
// the failing step. A failed owner change is ignored when the process may not
// give files away (EPERM).
int ReplaceFile(const char* path, FileContentCallback writeContent, void* context,
                const FileReplaceOptions& options);

#endif
