// Writes the seed corpora: a few valid inputs per harness, made with the
// writers of each format. Usage: fuzz_make_corpus <fuzz/corpus directory>.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mirx/msg.h"
#include "mirx/secrets/protected_blob.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_wire.h"
#include "platform/libmirx/ipc_message.h"
#include "ravlo/dbq_single.h"
#include "tests/platform/libulmo/krb5/pac_builder.h"

namespace {

using Bytes = std::string;
using torvic::ADObject;
using torvic::ADObjectList;
using torvic::Guid;
using torvic::SID;

std::string gTop;

void Put(const std::string& harness, const std::string& name, const Bytes& bytes) {
  std::string dir = gTop + "/" + harness;
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    perror(path.c_str());
    _exit(1);
  }
}

Bytes U16(uint16_t v) { return Bytes(reinterpret_cast<const char*>(&v), 2); }
Bytes U32(uint32_t v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }

// ---- Local RPC messages ----

// A complete message of `type` built by `fill`, with `reserve` header bytes.
template <typename Fill>
Bytes Message(MsgType type, uint32_t reserve, Fill fill,
              const MsgDefinitionTable* table = QVMPrivGetMsgTable()) {
  MsgStatus status = 0;
  MsgData* msg = MsgNew(type, 0, table, reserve, &status);
  fill(msg);
  MsgComplete(msg);
  size_t length = 0;
  unsigned char* data = MsgGetData(msg, &length, &status);
  Bytes out(reinterpret_cast<char*>(data), length);
  MsgFree(msg);
  return out;
}

void Scalars(MsgData* m) {
  MsgWriteBool(m, 1);
  MsgWriteInt32(m, -7);
  MsgWriteUInt32(m, 7);
  MsgWriteString(m, "text");
  MsgWriteString(m, nullptr);
  MsgWritePassword(m, "secret");
  MsgWriteBlob(m, "\x01\x02\x03", 3);
}

void Sets(MsgData* m) {
  const char* set[] = {"a", "bc", nullptr};
  MsgWriteStringSet(m, set);
  MsgWriteBeginStringSet(m);
  MsgWriteAppendStringToSet(m, "x");
  MsgWriteAppendBlobToSet(m, nullptr, 0);  // a null entry
  MsgWriteAppendStringToSet(m, "z");
  MsgConstKeyValue kv[] = {{"k", "v"}, {nullptr, "w"}, {"u", nullptr}, {nullptr, nullptr}};
  MsgWriteKeyValueSet(m, kv);
  MsgWriteProtectedBlob(m, "0123456789", 10, nullptr);
  MsgWriteInt32(m, 1);
  MsgWriteInt32(m, 2);
}

void MsgCorpus() {
  Put("msg", "scalars", Bytes(1, '\0') + Message(500, 0, Scalars));
  Put("msg", "sets", Bytes(1, '\0') + Message(500, 0, Sets));
  Put("msg", "reserve48", Bytes(1, '\3') + Message(500, 48, Scalars));
  Put("msg", "empty", Bytes(1, '\0') + Message(500, 0, [](MsgData*) {}));
}

// ---- Server sessions: signing setting, client hello, one request ----

constexpr MsgType kEcho = 10;

// The request the session harness's table knows as a plain type.
Bytes Payload() {
  static const MsgDefinitionEntry entries[] = {{kEcho, "Echo", 0}};
  static const MsgDefinitionTable table = {1, entries};
  return Message(kEcho, 0, [](MsgData* m) {
    MsgWriteUInt32(m, 1);
    MsgWriteString(m, "hello");
  }, &table);
}

Bytes Header(uint32_t version, const Bytes& payload) {
  Mirx2Header h = {};
  h.magic = kMirx2Magic;
  h.version = version;
  h.pid = 1234;
  h.seq = 1;
  h.time = 1700000000;
  unsigned char buf[kMirx2HeaderSizeV5];
  if (version <= 3) {
    h.headerSize = kMirx2HeaderSizeV2;
    h.length = static_cast<uint32_t>(kMirx2HeaderSizeV2 + payload.size());
    copyHeader2BufV2(&h, buf);
  } else if (version == 4) {
    h.headerSize = kMirx2HeaderSizeV4;
    h.length = static_cast<uint32_t>(payload.size());
    copyHeader2BufV4(&h, buf);
  } else {
    h.headerSize = kMirx2HeaderSizeV5;
    h.length = static_cast<uint32_t>(payload.size());
    copyHeader2BufV5(&h, buf);
  }
  return Bytes(reinterpret_cast<char*>(buf), h.headerSize);
}

