#include "platform/libmirx/ipc_message.h"

#include <errno.h>
#include <lber.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "platform/libmirx/ipc_sockio.h"

namespace torvic {

const char* const TORVIC_CPUSTAT_TIME = "torvicCpuStatTime";
const char* const TORVIC_CPUSTAT_USAGE = "torvicCpuStatUsage";
const char* const TORVIC_CPUSTAT_NCORE = "torvicCpuStatNCore";

namespace {

// Item tags: APPLICATION class, primitive or constructed.
constexpr ber_tag_t TAG_INT = 0x41;
constexpr ber_tag_t TAG_STRING = 0x42;
constexpr ber_tag_t TAG_STRINGS = 0x63;
constexpr ber_tag_t TAG_ERROR = 0x64;
constexpr ber_tag_t TAG_OBJECT = 0x65;
constexpr ber_tag_t TAG_OBJECTS = 0x66;
constexpr ber_tag_t TAG_SID = 0x47;
constexpr ber_tag_t TAG_GUID = 0x48;
constexpr size_t GUID_SIZE = 16;
constexpr ber_tag_t TAG_OCTETS = 0x04;
constexpr size_t LENGTH_FIELD = 4;

const char* const OPCODE_NAMES[IPC_OPCODE_COUNT] = {
    "ping", "stop", "set session id", "validate plain-text", "validate Kerberos",
    "NTLM challenge", "validate NTLM", "change password", "set password",
    "set password (krb5)", "validate user group", "get object", "get object2", "start list",
    "end list", "auth request", "ldap search", "update GP", "add new user",
    "add new user (krb5)", "get SPN", "ldap fetch", "ldap paged search", "ldap paged next",
    "flush cache", "user login", "user logout", "get NTLM domain", "map domain",
    "set machine password", "add machine account", "add SPN", nullptr, "NTLM negotiate",
    "NTLM authenticate", "NTLM validate plain", "MS-RPC user authentication",
    "MS-RPC user change password MSCHAP", "MS-RPC user change password MSCHAP2",
    "get AD domain", "network changed", "read idlinkd state", "renew a user's credentials",
    "dump cache", "brulo - get roles", "brulo - get roles with local user",
    "brulo - sandbox test", "brulo - test enabled", "get zone MFA enabled setting",
    "get idlinkd FIPS mode", "get last computer password change attempt status",
    "get current dc", "get HLX information currently used"};

[[noreturn]] void BadData(const char* what) {
  throw BadDataException(0, what, __FILE__, __LINE__, "BadDataException");
}

[[noreturn]] void NoMemory() {
  throw SystemException(ENOMEM, "legacy message: out of memory", __FILE__, __LINE__,
                        "SystemException");
}

ber_len_t Remaining(BerElement* ber) {
  ber_len_t left = 0;
  ber_get_option(ber, LBER_OPT_REMAINING_BYTES, &left);
  return left;
}

std::string Flatten(BerElement* ber) {
  if (!ber) return std::string();
  struct berval* bv = nullptr;
  if (ber_flatten(ber, &bv) != 0 || !bv) NoMemory();
  std::string out(bv->bv_val ? bv->bv_val : "", bv->bv_len);
  ber_bvfree(bv);
  return out;
}

// A reader over `length` bytes at `data` that reads them where they are (no
// copy of a body that may hold a password is made). Free it with ReaderFree.
BerElement* ReaderOver(const char* data, size_t length) {
  BerElement* ber = ber_alloc_t(0);
  if (!ber) NoMemory();
  struct berval bv;
  bv.bv_val = const_cast<char*>(data);
  bv.bv_len = length;
  ber_init2(ber, &bv, 0);
  return ber;
}

// The contents of the next element, where they lie. (The library's "m"
// format would end them with a NUL written in place: over the next item's
// tag, or past the last byte of the frame, into the owner's next block.)
bool ReadInPlace(BerElement* ber, struct berval* bv) {
  return ber_get_stringbv(ber, bv, LBER_BV_NOTERM) != LBER_DEFAULT;
}

// Frees a reader of ReaderOver, leaving the bytes it read to their owner.
void ReaderFree(BerElement* ber) {
  if (ber) ber_free(ber, 0);
}

// Enters the constructed element at the reading position; returns the
// remaining byte count at which it ends.
ber_len_t Open(BerElement* ber) {
  ber_len_t len = 0;
  if (ber_skip_tag(ber, &len) == LBER_DEFAULT || len > Remaining(ber))
    BadData("legacy message: list malformed");
  return Remaining(ber) - len;
}

// True while the reading position is inside the element that ends at `end`.
bool Inside(BerElement* ber, ber_len_t end) {
  ber_len_t left = Remaining(ber);
  if (left < end) BadData("legacy message: list malformed");
  return left > end;
}

// One OCTET STRING inside the element that ends at `end`.
std::string Octets(BerElement* ber, ber_len_t end) {
  ber_len_t len = 0;
  if (ber_peek_tag(ber, &len) != TAG_OCTETS) BadData("legacy message: list malformed");
  struct berval bv = {0, nullptr};
  if (!ReadInPlace(ber, &bv) || Remaining(ber) < end)
    BadData("legacy message: list malformed");
  return std::string(bv.bv_val ? bv.bv_val : "", bv.bv_len);
}

void PutOctets(BerElement* ber, const std::string& v) {
  if (ber_printf(ber, "o", v.data(), static_cast<ber_len_t>(v.size())) < 0) NoMemory();
}

void PutText(BerElement* ber, const char* fmt) {
  if (ber_printf(ber, fmt) < 0) NoMemory();
}

// The error item carried by a reply, as the exception of its kind.
[[noreturn]] void ThrowCarried(int kind, const std::string& text) {
  switch (kind) {
    case 2: throw IPCExceptionDerived<2>(text.c_str());
    case 5: throw IPCExceptionDerived<5>(text.c_str());
    default: throw IPCException(text.c_str());
  }
}

}  // namespace

IPCMessage::IPCMessage() : opcode_(IPC_PING), result_(IPC_SUCCESS) {}

IPCMessage::IPCMessage(IPC_OPCODE opcode) : opcode_(opcode), result_(IPC_SUCCESS) {}

IPCMessage::~IPCMessage() {
  clear();
  ReaderFree(reader_);
}

void IPCMessage::clear() {
  if (body_) {
    ber_free(body_, 1);
    body_ = nullptr;
  }
}

berelement* IPCMessage::writer() {
  if (!body_) {
    body_ = ber_alloc_t(LBER_USE_DER);
    if (!body_) NoMemory();
  }
  return body_;
}

IPCMessage& IPCMessage::operator+=(int value) {
  if (ber_printf(writer(), "ti", TAG_INT, static_cast<ber_int_t>(value)) < 0) NoMemory();
  return *this;
}

IPCMessage& IPCMessage::operator+=(const std::string& value) {
  if (ber_printf(writer(), "to", TAG_STRING, value.data(),
                 static_cast<ber_len_t>(value.size())) < 0)
    NoMemory();
  return *this;
}

IPCMessage& IPCMessage::operator+=(const char* value) {
  return *this += std::string(value ? value : "");
}

IPCMessage& IPCMessage::operator+=(const std::vector<std::string>& values) {
  BerElement* ber = writer();
  if (ber_printf(ber, "t{", TAG_STRINGS) < 0) NoMemory();
  for (const auto& v : values)
    if (ber_printf(ber, "o", v.data(), static_cast<ber_len_t>(v.size())) < 0) NoMemory();
  if (ber_printf(ber, "N}") < 0) NoMemory();
  return *this;
}

IPCMessage& IPCMessage::operator+=(const IPCException& error) {
  const char* text = error.what();
  if (ber_printf(writer(), "t{io}", TAG_ERROR, static_cast<ber_int_t>(error.getTypeCode()),
                 text, static_cast<ber_len_t>(strlen(text))) < 0)
    NoMemory();
  return *this;
}

std::string IPCMessage::bodyBytes() const { return Flatten(body_); }

std::string IPCMessage::encode() const {
  std::string body = bodyBytes();
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (!ber) NoMemory();
  struct berval bv;
  bv.bv_val = const_cast<char*>(body.data());
  bv.bv_len = body.size();
  int rc = ber_printf(ber, "{iiO}", static_cast<ber_int_t>(opcode_),
                      static_cast<ber_int_t>(result_), &bv);
  std::string packed;
  try {
    if (rc < 0) NoMemory();
    packed = Flatten(ber);
  } catch (...) {
    ber_free(ber, 1);
    throw;
  }
  ber_free(ber, 1);
  if (packed.size() > IPC_MAX_MESSAGE) BadData("legacy message too long to send");
  uint32_t n = static_cast<uint32_t>(packed.size());
  unsigned char len[LENGTH_FIELD] = {static_cast<unsigned char>(n >> 24),
                                     static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n)};
  return std::string(reinterpret_cast<char*>(len), LENGTH_FIELD) + packed;
}

