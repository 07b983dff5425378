// Messages of the legacy ("version 1") protocol of the directory-client daemon.
//
// One encoding serves requests and replies. On the wire a message is
//   4 bytes   length N of what follows, network byte order, 6 <= N <= MAX_BODY
//   N bytes   BER (DER) SEQUENCE { opcode INTEGER, result INTEGER, body OCTET STRING }
// and the body is the concatenation of typed items, each one BER element:
//   [APPLICATION 1] INTEGER                       int
//   [APPLICATION 2] OCTET STRING                  string
//   [APPLICATION 3] SEQUENCE OF OCTET STRING      string vector (and C string array)
//   [APPLICATION 4] SEQUENCE { INTEGER kind, OCTET STRING text }   error item
//   [APPLICATION 5] SEQUENCE { OCTET STRING guid (16 bytes or empty),
//                   OCTET STRING sid (binary), SEQUENCE OF SEQUENCE {
//                   OCTET STRING name, SEQUENCE OF OCTET STRING values } }
//                                                 directory object; an empty
//                                                 SEQUENCE is a null handle
//   [APPLICATION 6] SEQUENCE OF [APPLICATION 5]   directory object list
//   [APPLICATION 7] OCTET STRING                  SID, binary form
//   [APPLICATION 8] OCTET STRING (16 bytes)       GUID, storage order
// Readers take the items in order; a truncated or over-long message, a
// malformed element or an item of another type than the one asked for
// throws torvic::BadDataException, never reads past the buffer. An error item
// met by any reader is thrown as the IPCException it carries.
#ifndef OSTREL_PLATFORM_LIBMIRX_IPC_MESSAGE_H
#define OSTREL_PLATFORM_LIBMIRX_IPC_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/ad_guid.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"

struct berelement;

// Opcodes of the legacy protocol (there is no opcode 32).
enum IPC_OPCODE : int32_t {
  IPC_PING = 0,
  IPC_STOP = 1,
  IPC_SET_SESSION_ID = 2,
  IPC_VALIDATE_PLAIN = 3,
  IPC_VALIDATE_KERBEROS = 4,
  IPC_NTLM_CHALLENGE = 5,
  IPC_VALIDATE_NTLM = 6,
  IPC_CHANGE_PASSWORD = 7,
  IPC_SET_PASSWORD = 8,
  IPC_SET_PASSWORD_KRB5 = 9,
  IPC_VALIDATE_USER_GROUP = 10,
  IPC_GET_OBJECT = 11,
  IPC_GET_OBJECT2 = 12,
  IPC_START_LIST = 13,
  IPC_END_LIST = 14,
  IPC_AUTH_REQUEST = 15,
  IPC_LDAP_SEARCH = 16,
  IPC_UPDATE_GP = 17,
  IPC_ADD_NEW_USER = 18,
  IPC_ADD_NEW_USER_KRB5 = 19,
  IPC_GET_SPN = 20,
  IPC_LDAP_FETCH = 21,
  IPC_LDAP_PAGED_SEARCH = 22,
  IPC_LDAP_PAGED_NEXT = 23,
  IPC_FLUSH_CACHE = 24,
  IPC_USER_LOGIN = 25,
  IPC_USER_LOGOUT = 26,
  IPC_GET_NTLM_DOMAIN = 27,
  IPC_MAP_DOMAIN = 28,
  IPC_SET_MACHINE_PASSWORD = 29,
  IPC_ADD_MACHINE_ACCOUNT = 30,
  IPC_ADD_SPN = 31,
  IPC_NTLM_NEGOTIATE = 33,
  IPC_NTLM_AUTHENTICATE = 34,
  IPC_NTLM_VALIDATE_PLAIN = 35,
  IPC_MSRPC_USER_AUTH = 36,
  IPC_MSRPC_CHANGE_PASSWORD_MSCHAP = 37,
  IPC_MSRPC_CHANGE_PASSWORD_MSCHAP2 = 38,
  IPC_GET_AD_DOMAIN = 39,
  IPC_NETWORK_CHANGED = 40,
  IPC_READ_STATE = 41,
  IPC_RENEW_CREDENTIALS = 42,
  IPC_DUMP_CACHE = 43,
  IPC_BRULO_GET_ROLES = 44,
  IPC_BRULO_GET_ROLES_LOCAL = 45,
  IPC_BRULO_SANDBOX = 46,
  IPC_BRULO_ENABLED = 47,
  IPC_ZONE_MFA_ENABLED = 48,
  IPC_FIPS_MODE = 49,
  IPC_PWD_CHANGE_STATUS = 50,
  IPC_CURRENT_DC = 51,
  IPC_HLX_INFO = 52,
  IPC_OPCODE_COUNT = 53
};

