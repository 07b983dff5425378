// File utilities over plain path texts, and four small owning wrappers.
// Declared at global scope so that procedural code can use them too.
//
// A "guarded" call below throws zolt::SystemException ("OS call failed: ...")
// when the system call returns -1.
#ifndef OSTREL_ZOLT_FILE_UTIL_H
#define OSTREL_ZOLT_FILE_UTIL_H

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <string>

// ReplaceFile: the one atomic replacement of a file (temporary file beside it,
// sync, rename, directory sync). It sits in client_common, below zolt, so that
// the properties writer there uses it too.
#include "lib/client_common/file_replace.h"

// An open descriptor, closed on destruction; -1 means none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  operator int() const { return fd_; }
  void close();

 private:
  int fd_;
};

// An open directory stream. Throws zolt::NotFoundException ("Cannot open
// directory %s") when the directory cannot be opened.
class Directory {
 public:
  explicit Directory(const char* path);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  // The next entry, null at the end.
  struct dirent* readdir();

 private:
  DIR* dir_;
};

// A file unlinked on destruction unless released.
class AutoFileDelete {
 public:
  explicit AutoFileDelete(std::string name) : name_(std::move(name)) {}
  ~AutoFileDelete();
  AutoFileDelete(const AutoFileDelete&) = delete;
  AutoFileDelete& operator=(const AutoFileDelete&) = delete;
  void release() { name_.clear(); }

 private:
  std::string name_;
};

// Release policy of mauto_ptr: the C library's free.
struct _mauto_free {
  static void free(void* p) { ::free(p); }
};

// A block from malloc (or null), released by F on destruction. Both halves
// use it: the auditing programs as mauto_ptr<char>, the directory client for
// C functions that allocate their result.
template <class T, class F = _mauto_free>
class mauto_ptr {
 public:
  explicit mauto_ptr(T* p = nullptr) : p_(p) {}
  ~mauto_ptr() {
    if (p_ != nullptr) F::free(p_);
  }
  mauto_ptr(const mauto_ptr&) = delete;
  mauto_ptr& operator=(const mauto_ptr&) = delete;
  // The address of the held pointer, for a C function that stores a newly
  // allocated buffer in it. REQUIRES: nothing is held yet.
  T** operator&() { return &p_; }
  T* get() const { return p_; }
  operator T*() const { return p_; }  // NOLINT

 private:
  T* p_;
};

// Makes and opens a unique file from a template ending in "XXXXXX" (mode
// 0600); stores the name made in `tmpl`. -1 with errno on failure.
int mkstemp(std::string& tmpl);
// The same, then fchmod to `mode` and fchown to uid/gid (both guarded).
int mkstemp(std::string& tmpl, unsigned int mode, int uid, int gid);
// Makes a unique file in the buffer's template, sets its mode (and owner) and
// opens `out` on it for output (guarded).
void OpenTempFile(char* tmpl, int mode, std::ofstream& out);
void OpenTempFile(char* tmpl, int mode, int uid, int gid, std::ofstream& out);

// rename(2); 0 at once for equal names; a failure is logged and printed to
// standard error.
int renameFile(std::string oldName, std::string newName);
// rename(2); throws zolt::IOException ("Move %s to %s failed") on failure.
void MoveFile(const std::string& from, const std::string& to);

// Permission bits (mode & 0777); stat guarded.
int GetPerms(const char* path);
int GetPerms(const std::string& path);
// Size in bytes, following links; stat guarded.
long long GetFileSize(const char* path);
long long GetFileSize(const std::string& path);
// Free space in kilobytes into `kb`; returns statvfs's result.
int GetFreeSpaceSize(const char* path, unsigned long long& kb);
int GetFreeSpaceSize(const std::string& path, unsigned long long& kb);
// Follows a chain of symbolic links (at most 100) to its final target.
bool GetSymLinkPath(const char* path, std::string& out, int depth = 0);

// The whole content (empty when it cannot be opened); with `mode`, the file's
// st_mode (stat guarded).
std::string ReadFile(const std::string& path, int* mode = nullptr);
// Creates or truncates and writes; with `mode`, chmod follows (guarded).
void WriteFile(const std::string& path, const std::string& content, int* mode = nullptr);
// Copies content and permission bits; never writes through a link at the
// destination.
void CopyFile(const std::string& from, const std::string& to);
// Copies every entry of `fromDir` whose name matches the extended regex.
void CopyFiles(const std::string& fromDir, const std::string& toDir,
               const std::string& pattern);
// Same size and bytes.
bool FileCompare(const std::string& a, const std::string& b);
// The last non-empty component; "." for "", "/" for separators only.
std::string GetBaseName(const std::string& path);
// The text with a "/" appended unless it is empty or ends with one.
std::string GetDirPathWithEndSlash(const std::string& path);
// A name that is safe as one file name: letters, digits, '-', '_' and '.'
// (not leading) stay, every other byte becomes "%XX", so two names never
// give the same file name.
std::string EscapeFileName(const std::string& name);

#endif