void IPCMessage::decode(const char* data, size_t length) {
  if (length < LENGTH_FIELD) BadData("legacy message truncated");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  uint64_t n = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
  if (n > IPC_MAX_MESSAGE) BadData("legacy message too long");
  if (n != length - LENGTH_FIELD) BadData("legacy message length does not match");
  BerElement* ber = ReaderOver(data + LENGTH_FIELD, static_cast<size_t>(n));
  ber_int_t opcode = 0, result = 0;
  struct berval body = {0, nullptr};
  ber_tag_t tag = ber_peek_tag(ber, &body.bv_len);
  bool ok = tag == LBER_SEQUENCE && ber_scanf(ber, "{ii", &opcode, &result) != LBER_ERROR &&
            ReadInPlace(ber, &body) && Remaining(ber) == 0;
  if (!ok) {
    ReaderFree(ber);
    BadData("legacy message malformed");
  }
  opcode_ = static_cast<IPC_OPCODE>(opcode);
  result_ = static_cast<IPC_RESULT>(result);
  clear();
  ReaderFree(reader_);
  reader_ = nullptr;
  // The body is copied once, into storage that is zeroed when released.
  received_.assign(body.bv_val ? body.bv_val : "", body.bv_len);
  ReaderFree(ber);
  rewind();
}