// Result of a reply.
enum IPC_RESULT : int32_t { IPC_SUCCESS = 0, IPC_UNSUCCESSFUL = 1, IPC_BAD_REQUEST = 2 };

namespace torvic {

// Outcomes that legacy replies carry in their status blocks.
enum ValidationResult : int32_t {
  VALIDATION_SUCCESS = 0,
  VALIDATION_FAILED = 9,             // the error subsystem and code tell why
  VALIDATION_NO_PRIVILEGE = 10,      // the client lacks privilege
  VALIDATION_NOT_APPLICABLE = 13,    // user login and logout on this protocol
  VALIDATION_NOT_CONNECTED = 16,     // the directory agent has no connection
  VALIDATION_NETWORK_DOWN = 35,      // the host's network is down
  VALIDATION_FILE_SECURITY = 43,     // the dump file failed the security checks
};
enum OperationResult : int32_t { OPERATION_SUCCESS = 0, OPERATION_FAILED = 1 };
enum qhnErrSystem : int32_t {
  QHN_ERR_NONE = 0,
  QHN_ERR_DIRECTORY = 2,  // the directory agent and its exceptions
  QHN_ERR_NTSTATUS = 3,
  QHN_ERR_NETWORK = 6,    // the host's network
};
// Forms of group names in group validation (0 to 2).
enum GroupNameType : int32_t { GROUP_NAME_ANY = 0, GROUP_NAME_WINDOWS = 1, GROUP_NAME_UNIX = 2 };
// How an object's key is given in the object requests (0 to 3).
enum ParameterType : int32_t { PARAM_NAME = 0, PARAM_GUID = 1, PARAM_ID = 2, PARAM_SID = 3 };
// Which system's names an object request means (0 to 2).
enum UserSystemType : int32_t {
  USER_SYSTEM_UNIX = 0,
  USER_SYSTEM_WINDOWS = 1,
  USER_SYSTEM_ANY = 2
};
// Kinds of group policy update (0 and 1).
enum PolicyType : int32_t { POLICY_MACHINE = 0, POLICY_USER = 1 };
// Name-kind flags of group validation.
constexpr int WINDOWS_NAME = 1;
constexpr int UNIX_NAME = 2;
// Lookup options of the legacy user and group requests.
constexpr int UNIX_ONLY = 1;
constexpr int GROUP_MEMBERSHIP = 2;
constexpr int CHECK_AD_FIRST = 4;

// Flags of the cache flush request, combined with bitwise or.
constexpr int FLUSH_OBJ_CACHE = 0x001;
constexpr int FLUSH_DNS_CACHE = 0x002;
constexpr int FLUSH_AUTH_STORE = 0x004;
constexpr int FLUSH_TRUSTS_CACHE = 0x008;
constexpr int FLUSH_EXPIRE_OBJ_CACHE = 0x010;
constexpr int FLUSH_REFRESH_BINDING = 0x020;
constexpr int FLUSH_REFRESH_CONNECTORS = 0x040;
constexpr int FLUSH_PMON = 0x080;
constexpr int FLUSH_SYSTEM_HEALTH = 0x100;
constexpr int FLUSH_PJCACHE_IF_DISCONNECTED = 0x200;
constexpr int FLUSH_FORCE = 0x4000;

// Sections of the "read idlinkd state" request, combined with bitwise or,
// and its two actions on the performance monitor.
constexpr int SYSINFO_DNS = 0x001;
constexpr int SYSINFO_DOMAINS = 0x002;
constexpr int SYSINFO_NETWORK = 0x004;
constexpr int SYSINFO_AGENT = 0x008;
constexpr int SYSINFO_SETTINGS = 0x010;
constexpr int SYSINFO_RULES = 0x020;
constexpr int SYSINFO_ZONES = 0x040;
constexpr int SYSINFO_PMON = 0x080;
constexpr int SYSINFO_PMON_ENABLE = 0x100;
constexpr int SYSINFO_PMON_DISABLE = 0x200;
constexpr int SYSINFO_ZONES_GUIDS = 0x400;
constexpr int SYSINFO_HEALTH = 0x800;
constexpr int SYSINFO_CLOUD = 0x1000;

// Attributes of the directory object that answers a ping.
extern const char* const TORVIC_CPUSTAT_TIME;   // wall-clock microseconds, 64-bit
extern const char* const TORVIC_CPUSTAT_USAGE;  // user + system CPU microseconds, 64-bit
extern const char* const TORVIC_CPUSTAT_NCORE;  // processor cores in use

// Type code of a plain IPCException on the wire.
constexpr int IPC_EXCEPTION_PLAIN = 0;
// Largest encoded message after the length field.
constexpr uint32_t IPC_MAX_MESSAGE = 16u << 20;

class IPCMessage {
 public:
  IPCMessage();
  explicit IPCMessage(IPC_OPCODE opcode);
  virtual ~IPCMessage();
  IPCMessage(const IPCMessage&) = delete;
  IPCMessage& operator=(const IPCMessage&) = delete;

