// Out-of-line parts of the directory-client exception family.
#include "ulmo/torvic_exception.h"

// Neither header marks its error-table functions as C for C++ callers.
extern "C" {
#include <com_err.h>
#include <krb5/krb5.h>
}
#include <strings.h>

#include <cstring>
#include <utility>

namespace {

constexpr char kTorvicPrefix[] = "torvic::";
constexpr size_t kTorvicPrefixLen = sizeof(kTorvicPrefix) - 1;

std::string ClassNameText(const char* className) {
  if (className == nullptr) return std::string();
  if (strncmp(className, kTorvicPrefix, kTorvicPrefixLen) == 0)
    return std::string(className + kTorvicPrefixLen);
  return std::string(className);
}

}  // namespace

const EcidMapEntry ecidMapper[] = {
    {0, "Unknown"},
    {1, "LogicException"},
    {2, "IOException"},
    {3, "SystemException"},
    {4, "NotFoundException"},
    {5, "TryAgainException"},
    {6, "AlreadyException"},
    {7, "UserNotFoundException"},
    {8, "DomainNotFoundException"},
    {9, "BadDataException"},
    {10, "ConnectionBrokenException"},
    {11, "ZoneNotFoundException"},
    {12, "ZoneBadMapException"},
    {13, "TimeoutException"},
    {14, "BufferFullException"},
    {15, "AllocationFailedException"},
    {16, "DNSUnavailableException"},
    {17, "ExtSchemaException"},
    {18, "EndOfFileException"},
    {19, "BadTableException"},
    {20, "AttributeNotFoundException"},
    {21, "BadZoneDataMismatchException"},
    {22, "ConfFileException"},
    {23, "BaseException"},
    {24, "GSSCredException"},
    {25, "LDAPGSSException"},
    {26, "KCryptException"},
    {27, "NetBufException"},
    {28, "InteropException"},
    {29, "TreeCopyFailure"},
    {30, "DSException"},
    {31, "GPException"},
    {32, "BruloException"},
    {33, "RegExpException"},
    {34, "PjDigestException"},
    {35, "NfsSetupException"},
    {36, "SambaSetupException"},
    {37, "QhnfsException"},
    {38, "NBTException"},
    {39, "NetIFException"},
    {40, "NTLMException"},
    {41, "SMBException"},
    {42, "RPCException"},
    {43, "NetAddrException"},
    {44, "BSDSocketsException"},
    {45, "SMBClientException"},
    {46, "InvalidRangeException"},
    {47, "KerberosException"},
    {48, "LDAPException"},
    {49, "LDAPReferralException"},
    {50, "LDAPNoSuchObjectException"},
    {51, "SHAREGETException"},
    {52, "FipsNonCompliantException"},
    {53, "EndOfListException"},
    {54, "FileSecurityException"},
    {55, "ECID_LAST"},
};
const size_t ecidMapperSize = sizeof(ecidMapper) / sizeof(ecidMapper[0]);

const BaseStrMapEntry baseStrMapper[] = {
    {1000, "Success"},
    {1001, "Invalid User"},
    {1002, "Bad Packet"},
    {1003, "Unknown Error"},
    {1004, "Bad Data"},
    {1005, "Not Joined"},
    {1006, "Value Not Set"},
    {1007, "No Server"},
    {1008, "Not Found"},
    {1009, "Permission Error"},
    {1010, "IO Error"},
    {1011, "Account Expired"},
    {1012, "Password Expired"},
    {1013, "Password Policy Not Matched"},
    {1014, "Password Change Rejected"},
    {1015, "Workstation Denied"},
    {1016, "In Another Domain"},
    {1017, "Client Disconnected"},
    {1018, "Process Authentication"},
    {1019, "Network Error"},
    {1020, "Already Joined"},
    {1021, "Name Matches DC"},
    {1022, "Invalid Container"},
    {1023, "Group Policy Not Found"},
    {1024, "Host Zone Access Permission"},
    {1025, "OutBound Trust"},
    {1026, "No Memory"},
    {1027, "Account disabled"},
    {1028, "Account locked out"},
    {1029, "Account logon hour restrictions"},
    {1030, "Invalid Password"},
    {1031, "Invalid Host name"},
    {1032, "Writable Domain Controller Not Found"},
    {1033, "User service ticket not cached"},
    {1034, "There is no directory service for MIT Realm"},
    {1035, "Operation was aborted"},
    {1036, "Name is blocked in configuration file"},
    {1037, "Not implemented in NULL Schema"},
    {1038,
     "Zone server AD domain and AD domain that you are going to join are not located in the "
     "same forest."},
    {1039, "Operation is in progress"},
    {1042, "PAC Information cannot be validated, probably is being tampered."},
};
const size_t baseStrMapperSize = sizeof(baseStrMapper) / sizeof(baseStrMapper[0]);