void IPCMessage::rewind() {
  ReaderFree(reader_);
  reader_ = nullptr;
  reader_ = ReaderOver(received_.data(), received_.size());
}

bool IPCMessage::atEnd() { return !reader_ || Remaining(reader_) == 0; }

unsigned long IPCMessage::nextTag(unsigned long wanted) {
  if (atEnd()) BadData("legacy message: no more items");
  ber_len_t len = 0;
  ber_tag_t tag = ber_peek_tag(reader_, &len);
  if (tag == LBER_DEFAULT || len > Remaining(reader_)) BadData("legacy message: item truncated");
  if (tag == TAG_ERROR && wanted != TAG_ERROR) {
    ber_int_t kind = 0;
    struct berval text = {0, nullptr};
    if (ber_scanf(reader_, "{i", &kind) == LBER_ERROR || !ReadInPlace(reader_, &text))
      BadData("legacy message: error item malformed");
    ThrowCarried(kind, std::string(text.bv_val ? text.bv_val : "", text.bv_len));
  }
  if (tag != wanted) BadData("legacy message: item of another type");
  return tag;
}

int IPCMessage::getInt() {
  nextTag(TAG_INT);
  ber_int_t v = 0;
  if (ber_scanf(reader_, "i", &v) == LBER_ERROR) BadData("legacy message: int item malformed");
  return static_cast<int>(v);
}

std::string IPCMessage::getString() {
  nextTag(TAG_STRING);
  struct berval bv = {0, nullptr};
  if (!ReadInPlace(reader_, &bv)) BadData("legacy message: string item malformed");
  return std::string(bv.bv_val ? bv.bv_val : "", bv.bv_len);
}

std::vector<std::string> IPCMessage::getStringVector() {
  nextTag(TAG_STRINGS);
  ber_len_t end = Open(reader_);
  std::vector<std::string> out;
  while (Inside(reader_, end)) out.push_back(Octets(reader_, end));
  return out;
}