void SessionCorpus() {
  Bytes payload = Payload();
  for (uint32_t version = 2; version <= 5; ++version) {
    Bytes hello = U32(version);
    if (version == 5) {
      unsigned char v5[8];
      size_t n = Mirx2PutClientHelloV5(v5, 0);
      hello = Bytes(reinterpret_cast<char*>(v5), n);
    }
    Bytes request = Header(version, payload) + payload;
    Put("session_server", "v" + std::to_string(version),
        Bytes(1, '\0') + hello + request + request);
  }
}

// ---- Legacy protocol requests ----

void LegacyCorpus() {
  torvic::IPCRequest ping(IPC_PING);
  ping += 3;
  ping += std::string("user");
  Put("legacy_message", "ping", ping.encode());

  torvic::IPCRequest lookup(IPC_GET_OBJECT);
  lookup += std::vector<std::string>{"cn", "member", ""};
  ADObject object;
  unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  object.setGuid(Guid(guid));
  object.setSid(SID(Bytes("\x01\x01\x00\x00\x00\x00\x00\x05\x12\x00\x00\x00", 12)));
  object["cn"].addVal("alice");
  object["member"].addVal("a");
  object["member"].addVal("b");
  lookup += object;
  ADObjectList list;
  list.insert(object);
  list.insert(ADObject(nullptr));
  lookup += list;
  lookup += object.sid();
  lookup += Guid(guid);
  Put("legacy_message", "objects", lookup.encode());

  torvic::IPCReply error(IPC_AUTH_REQUEST);
  error.result(IPC_UNSUCCESSFUL);
  error += torvic::IPCException("no such user");
  Put("legacy_message", "error", error.encode());
}

// ---- Configuration files ----

void PropertiesCorpus() {
  Put("client_properties", "plain",
      "# comment\n! comment\nkey=value\nother: two words\nlist = a, b, c\n"
      "number 42\ntime=30m\nflag=true\n");
  Put("client_properties", "forms",
      "quoted=\"a \\\"b\\\" c\"\ncontinued = one \\\n  two\nescapes=\\t\\n\\u0041\n"
      "ref=$key\nenv=${HOME}\nlist2=file:/nonexistent\nkset=$DOMAIN\nempty=\n");
  Put("setting", "value", "example.com\n");
  Put("setting", "spaces", "  a value with spaces  ");
  Put("setting", "empty", "");
}

// ---- Netlogon answers ----

// A dotted name in RFC 1035 labels.
Bytes Labels(const std::string& name) {
  Bytes out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<char>(dot - start));
    out += name.substr(start, dot - start);
    start = dot + 1;
  }
  out.push_back('\0');
  return out;
}

Bytes Pointer(size_t offset) {
  return Bytes{static_cast<char>(0xC0 | (offset >> 8)), static_cast<char>(offset & 0xFF)};
}

void NetlogonCorpus() {
  Bytes b = U16(23) + U16(0) + U32(0x3FD) + Bytes(16, '\x11');
  size_t forest = b.size();
  b += Labels("example.com");
  b += Pointer(forest);                         // domain
  b += Bytes(1, '\3') + "dc1" + Pointer(forest);  // host
  b += Labels("EXAMPLE");
  b += Labels("DC1");
  b += Labels("");                              // user
  size_t site = b.size();
  b += Labels("Default-First-Site-Name");
  b += Pointer(site);                           // the client's site
  Put("cldap_netlogon", "answer", b + U32(5) + U16(0xFFFF) + U16(0xFFFF));
  Bytes unknown = b;
  unknown[0] = 25;
  Put("cldap_netlogon", "user_unknown", unknown + U32(5) + U16(0xFFFF) + U16(0xFFFF));
}

// ---- Group policy files and security descriptors ----

// UTF-16LE of an ASCII text.
Bytes Utf16(const std::string& text) {
  Bytes out;
  for (char c : text) out += Bytes{c, '\0'};
  return out;
}

Bytes PolRecord(const std::string& key, const std::string& name, uint32_t type, const Bytes& data) {
  const Bytes semi = Utf16(";"), nul(2, '\0');
  return Utf16("[") + Utf16(key) + nul + semi + Utf16(name) + nul + semi + U32(type) + semi +
         U32(static_cast<uint32_t>(data.size())) + semi + data + Utf16("]");
}

Bytes Sid(const std::vector<uint32_t>& subs, uint8_t authority) {
  Bytes out{1, static_cast<char>(subs.size()), 0, 0, 0, 0, 0, static_cast<char>(authority)};
  for (uint32_t s : subs) out += U32(s);
  return out;
}

