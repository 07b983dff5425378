// The exception family of the directory-client programs.
//
// Every failure is reported by throwing a class of this tree by value and
// catching it by reference; the root keeps three values: the message
// (`what()`), the class-name text without its "torvic::" prefix
// (`className()`) and a signed return code (`rc()`). `classID()` maps the
// class name, ignoring case, to a fixed identifier (the ECID_* values).
//
//   TORVICException
//     ULMOException
//       BaseException            generic codes 1000..1042 (BaseExceptionToString)
//       KerberosException        krb5 error codes; clock errors force a time sync
//       LDAPException            LDAP result codes
//         LDAPNoSuchObjectException
//     torvic::Base_Exception
//       torvic::IOException, torvic::SystemException, torvic::NotFoundException ...
//     torvic::FileSecurityException   path and SecurityStatus
//     torvic::QueueInterrupted
//     torvic::IPCException            legacy protocol failures, own text
//
// Typed constructors take (code, message, source file, line, class name);
// the source location is accepted for the throw macros and not kept.
#ifndef OSTREL_ULMO_TORVIC_EXCEPTION_H
#define OSTREL_ULMO_TORVIC_EXCEPTION_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "lib/client_common/secure_open.h"
#include "zolt/error_util.h"

class TORVICException : public std::exception {
 public:
  TORVICException();
  // A class name that begins with "torvic::" is stored without that prefix.
  // Null texts are taken as empty.
  TORVICException(const char* message, const char* className, int rc);
  TORVICException(const TORVICException& other);
  TORVICException& operator=(const TORVICException& other);
  ~TORVICException() override;

  const char* what() const noexcept override;
  virtual int rc() const;
  virtual const char* className() const;
  // The ECID_* identifier of the class name (strcasecmp), ECID_UNKNOWN (0)
  // when the name is not listed.
  virtual int classID() const;

 private:
  std::string message_;
  std::string className_;
  int32_t rc_;
};

class ULMOException : public TORVICException {
 public:
  ULMOException(const char* file, int line, const char* message, const char* className,
                int rc);
  ~ULMOException() override;
};

// Typed constructor signature shared by BaseException, KerberosException,
// LDAPException and every torvic::Base_Exception subclass.
#define TORVIC_TYPED_EXCEPTION_CTOR(NAME) \
  NAME(int code, const char* message, const char* file, int line, const char* className)

class BaseException : public ULMOException {
 public:
  TORVIC_TYPED_EXCEPTION_CTOR(BaseException);
  ~BaseException() override;
};

// Built with one of the Kerberos clock errors (not yet valid, clock skew), it
// asks TimeSyncScheduler for a time synchronisation with the domain.
class KerberosException : public ULMOException {
 public:
  TORVIC_TYPED_EXCEPTION_CTOR(KerberosException);
  ~KerberosException() override;
};

class LDAPException : public ULMOException {
 public:
  TORVIC_TYPED_EXCEPTION_CTOR(LDAPException);
  ~LDAPException() override;
};

class LDAPNoSuchObjectException : public LDAPException {
 public:
  TORVIC_TYPED_EXCEPTION_CTOR(LDAPNoSuchObjectException);
  ~LDAPNoSuchObjectException() override;
};

// The generic code's text, "Unknown" for a code not in the table.
const char* BaseExceptionToString(int code);

// "<text>: <the Kerberos library's message for code>".
std::string KerbMessage(int code, const char* text);

// Class identifiers; the value is the position in the class-name table.
enum TorvicExceptionClassId : int {
  ECID_UNKNOWN = 0, ECID_LOGIC = 1, ECID_IO = 2, ECID_SYSTEM = 3, ECID_NOT_FOUND = 4,
  ECID_TRY_AGAIN = 5, ECID_ALREADY = 6, ECID_USER_NOT_FOUND = 7, ECID_DOMAIN_NOT_FOUND = 8,
  ECID_BAD_DATA = 9, ECID_CONNECTION_BROKEN = 10, ECID_ZONE_NOT_FOUND = 11,
  ECID_ZONE_BAD_MAP = 12, ECID_TIMEOUT = 13, ECID_BUFFER_FULL = 14,
  ECID_ALLOCATION_FAILED = 15, ECID_DNS_UNAVAILABLE = 16, ECID_EXT_SCHEMA = 17,
  ECID_END_OF_FILE = 18, ECID_BAD_TABLE = 19, ECID_ATTRIBUTE_NOT_FOUND = 20,
  ECID_BAD_ZONE_DATA_MISMATCH = 21, ECID_CONF_FILE = 22, ECID_BASE = 23,
  ECID_GSS_CRED = 24, ECID_LDAP_GSS = 25, ECID_KCRYPT = 26, ECID_NET_BUF = 27,
  ECID_INTEROP = 28, ECID_TREE_COPY_FAILURE = 29, ECID_DS = 30, ECID_GP = 31,
  ECID_BRULO = 32, ECID_REG_EXP = 33, ECID_PJ_DIGEST = 34, ECID_NFS_SETUP = 35,
  ECID_SAMBA_SETUP = 36, ECID_QHNFS = 37, ECID_NBT = 38, ECID_NET_IF = 39, ECID_NTLM = 40,
  ECID_SMB = 41, ECID_RPC = 42, ECID_NET_ADDR = 43, ECID_BSD_SOCKETS = 44,
  ECID_SMB_CLIENT = 45, ECID_INVALID_RANGE = 46, ECID_KERBEROS = 47, ECID_LDAP = 48,
  ECID_LDAP_REFERRAL = 49, ECID_LDAP_NO_SUCH_OBJECT = 50, ECID_SHAREGET = 51,
  ECID_FIPS_NON_COMPLIANT = 52, ECID_END_OF_LIST = 53, ECID_FILE_SECURITY = 54,
  ECID_LAST = 55,
};