void IPCMessage::writeObject(const ADObject& object) {
  BerElement* ber = writer();
  if (ber_printf(ber, "t{", TAG_OBJECT) < 0) NoMemory();
  if (object.impl()) {
    const Guid& g = object.guid();
    PutOctets(ber, g.isNull() ? std::string()
                              : std::string(reinterpret_cast<const char*>(g.value()), GUID_SIZE));
    PutOctets(ber, object.sid().binary());
    PutText(ber, "{");
    for (const auto& entry : object) {
      PutText(ber, "{");
      PutOctets(ber, entry.second.name());
      PutText(ber, "{");
      for (const auto& v : entry.second) PutOctets(ber, v);
      PutText(ber, "N}N}");
    }
    PutText(ber, "N}");
  }
  PutText(ber, "N}");
}

ADObject IPCMessage::readObject() {
  ber_len_t end = Open(reader_);
  if (!Inside(reader_, end)) return ADObject(nullptr);
  ADObject object;
  std::string guid = Octets(reader_, end);
  if (!guid.empty()) {
    if (guid.size() != GUID_SIZE) BadData("legacy message: GUID of another size");
    object.setGuid(Guid(reinterpret_cast<const unsigned char*>(guid.data())));
  }
  std::string sid = Octets(reader_, end);
  if (!sid.empty()) object.setSid(SID(sid));
  ber_len_t attrsEnd = Open(reader_);
  while (Inside(reader_, attrsEnd)) {
    ber_len_t attrEnd = Open(reader_);
    std::string name = Octets(reader_, attrEnd);
    if (name.empty()) BadData("legacy message: attribute without a name");
    ADAttribute& attr = object[name];
    ber_len_t valuesEnd = Open(reader_);
    while (Inside(reader_, valuesEnd)) attr.addVal(Octets(reader_, valuesEnd));
    if (Inside(reader_, attrEnd)) BadData("legacy message: attribute malformed");
  }
  if (Inside(reader_, end)) BadData("legacy message: object malformed");
  return object;
}

IPCMessage& IPCMessage::operator+=(const ADObject& object) {
  writeObject(object);
  return *this;
}

IPCMessage& IPCMessage::operator+=(const ADObjectList& objects) {
  BerElement* ber = writer();
  if (ber_printf(ber, "t{", TAG_OBJECTS) < 0) NoMemory();
  ADObjectList list = objects;  // shares the objects; only walked here
  for (const ADObject& o : list) writeObject(o);
  PutText(ber, "N}");
  return *this;
}

IPCMessage& IPCMessage::operator+=(const SID& sid) {
  const std::string& b = sid.binary();
  if (ber_printf(writer(), "to", TAG_SID, b.data(), static_cast<ber_len_t>(b.size())) < 0)
    NoMemory();
  return *this;
}

IPCMessage& IPCMessage::operator+=(const Guid& guid) {
  std::string b = guid.isNull() ? std::string()
                                : std::string(reinterpret_cast<const char*>(guid.value()), GUID_SIZE);
  if (ber_printf(writer(), "to", TAG_GUID, b.data(), static_cast<ber_len_t>(b.size())) < 0)
    NoMemory();
  return *this;
}

ADObject IPCMessage::getADObject() {
  nextTag(TAG_OBJECT);
  return readObject();
}

ADObjectList IPCMessage::getADObjectList() {
  nextTag(TAG_OBJECTS);
  ber_len_t end = Open(reader_);
  ADObjectList out;
  while (Inside(reader_, end)) {
    ber_len_t len = 0;
    if (ber_peek_tag(reader_, &len) != TAG_OBJECT) BadData("legacy message: object list malformed");
    out.insert(readObject());
  }
  return out;
}

SID IPCMessage::getSid() {
  nextTag(TAG_SID);
  struct berval bv = {0, nullptr};
  if (!ReadInPlace(reader_, &bv)) BadData("legacy message: SID item malformed");
  return SID(std::string(bv.bv_val ? bv.bv_val : "", bv.bv_len));
}