void GroupPolicyCorpus() {
  const Bytes key = "Software\\Policies\\Microsoft\\Windows\\System";
  Put("gp_policy", "registry_pol",
      Bytes(1, '\0') + PolRecord(key, "GroupPolicyRefreshTime", 4, U32(90)) +
          PolRecord("Software\\Ostrel\\runcommand", "command1", 1, Utf16("uptime") + Bytes(2, '\0')) +
          PolRecord(key, "**del.Other", 1, Bytes(2, '\0')) + PolRecord("k", "bin", 3, "\x01\x02"));
  Put("gp_policy", "gpttmpl",
      Bytes(1, '\1') + "\xff\xfe" +
          Utf16("[Unicode]\r\nUnicode=yes\r\n[System Access]\r\nMinimumPasswordAge = 1\r\n"
                "[Registry Values]\r\nMACHINE\\Software\\X\\Val=4,1\r\n"));
  // Revision 1, self-relative; an access list of one object entry (allow the
  // Apply Group Policy right to Authenticated Users) and one plain entry.
  const Bytes right("\x8f\xfd\xac\xed\xb3\xff\xd1\x11\xb4\x1d\x00\xa0\xc9\x68\xf9\x39", 16);
  const Bytes au = Sid({11}, 5), everyone = Sid({0}, 1);
  const Bytes objectAce = Bytes{5, 0} + U16(static_cast<uint16_t>(4 + 4 + 4 + 16 + au.size())) +
                          U32(0x100) + U32(1) + right + au;
  const Bytes plainAce =
      Bytes{1, 0} + U16(static_cast<uint16_t>(4 + 4 + everyone.size())) + U32(0xF01FF) + everyone;
  const Bytes acl = Bytes{2, 0} + U16(static_cast<uint16_t>(8 + objectAce.size() + plainAce.size())) +
                    U16(2) + U16(0) + objectAce + plainAce;
  Put("security_descriptor", "allow_and_deny",
      Bytes{1, 0} + U16(0x8004) + U32(0) + U32(0) + U32(0) + U32(20) + acl);
}

// ---- PACs ----

void PacCorpus() {
  const std::vector<uint32_t> domain = {21, 1001, 2002, 3003};
  Put("pac", "logon_info",
      pacbuilder::Pac({{1, pacbuilder::LogonInfo(domain, 1105, {513, 1200})}}));
  Put("pac", "three_buffers",
      pacbuilder::Pac({{10, Bytes(18, 'c')},
                       {1, pacbuilder::LogonInfo(domain, 1105, {})},
                       {6, Bytes(20, 's')}}));
}

// ---- Spool files ----

std::string Record(int i, size_t length) {
  std::string s = "rec" + std::to_string(i) + ":";
  while (s.size() < length) s.push_back(static_cast<char>('a' + (s.size() + i) % 26));
  s.resize(length);
  return s;
}

void Push(zolt::DBQ& q, const std::string& s) {
  zolt::ByteArray a(new unsigned char[s.size() + 1]);
  memcpy(a.get(), s.data(), s.size());
  q.enqueue(a, static_cast<unsigned int>(s.size()));
}

Bytes Slurp(const std::string& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  char buf[4096];
  size_t n;
  while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (f != nullptr) fclose(f);
  return out;
}

template <typename Fill>
void Spool(const std::string& name, Fill fill) {
  char dir[] = "/tmp/ostrel-corpus.XXXXXX";
  if (mkdtemp(dir) == nullptr) _exit(1);
  std::string path = std::string(dir) + "/q";
  {
    zolt::DBQSingle q(path, zolt::DBQReadWrite, 512, 0600, 0);
    fill(q);
  }
  Put("spool", name, Slurp(path));
  unlink(path.c_str());
  rmdir(dir);
}

void SpoolCorpus() {
  zolt::DBQSingle::setGroupCommitMillis(0);
  Spool("empty", [](zolt::DBQSingle&) {});
  Spool("records", [](zolt::DBQSingle& q) {
    Push(q, Record(1, 10));
    Push(q, Record(2, 470));
    Push(q, Record(3, 471));
  });
  Spool("freed", [](zolt::DBQSingle& q) {
    Push(q, Record(1, 600));
    Push(q, Record(2, 20));
    q.dequeue();
  });
  Spool("descriptor", [](zolt::DBQSingle& q) {
    q.putDescriptor(reinterpret_cast<const unsigned char*>("desc"), 4);
    Push(q, Record(1, 30));
  });
}

// ---- The collector's answers ----