// ---- TORVICException

TORVICException::TORVICException() : rc_(0) {}

TORVICException::TORVICException(const char* message, const char* className, int rc)
    : message_(message != nullptr ? message : ""), className_(ClassNameText(className)), rc_(rc) {}

TORVICException::TORVICException(const TORVICException& other)
    : std::exception(other),
      message_(other.message_),
      className_(other.className_),
      rc_(other.rc_) {}

TORVICException& TORVICException::operator=(const TORVICException& other) {
  message_ = other.message_;
  className_ = other.className_;
  rc_ = other.rc_;
  return *this;
}

TORVICException::~TORVICException() = default;

const char* TORVICException::what() const noexcept { return message_.c_str(); }

int TORVICException::rc() const { return rc_; }

const char* TORVICException::className() const { return className_.c_str(); }

int TORVICException::classID() const {
  for (size_t i = 0; i < ecidMapperSize; ++i) {
    if (strcasecmp(className_.c_str(), ecidMapper[i].name) == 0) return ecidMapper[i].id;
  }
  return ECID_UNKNOWN;
}

// ---- ULMOException family

ULMOException::ULMOException(const char* /*file*/, int /*line*/, const char* message,
                             const char* className, int rc)
    : TORVICException(message, className, rc) {}
ULMOException::~ULMOException() = default;

#define TORVIC_DEFINE_TYPED(NAME, BASE)                                                    \
  NAME::NAME(int code, const char* message, const char* file, int line,                    \
             const char* className)                                                        \
      : BASE(file, line, message, className, code) {}                                      \
  NAME::~NAME() = default;

TORVIC_DEFINE_TYPED(BaseException, ULMOException)
TORVIC_DEFINE_TYPED(LDAPException, ULMOException)

LDAPNoSuchObjectException::LDAPNoSuchObjectException(int code, const char* message,
                                                     const char* file, int line,
                                                     const char* className)
    : LDAPException(code, message, file, line, className) {}
LDAPNoSuchObjectException::~LDAPNoSuchObjectException() = default;

KerberosException::KerberosException(int code, const char* message, const char* file, int line,
                                     const char* className)
    : ULMOException(file, line, message, className, code) {
  switch (static_cast<krb5_error_code>(code)) {
    case KRB5KDC_ERR_NEVER_VALID:
    case KRB5KDC_ERR_CLIENT_NOTYET:
    case KRB5KRB_AP_ERR_TKT_NYV:
    case KRB5KRB_AP_ERR_SKEW:
    case KRB5_KDCREP_SKEW:
      TimeSyncScheduler::getScheduler()->forceSync();
      break;
    default:
      break;
  }
}
KerberosException::~KerberosException() = default;

const char* BaseExceptionToString(int code) {
  for (size_t i = 0; i < baseStrMapperSize; ++i) {
    if (baseStrMapper[i].code == code) return baseStrMapper[i].text;
  }
  return "Unknown";
}

std::string KerbMessage(int code, const char* text) {
  std::string out(text != nullptr ? text : "");
  out += ": ";
  // The library registers its tables with its first context; a message asked
  // for before that would read "Unknown code".
  static const bool registered = [] {
    initialize_krb5_error_table();
    initialize_k5e1_error_table();
    initialize_kdb5_error_table();
    initialize_kv5m_error_table();
    initialize_k524_error_table();
    initialize_asn1_error_table();
    return true;
  }();
  (void)registered;
  const char* msg = error_message(static_cast<errcode_t>(code));
  out += msg != nullptr ? msg : "";
  return out;
}

