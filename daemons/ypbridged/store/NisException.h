// The exception family of the NIS server.
//
// NisException carries a message (what()), an optional argument text (arg())
// and the thrower's source file and line. Each concrete class is
// NisEx<Base, &CODE>: it derives from Base and adds one code, so a handler
// catches one code, a group (every class below BAD_ARGUMENT or
// FILE_SYSTEM_ERROR) or the whole family. msg() names every code from the
// thrown class up to the root, then the message and the location:
//
//   Unknown Key:Bad Argument:h1.* from NetgroupBy:123
//
// Each level composes its part once and keeps it.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_NISEXCEPTION_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_NISEXCEPTION_H

#include <exception>
#include <string>

namespace nis {

inline constexpr char BAD_ARGUMENT[] = "Bad Argument";
inline constexpr char UNKNOWN_DC[] = "Unknown DC";
inline constexpr char UNKNOWN_KEY[] = "Unknown Key";
inline constexpr char UNKNOWN_MAP[] = "Unknown Map";
inline constexpr char WRONG_DOMAIN[] = "Wrong Domain";
inline constexpr char ZERO_POINTER[] = "Zero Pointer";
inline constexpr char FILE_SYSTEM_ERROR[] = "File System Error";
inline constexpr char DATABASE_ERROR[] = "DatabaseError";
inline constexpr char BAD_CACHE_FILE[] = "Bad Cache File";
inline constexpr char BAD_SNAPSHOT_FILE[] = "Bad Snapshot File";
inline constexpr char FILE_OPEN_FAILED[] = "File Open Failed";
inline constexpr char FILE_READ_FAILED[] = "File Read Failed";
inline constexpr char FILE_WRITE_FAILED[] = "File Write Failed";
inline constexpr char FILE_CLOSE_FAILED[] = "File Close Failed";
inline constexpr char BAD_RECORD[] = "Bad Record";
inline constexpr char SERVER_MISMATCH[] = "Server Mismatch";

// first, the separator, second.
std::string NisExMsgConcat(const char* first, char separator, const char* second);

class NisException : public std::exception {
 public:
  // `file` must outlive the exception (a literal); the pointer is kept.
  NisException(const char* message, const char* file, unsigned int line);
  NisException(const std::string& message, const char* file, unsigned int line);
  NisException(const char* message, const char* arg, const char* file, unsigned int line);
  NisException(const std::string& message, const char* arg, const char* file,
               unsigned int line);
  NisException(const std::string& message, const std::string& arg, const char* file,
               unsigned int line);
  ~NisException() override;

  const char* what() const noexcept override { return message_.c_str(); }
  // The codes, the message and the location (see the top of this file).
  virtual const char* msg();
  const std::string& arg() const { return arg_; }
  const char* file() const { return file_; }
  unsigned int line() const { return line_; }

 private:
  std::string message_;
  std::string arg_;
  const char* file_;
  unsigned int line_;
  std::string composed_;
};

template <class Base, auto CODE>
class NisEx : public Base {
 public:
  using Base::Base;
  ~NisEx() override = default;

  const char* msg() override {
    if (composed_.empty()) composed_ = NisExMsgConcat(*CODE, ':', Base::msg());
    return composed_.c_str();
  }

 private:
  std::string composed_;
};

// The classes by name.
typedef NisEx<NisException, &BAD_ARGUMENT> BadArgumentError;
typedef NisEx<BadArgumentError, &UNKNOWN_DC> UnknownDCError;
typedef NisEx<BadArgumentError, &UNKNOWN_KEY> UnknownKeyError;
typedef NisEx<BadArgumentError, &UNKNOWN_MAP> UnknownMapError;
typedef NisEx<BadArgumentError, &WRONG_DOMAIN> WrongDomainError;
typedef NisEx<BadArgumentError, &ZERO_POINTER> ZeroPointerError;
typedef NisEx<NisException, &FILE_SYSTEM_ERROR> FileSystemError;
typedef NisEx<FileSystemError, &DATABASE_ERROR> DatabaseError;
typedef NisEx<DatabaseError, &BAD_CACHE_FILE> BadCacheFileError;
typedef NisEx<FileSystemError, &BAD_SNAPSHOT_FILE> BadSnapshotFileError;
typedef NisEx<FileSystemError, &FILE_OPEN_FAILED> FileOpenError;
typedef NisEx<FileSystemError, &FILE_READ_FAILED> FileReadError;
typedef NisEx<FileSystemError, &FILE_WRITE_FAILED> FileWriteError;
typedef NisEx<FileSystemError, &FILE_CLOSE_FAILED> FileCloseError;
typedef NisEx<NisException, &BAD_RECORD> BadRecordError;
typedef NisEx<NisException, &SERVER_MISMATCH> ServerMismatchError;

// `p` unchanged; null throws ZeroPointerError with `message`, located here.
inline const char* InsureNotZero(const char* p, const char* message) {
  if (p == nullptr) throw ZeroPointerError(message, "NisException", __LINE__);
  return p;
}

}  // namespace nis

// Throws CLS with the arguments given and the thrower's file and line.
#define NIS_THROW(CLS, ...) throw CLS(__VA_ARGS__, __FILE_NAME__, __LINE__)

#endif