Bytes BE16(uint16_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes BE32(uint32_t v) { return BE16(static_cast<uint16_t>(v >> 16)) + BE16(static_cast<uint16_t>(v)); }
Bytes BE64(uint64_t v) { return BE32(static_cast<uint32_t>(v >> 32)) + BE32(static_cast<uint32_t>(v)); }
Bytes Str(const Bytes& s) { return BE32(static_cast<uint32_t>(s.size())) + s; }

// A data token of the secure stream holding a packet with `flags` on the
// control channel.
Bytes Answer(const Bytes& body, unsigned char flags = 0) {
  Bytes packet = Bytes(1, static_cast<char>(flags)) + Bytes(16, '\0') + body;
  packet = BE32(static_cast<uint32_t>(packet.size())) + packet;
  return Bytes(1, '\4') + BE32(static_cast<uint32_t>(packet.size())) + packet;
}

// A response message of `type` with `items`, as a packet's string.
Bytes Response(uint16_t type, uint64_t seq, const Bytes& items) {
  return Answer(Str(BE16(type) + BE64(seq) + BE16(0) + items));
}

void CollectorCorpus() {
  // The channels open, each ping version is answered, the event and four
  // requests are acknowledged.
  Bytes open = Answer("\2") + Answer("\1") + Response(0x8001, 0, BE64(0)) + Answer("\1");
  Bytes pings = Answer("\1") + Answer("\1") + Answer("\1") + Answer("\1");
  Bytes acks;
  for (uint64_t i = 0; i < 4; ++i) acks += Response(0x8001, i, BE64(i));
  Put("collector_link", "acknowledged", open + pings + Answer("") + acks);
  // Error packets of each kind, and exception replies of each code.
  Bytes errors;
  for (uint32_t id : {1u, 2u, 4u, 9u}) errors += Answer(BE32(id) + Str("refused"), 0x04);
  Put("collector_link", "error_packets", errors);
  Bytes exceptions = open + pings + Answer("");
  for (uint32_t code : {0u, 2u, 3u, 4u, 7u}) exceptions += Response(0xFFFF, code, BE64(0) + BE32(code) + Str("why"));
  Put("collector_link", "exception_replies", exceptions);
  // A refused connection request, a short packet, lengths out of range.
  Put("collector_link", "connection_refused",
      Answer("\2") + Answer("\1") + Response(0xFFFF, 0, BE64(0) + BE32(2)));
  Put("collector_link", "short_packet", Answer("\2") + Bytes(1, '\4') + BE32(3) + "abc");
  Put("collector_link", "token_too_long", Bytes(1, '\4') + BE32(0x7FFFFFFF));
  Put("collector_link", "token_negative", Bytes(1, '\4') + BE32(0x80000000u));
}

// ---- The cloud platform's answers (first byte: version, status) ----

void CloudCorpus() {
  const char* v1 =
      "{\"success\":true,\"Result\":{\"SessionId\":\"s1\",\"TenantId\":\"T1\",\"Version\":\"1.0\","
      "\"PodFqdn\":\"pod1.example.com\",\"Summary\":\"NewPackage\",\"Challenges\":[{\"Mechanisms\":["
      "{\"MechanismId\":\"m1\",\"Name\":\"UP\",\"AnswerType\":\"Text\",\"PromptSelectMech\":\"Password\"},"
      "{\"MechanismId\":\"m2\",\"Name\":\"SMS\",\"AnswerType\":\"StartOob\",\"PartialDeviceAddress\":\"12\"}]},"
      "{\"Mechanisms\":[{\"MechanismId\":\"m3\",\"Name\":\"EMAIL\",\"AnswerType\":\"StartTextOob\"}]}]}}";
  Put("cloud_reply", "v1_policy", Bytes(1, '\1') + v1);
  Put("cloud_reply", "v1s_policy", Bytes(1, '\2') + v1);
  Put("cloud_reply", "v1_summary", Bytes(1, '\1') + "{\"success\":true,\"Result\":{\"Summary\":\"LoginSuccess\"}}");
  Put("cloud_reply", "v1_failure",
      Bytes(1, '\1') +
          "{\"success\":false,\"Message\":\"no\",\"ErrorCode\":\"E1\",\"ErrorID\":\"x\",\"MessageID\":\"m\"}");
  Put("cloud_reply", "v0_policy",
      Bytes(1, '\0') +
          "{\"success\":\"True\",\"Result\":{\"Challenges\":[{\"Mechanisms\":[{\"Name\":\"UP\",\"MechanismId\":\"a\"}]}],"
          "\"SessionId\":\"s\"}}");
  Put("cloud_reply", "site_check", Bytes(1, '\2') + "garbage {\"success\":true,\"Result\":{\"Otc\":\"abc\"}} tail");
  Put("cloud_reply", "server_error", Bytes(1, '\x81') + "<html>busy</html>");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  gTop = argv[1];
  mkdir(gTop.c_str(), 0755);
  MsgCorpus();
  SessionCorpus();
  LegacyCorpus();
  PropertiesCorpus();
  NetlogonCorpus();
  SpoolCorpus();
  GroupPolicyCorpus();
  PacCorpus();
  CollectorCorpus();
  CloudCorpus();
  return 0;
}