Guid IPCMessage::getGuid() {
  nextTag(TAG_GUID);
  struct berval bv = {0, nullptr};
  if (!ReadInPlace(reader_, &bv)) BadData("legacy message: GUID item malformed");
  if (bv.bv_len == 0) return Guid();
  if (bv.bv_len != GUID_SIZE) BadData("legacy message: GUID of another size");
  return Guid(reinterpret_cast<const unsigned char*>(bv.bv_val));
}

char** IPCMessage::getCharStringArray() {
  std::vector<std::string> items = getStringVector();
  char** out = static_cast<char**>(calloc(items.size() + 1, sizeof(char*)));
  if (!out) NoMemory();
  for (size_t i = 0; i < items.size(); ++i) {
    out[i] = static_cast<char*>(malloc(items[i].size() + 1));
    if (!out[i]) {
      FreeCharStringArray(out);
      NoMemory();
    }
    memcpy(out[i], items[i].c_str(), items[i].size() + 1);
  }
  return out;
}

void FreeCharStringArray(char** array) {
  if (!array) return;
  for (char** p = array; *p; ++p) free(*p);
  free(array);
}

size_t IPCMessage::FrameSize(const unsigned char* p, size_t have) {
  if (have < LENGTH_FIELD) return LENGTH_FIELD;
  uint64_t n = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
  if (n > IPC_MAX_MESSAGE) return 0;
  return LENGTH_FIELD + static_cast<size_t>(n);
}

void IPCMessage::get(int fd) {
  char head[LENGTH_FIELD];
  size_t got = 0;
  while (got < LENGTH_FIELD) got += static_cast<size_t>(readMsg(fd, head + got, LENGTH_FIELD - got, nullptr));
  size_t total = FrameSize(reinterpret_cast<const unsigned char*>(head), LENGTH_FIELD);
  if (total == 0) BadData("legacy message too long");
  size_t n = total - LENGTH_FIELD;
  std::string frame(head, LENGTH_FIELD);
  frame.resize(LENGTH_FIELD + static_cast<size_t>(n));
  got = 0;
  while (got < n)
    got += static_cast<size_t>(readMsg(fd, &frame[LENGTH_FIELD + got], static_cast<size_t>(n) - got, nullptr));
  decode(frame.data(), frame.size());
}

void IPCMessage::send(int fd) {
  std::string frame = encode();
  writeMsg(fd, frame.data(), frame.size(), false);
}

const char* IPCMessage::IPC_OPCODEToStr(IPC_OPCODE opcode) {
  if (opcode < 0 || opcode >= IPC_OPCODE_COUNT || !OPCODE_NAMES[opcode]) return "unknown";
  return OPCODE_NAMES[opcode];
}

IPCRequest::IPCRequest() = default;
IPCRequest::IPCRequest(IPC_OPCODE opcode) : IPCMessage(opcode) {}
IPCRequest::~IPCRequest() = default;

void IPCRequest::get(int fd) {
  IPCMessage::get(fd);
  readCredentials(fd);
}

void IPCRequest::take(int fd, const unsigned char* frame, size_t length) {
  decode(reinterpret_cast<const char*>(frame), length);
  readCredentials(fd);
}

void IPCRequest::readCredentials(int fd) {
  credValid_ = false;
  uid_ = -1;
  gid_ = -1;
  if (opcode_ == IPC_AUTH_REQUEST) credValid_ = read_peer_cred(fd, uid_, gid_);
}

void IPCRequest::execute(int fd, IPCReply* reply) {
  send(fd);
  if (reply) reply->get(fd);
}

IPCReply::IPCReply() = default;
IPCReply::IPCReply(IPC_OPCODE opcode) : IPCMessage(opcode) {}
IPCReply::~IPCReply() = default;

bool read_peer_cred(int fd, int32_t& uid, int32_t& gid) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    uid = -1;
    gid = -1;
    return false;
  }
  uid = static_cast<int32_t>(cred.uid);
  gid = static_cast<int32_t>(cred.gid);
  return true;
}

}  // namespace torvic