  IPC_OPCODE opcode() const { return opcode_; }
  IPC_RESULT getResult() const { return result_; }
  // Drops every item appended so far.
  void clear();

  // Reads one complete message from the socket; throws ConnectionBrokenException,
  // TimeoutException or BadDataException.
  void get(int fd);
  // Writes the complete message.
  void send(int fd);

  // Appending items.
  IPCMessage& operator+=(int value);
  IPCMessage& operator+=(const std::string& value);
  IPCMessage& operator+=(const char* value);
  IPCMessage& operator+=(const std::vector<std::string>& values);
  IPCMessage& operator+=(const IPCException& error);
  IPCMessage& operator+=(const ADObject& object);
  IPCMessage& operator+=(const ADObjectList& objects);
  IPCMessage& operator+=(const SID& sid);
  IPCMessage& operator+=(const Guid& guid);

  // Reading items of a received message, in order.
  int getInt();
  std::string getString();
  std::vector<std::string> getStringVector();
  // A null-terminated array of malloc'd strings; free with FreeCharStringArray.
  char** getCharStringArray();
  ADObject getADObject();
  ADObjectList getADObjectList();
  SID getSid();
  Guid getGuid();
  // True when every item has been read.
  bool atEnd();
  // Starts reading again at the first item.
  void rewind();

  // The whole message as it goes on the wire, and the reverse (for the socket
  // code and for checks of received buffers).
  std::string encode() const;
  void decode(const char* data, size_t length);
  // The size of the frame whose first `have` bytes are at `data`: the length
  // field's size while it is incomplete, then the whole frame's; 0 when the
  // field announces more than IPC_MAX_MESSAGE.
  static size_t FrameSize(const unsigned char* data, size_t have);

  static const char* IPC_OPCODEToStr(IPC_OPCODE opcode);

 protected:
  IPC_OPCODE opcode_;
  IPC_RESULT result_;

 private:
  berelement* writer();
  std::string bodyBytes() const;
  void writeObject(const ADObject& object);
  ADObject readObject();
  // The tag of the next item, after the error-item check.
  unsigned long nextTag(unsigned long wanted);

  berelement* body_ = nullptr;   // items appended, null while empty
  // Body of a received message; it may hold passwords, so its storage is
  // zeroed when released.
  std::basic_string<char, std::char_traits<char>, WipeAlloc<char>> received_;
  berelement* reader_ = nullptr; // reads received_
};

void FreeCharStringArray(char** array);

class IPCRequest : public IPCMessage {
 public:
  IPCRequest();
  explicit IPCRequest(IPC_OPCODE opcode);
  ~IPCRequest() override;

  // Reads one request; for "auth request" also the peer's credentials.
  void get(int fd);
  // The same for a request already read in full (`length` bytes at `frame`)
  // from the socket `fd`.
  void take(int fd, const unsigned char* frame, size_t length);
  // Client side: sends this request and reads the reply into `reply`.
  void execute(int fd, class IPCReply* reply);

  bool credentialsValid() const { return credValid_; }
  int32_t uid() const { return uid_; }
  int32_t gid() const { return gid_; }

 private:
  void readCredentials(int fd);

  bool credValid_ = false;
  int32_t uid_ = -1;
  int32_t gid_ = -1;
};

class IPCReply : public IPCMessage {
 public:
  IPCReply();
  explicit IPCReply(IPC_OPCODE opcode);
  ~IPCReply() override;

  void result(IPC_RESULT value) { result_ = value; }
  bool success() const { return result_ == IPC_SUCCESS; }
};

// Fills uid and gid of the peer of a Unix socket (SO_PEERCRED); false when
// they cannot be had.
bool read_peer_cred(int fd, int32_t& uid, int32_t& gid);

}  // namespace torvic

#endif