struct EcidMapEntry {
  int32_t id;
  const char* name;
};
extern const EcidMapEntry ecidMapper[];
extern const size_t ecidMapperSize;  // 56

struct BaseStrMapEntry {
  int32_t code;
  const char* text;
};
extern const BaseStrMapEntry baseStrMapper[];
extern const size_t baseStrMapperSize;

// Generic codes of BaseException, in the order of their texts.
enum BaseExceptionCode : int {
  BE_SUCCESS = 1000, BE_INVALID_USER = 1001, BE_BAD_PACKET = 1002, BE_UNKNOWN_ERROR = 1003,
  BE_BAD_DATA = 1004, BE_NOT_JOINED = 1005, BE_VALUE_NOT_SET = 1006, BE_NO_SERVER = 1007,
  BE_NOT_FOUND = 1008, BE_PERMISSION = 1009, BE_IO_ERROR = 1010, BE_ACCOUNT_EXPIRED = 1011,
  BE_PASSWORD_EXPIRED = 1012, BE_PASSWORD_POLICY = 1013, BE_PASSWORD_CHANGE_REJECTED = 1014,
  BE_WORKSTATION_DENIED = 1015, BE_IN_ANOTHER_DOMAIN = 1016, BE_CLIENT_DISCONNECTED = 1017,
  BE_PROCESS_AUTHENTICATION = 1018, BE_NETWORK_ERROR = 1019, BE_ALREADY_JOINED = 1020,
  BE_NAME_MATCHES_DC = 1021, BE_INVALID_CONTAINER = 1022, BE_GP_NOT_FOUND = 1023,
  BE_HOST_ZONE_ACCESS = 1024, BE_OUTBOUND_TRUST = 1025, BE_NO_MEMORY = 1026,
  BE_ACCOUNT_DISABLED = 1027, BE_ACCOUNT_LOCKED = 1028, BE_LOGON_HOURS = 1029,
  BE_INVALID_PASSWORD = 1030, BE_INVALID_HOST_NAME = 1031, BE_NO_WRITABLE_DC = 1032,
  BE_TICKET_NOT_CACHED = 1033, BE_NO_DS_FOR_MIT_REALM = 1034, BE_ABORTED = 1035,
  BE_NAME_BLOCKED = 1036, BE_NULL_SCHEMA = 1037, BE_NOT_SAME_FOREST = 1038,
  BE_IN_PROGRESS = 1039, BE_PAC_INVALID = 1042,
};

// Process-wide flag of a pending time synchronisation with the domain: the
// value 0 means "synchronise at the next chance". The synchronisation itself
// is done by the handler that the directory agent installs
// (platform/libulmo/time_sync.h); without one, syncIfScheduled() leaves the
// value as it is.
class TimeSyncScheduler {
 public:
  static TimeSyncScheduler* getScheduler();

  void forceSync() { value_.store(0, std::memory_order_relaxed); }
  void syncIfForced() {
    if (value_.load(std::memory_order_relaxed) == 0) syncIfScheduled();
  }
  // Runs the installed handler, which synchronises and keeps the value up to
  // date through value()/setValue().
  void syncIfScheduled();

  int64_t value() const { return value_.load(std::memory_order_relaxed); }
  void setValue(int64_t v) { value_.store(v, std::memory_order_relaxed); }
  // Installs the synchronising handler (empty function: none). Not for use
  // while another thread runs syncIfScheduled().
  void setSyncHandler(std::function<void(TimeSyncScheduler&)> handler);