// ---- TimeSyncScheduler

TimeSyncScheduler* TimeSyncScheduler::getScheduler() {
  static TimeSyncScheduler scheduler;
  return &scheduler;
}

void TimeSyncScheduler::syncIfScheduled() {
  if (handler_) handler_(*this);
}

void TimeSyncScheduler::setSyncHandler(std::function<void(TimeSyncScheduler&)> handler) {
  handler_ = std::move(handler);
}

// ---- torvic::Base_Exception family

namespace torvic {

Base_Exception::Base_Exception(const char* /*file*/, int /*line*/, const char* message,
                               const char* className, int rc)
    : TORVICException(message, className, rc) {}
Base_Exception::~Base_Exception() = default;

TORVIC_DEFINE_TYPED(IOException, Base_Exception)
TORVIC_DEFINE_TYPED(SystemException, Base_Exception)
TORVIC_DEFINE_TYPED(NotFoundException, Base_Exception)
TORVIC_DEFINE_TYPED(BadDataException, Base_Exception)
TORVIC_DEFINE_TYPED(SMBException, Base_Exception)
TORVIC_DEFINE_TYPED(LogicException, Base_Exception)
TORVIC_DEFINE_TYPED(NTLMException, Base_Exception)
TORVIC_DEFINE_TYPED(EndOfFileException, Base_Exception)
TORVIC_DEFINE_TYPED(ConnectionBrokenException, Base_Exception)
TORVIC_DEFINE_TYPED(TimeoutException, Base_Exception)
TORVIC_DEFINE_TYPED(TryAgainException, Base_Exception)
TORVIC_DEFINE_TYPED(AlreadyException, Base_Exception)
TORVIC_DEFINE_TYPED(UserNotFoundException, Base_Exception)
TORVIC_DEFINE_TYPED(GPException, Base_Exception)
TORVIC_DEFINE_TYPED(HLXException, Base_Exception)
TORVIC_DEFINE_TYPED(CurlException, Base_Exception)
TORVIC_DEFINE_TYPED(CloudException, Base_Exception)
TORVIC_DEFINE_TYPED(CloudConnException, Base_Exception)
TORVIC_DEFINE_TYPED(CloudConnectorException, Base_Exception)
TORVIC_DEFINE_TYPED(CloudIwaException, Base_Exception)
TORVIC_DEFINE_TYPED(KCryptException, Base_Exception)
TORVIC_DEFINE_TYPED(BSDSocketsException, Base_Exception)
TORVIC_DEFINE_TYPED(DNSUnavailableException, Base_Exception)
TORVIC_DEFINE_TYPED(NetBufException, Base_Exception)
TORVIC_DEFINE_TYPED(NetIFException, Base_Exception)
TORVIC_DEFINE_TYPED(GSSCredException, Base_Exception)

std::string GetSecurityMessage(const char* path, SecurityStatus status) {
  const char* reason;
  switch (static_cast<unsigned int>(status)) {
    case 1: reason = " does not exist."; break;
    case 2: reason = " is not root owned."; break;
    case 3: reason = " is world writable."; break;
    case 4: reason = " cannot be accessed (insufficient permission)."; break;
    case 5: reason = " is a symlink."; break;
    case 6: reason = " has more than one hardlink."; break;
    case 8: reason = " already exists."; break;
    case 9: reason = " is not a regular file."; break;
    case 10: reason = " access is blocked."; break;
    default: reason = " has other security issues."; break;
  }
  std::string out(path != nullptr ? path : "");
  out += reason;
  return out;
}

FileSecurityException::FileSecurityException(const char* /*file*/, int /*line*/, const char* path,
                                             SecurityStatus status)
    : TORVICException(GetSecurityMessage(path, status).c_str(), "FileSecurityException",
                      static_cast<int>(status)),
      path_(path != nullptr ? path : ""),
      status_(status) {}
FileSecurityException::~FileSecurityException() = default;

QueueInterrupted::~QueueInterrupted() = default;

IPCException::IPCException(const char* text) : text_(text != nullptr ? text : "") {}
IPCException::~IPCException() = default;
const char* IPCException::what() const noexcept { return text_.c_str(); }

}  // namespace torvic