 private:
  TimeSyncScheduler() = default;
  std::atomic<int64_t> value_{0};
  std::function<void(TimeSyncScheduler&)> handler_;
};

namespace torvic {

class Base_Exception : public TORVICException {
 public:
  Base_Exception(const char* file, int line, const char* message, const char* className,
                 int rc);
  ~Base_Exception() override;
};

#define TORVIC_DECLARE_EXCEPTION(NAME)         \
  class NAME : public Base_Exception {          \
   public:                                      \
    TORVIC_TYPED_EXCEPTION_CTOR(NAME);          \
    ~NAME() override;                           \
  };

TORVIC_DECLARE_EXCEPTION(IOException)
TORVIC_DECLARE_EXCEPTION(SystemException)
TORVIC_DECLARE_EXCEPTION(NotFoundException)
TORVIC_DECLARE_EXCEPTION(BadDataException)
TORVIC_DECLARE_EXCEPTION(SMBException)
TORVIC_DECLARE_EXCEPTION(LogicException)
TORVIC_DECLARE_EXCEPTION(NTLMException)
TORVIC_DECLARE_EXCEPTION(EndOfFileException)
TORVIC_DECLARE_EXCEPTION(ConnectionBrokenException)
TORVIC_DECLARE_EXCEPTION(TimeoutException)
TORVIC_DECLARE_EXCEPTION(TryAgainException)
TORVIC_DECLARE_EXCEPTION(AlreadyException)
TORVIC_DECLARE_EXCEPTION(UserNotFoundException)
TORVIC_DECLARE_EXCEPTION(GPException)
TORVIC_DECLARE_EXCEPTION(HLXException)
TORVIC_DECLARE_EXCEPTION(CurlException)
TORVIC_DECLARE_EXCEPTION(CloudException)
TORVIC_DECLARE_EXCEPTION(CloudConnException)
TORVIC_DECLARE_EXCEPTION(CloudConnectorException)
TORVIC_DECLARE_EXCEPTION(CloudIwaException)
TORVIC_DECLARE_EXCEPTION(KCryptException)
TORVIC_DECLARE_EXCEPTION(BSDSocketsException)
TORVIC_DECLARE_EXCEPTION(DNSUnavailableException)
TORVIC_DECLARE_EXCEPTION(NetBufException)
TORVIC_DECLARE_EXCEPTION(NetIFException)
TORVIC_DECLARE_EXCEPTION(GSSCredException)
#undef TORVIC_DECLARE_EXCEPTION

// The path followed by the reason of the status (" does not exist." ...,
// " has other security issues." for unlisted values).
std::string GetSecurityMessage(const char* path, SecurityStatus status);

// A file refused by the trust checks. Message: GetSecurityMessage(path,
// status); class name "FileSecurityException"; return code: the status.
class FileSecurityException : public TORVICException {
 public:
  FileSecurityException(const char* file, int line, const char* path, SecurityStatus status);
  ~FileSecurityException() override;
  const std::string& path() const { return path_; }
  SecurityStatus status() const { return status_; }

 private:
  std::string path_;
  SecurityStatus status_;
};

// A run-queue wait that was interrupted.
class QueueInterrupted : public TORVICException {
 public:
  QueueInterrupted(const char* message, const char* className, int rc)
      : TORVICException(message, className, rc) {}
  ~QueueInterrupted() override;
};

// A failure of the legacy protocol; keeps its own text for what().
class IPCException : public TORVICException {
 public:
  explicit IPCException(const char* text);
  ~IPCException() override;
  const char* what() const noexcept override;
  virtual int getTypeCode() const { return 0; }

 private:
  std::string text_;
};

template <int N>
class IPCExceptionDerived : public IPCException {
 public:
  explicit IPCExceptionDerived(const char* text) : IPCException(text) {}
  int getTypeCode() const override { return N; }
};

}  // namespace torvic

// Throws CLS (named with or without "torvic::") with a printf-formatted
// message (cut at 512 bytes) and this source location.
#define TORVIC_THROW(CLS, RC, ...) \
  throw CLS((RC), ::zolt::ExceptionText(__VA_ARGS__).c_str(), __FILE__, __LINE__, #CLS)

// The same for a failed call: code ERR, message "<text>: <strerror(ERR)>".
#define TORVIC_THROW_ERRNO(CLS, ERR, ...)                                              \
  do {                                                                                 \
    int torvic_err_ = (ERR);                                                           \
    throw CLS(torvic_err_, ::zolt::ExceptionTextErrno(torvic_err_, __VA_ARGS__).c_str(), \
              __FILE__, __LINE__, #CLS);                                               \
  } while (0)

#endif
