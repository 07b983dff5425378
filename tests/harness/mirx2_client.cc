#include "harness/mirx2_client.h"

#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "harness/isolated.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/secrets/protected_blob.h"

namespace harness {

Mirx2TypeTable::Mirx2TypeTable(const MsgDefinitionTable* table, MsgType type) {
  if (table == nullptr) table = GetMsgTable();
  table_ = *table;
  if (MsgTableGetMsgTypeName(table, type) != nullptr) return;
  entries_.assign(table->entries, table->entries + table->count);
  MsgDefinitionEntry added = {type, "unlisted", 0};
  auto at = std::lower_bound(
      entries_.begin(), entries_.end(), added,
      [](const MsgDefinitionEntry& a, const MsgDefinitionEntry& b) { return a.type < b.type; });
  entries_.insert(at, added);
  table_ = {static_cast<uint32_t>(entries_.size()), entries_.data()};
}

namespace {

struct MsgFreer {
  void operator()(MsgData* m) const { MsgFree(m); }
};
typedef std::unique_ptr<MsgData, MsgFreer> MsgPtr;

const char* Bytes(const Mirx2Item::Text& t) { return t ? t->data() : nullptr; }

MsgStatus WriteItem(MsgData* msg, const Mirx2Item& item) {
  switch (item.kind) {
    case Mirx2Item::kBool: return MsgWriteBool(msg, item.number != 0);
    case Mirx2Item::kInt32: return MsgWriteInt32(msg, static_cast<int32_t>(item.number));
    case Mirx2Item::kUInt32: return MsgWriteUInt32(msg, static_cast<uint32_t>(item.number));
    case Mirx2Item::kString: return MsgWriteString(msg, item.text ? item.text->c_str() : nullptr);
    case Mirx2Item::kPassword:
      return MsgWritePassword(msg, item.text ? item.text->c_str() : nullptr);
    case Mirx2Item::kBlob:
      return MsgWriteBlob(msg, Bytes(item.text), item.text ? item.text->size() : 0);
    case Mirx2Item::kProtectedBlob:
      return MsgWriteProtectedBlob(msg, Bytes(item.text), item.text ? item.text->size() : 0,
                                   nullptr);
    case Mirx2Item::kStringSet:
    case Mirx2Item::kBlobSet: {
      MsgStatus st = MsgWriteBeginStringSet(msg);
      for (size_t i = 0; st == 0 && i < item.entries.size(); ++i) {
        const Mirx2Item::Text& e = item.entries[i];
        // Only the string append writes an empty entry; the blob append
        // writes a null one and keeps every byte of the others.
        bool empty = e && e->empty();
        st = item.kind == Mirx2Item::kStringSet && empty
                 ? MsgWriteAppendStringToSet(msg, "")
                 : MsgWriteAppendBlobToSet(msg, Bytes(e), e ? e->size() : 0);
      }
      return st;
    }
    case Mirx2Item::kKeyValueSet: {
      MsgStatus st = MsgWriteBeginKeyValueSet(msg);
      for (size_t i = 0; st == 0 && i + 1 < item.entries.size(); i += 2) {
        const Mirx2Item::Text& k = item.entries[i];
        const Mirx2Item::Text& v = item.entries[i + 1];
        st = MsgWriteAppendKeyValuePair(msg, k ? k->c_str() : nullptr, v ? v->c_str() : nullptr);
      }
      return st;
    }
  }
  return MSG_UNEXPECTED_DATA;
}

Mirx2Item::Text TakeString(char* s) {
  if (s == nullptr) return std::nullopt;
  std::string v(s);
  FreeString(s, 1);
  return v;
}

MsgStatus ReadItem(MsgData* msg, int tag, Mirx2Item* item) {
  MsgStatus st = MSG_INCORRECT_TYPE;
  switch (tag) {
    case MSG_TAG_BOOL: {
      int v = 0;
      st = MsgReadBool(msg, &v);
      *item = Mirx2Item::Bool(v != 0);
      break;
    }
    case MSG_TAG_INT32: {
      int32_t v = 0;
      st = MsgReadInt32(msg, &v);
      *item = Mirx2Item::Int32(v);
      break;
    }
    case MSG_TAG_UINT32: {
      uint32_t v = 0;
      st = MsgReadUInt32(msg, &v);
      *item = Mirx2Item::UInt32(v);
      break;
    }
    case MSG_TAG_STRING:
    case MSG_TAG_PASSWORD: {
      char* s = nullptr;
      st = tag == MSG_TAG_STRING ? MsgReadString(msg, &s) : MsgReadPassword(msg, &s);
      Mirx2Item::Text v = TakeString(s);
      *item = tag == MSG_TAG_STRING ? Mirx2Item::String(v) : Mirx2Item::Password(v);
      break;
    }
    case MSG_TAG_BLOB: {
      unsigned char* d = nullptr;
      uint32_t n = 0;
      st = MsgReadBlob(msg, &d, &n);
      *item = Mirx2Item::Blob(d == nullptr ? Mirx2Item::Text()
                                           : std::string(reinterpret_cast<char*>(d), n));
      FreeBlob(d, n, 1);
      break;
    }
    case MSG_TAG_PROTECTED_BLOB: {
      unsigned char* d = nullptr;
      size_t n = 0;
      st = MsgReadProtectedBlob(msg, &d, &n, nullptr);
      if (st == 0) *item = Mirx2Item::ProtectedBlob(std::string(reinterpret_cast<char*>(d), n));
      FreeBlob(d, n, 1);
      break;
    }
    case MSG_TAG_SET: {
      // Read as blobs, so that null and empty entries stay apart.
      MsgBlobEntry* set = nullptr;
      st = MsgReadBlobSet(msg, &set);
      if (st != 0) break;
      Mirx2Item v;
      v.kind = Mirx2Item::kStringSet;
      for (MsgBlobEntry* e = set; e->data != nullptr || e->length != 0; ++e) {
        if (e->data == nullptr) {
          v.entries.push_back(std::nullopt);
        } else {
          v.entries.push_back(std::string(reinterpret_cast<char*>(e->data), e->length));
        }
        free(e->data);
      }
      free(set);
      *item = v;
      break;
    }
    case MSG_TAG_KEY_VALUE_SET: {
      MsgKeyValue* set = nullptr;
      st = MsgReadKeyValueSet(msg, &set);
      if (st != 0) break;
      Mirx2Item v;
      v.kind = Mirx2Item::kKeyValueSet;
      for (MsgKeyValue* p = set; p->key != nullptr || p->value != nullptr; ++p) {
        v.entries.push_back(p->key ? Mirx2Item::Text(p->key) : std::nullopt);
        v.entries.push_back(p->value ? Mirx2Item::Text(p->value) : std::nullopt);
      }
      FreeMsgKeyValueSet(set, 1);
      *item = v;
      break;
    }
  }
  return st;
}

// The outcome of a failed exchange: "closed" when the peer is gone.
Mirx2Outcome FailedExchange(SessionClientData* s, MsgStatus st) {
  Mirx2Outcome out;
  out.status = st;
  if (st == SESS_TIMEOUT) {
    out.kind = Mirx2Outcome::kNoReply;
  } else if (st == SESS_CLOSED || (st == SESS_SOCKET_ERROR && SessionIsConnected(s) != 0)) {
    out.kind = Mirx2Outcome::kClosed;
  } else {
    out.kind = Mirx2Outcome::kFailed;
  }
  return out;
}

// Outcomes cross the pipe from AsUid's child as: u8 kind, i32 status, then
// (a reply) the message of the reply's type and items, framed as mirx frames it.
constexpr size_t kOutcomeHead = 5;

std::string EncodeOutcome(const Mirx2Outcome& o) {
  std::string out(kOutcomeHead, '\0');
  out[0] = static_cast<char>(o.kind);
  __builtin_memcpy(&out[1], &o.status, 4);
  if (o.kind != Mirx2Outcome::kReply) return out;
  Mirx2TypeTable table(nullptr, o.type);
  MsgStatus st = 0;
  MsgPtr msg(MsgNew(o.type, 0, table.get(), 0, &st));
  if (msg == nullptr || Mirx2WriteItems(msg.get(), o.items) != 0 || MsgComplete(msg.get()) != 0) {
    return std::string();
  }
  size_t n = 0;
  unsigned char* data = MsgGetData(msg.get(), &n, &st);
  return out + std::string(reinterpret_cast<char*>(data), n);
}

Mirx2Outcome DecodeOutcome(const std::string& in) {
  Mirx2Outcome o;
  if (in.size() < kOutcomeHead) return o;
  o.kind = static_cast<Mirx2Outcome::Kind>(in[0]);
  __builtin_memcpy(&o.status, &in[1], 4);
  if (o.kind != Mirx2Outcome::kReply) return o;
  MsgStatus st = 0;
  MsgPtr msg(MsgNewFromData(const_cast<char*>(in.data() + kOutcomeHead),
                            in.size() - kOutcomeHead, 1, nullptr, 0, &st));
  if (msg == nullptr || MsgReadMsgType(msg.get(), &o.type) != 0 ||
      Mirx2ReadItems(msg.get(), &o.items) != 0) {
    return Mirx2Outcome();
  }
  return o;
}

}  // namespace

Mirx2Item Mirx2Item::Bool(bool v) {
  Mirx2Item i;
  i.kind = kBool;
  i.number = v ? 1 : 0;
  return i;
}
Mirx2Item Mirx2Item::Int32(int32_t v) {
  Mirx2Item i;
  i.kind = kInt32;
  i.number = v;
  return i;
}
Mirx2Item Mirx2Item::UInt32(uint32_t v) {
  Mirx2Item i;
  i.kind = kUInt32;
  i.number = v;
  return i;
}
static Mirx2Item TextItem(Mirx2Item::Kind kind, Mirx2Item::Text v) {
  Mirx2Item i;
  i.kind = kind;
  i.text = std::move(v);
  return i;
}
Mirx2Item Mirx2Item::String(Text v) { return TextItem(kString, std::move(v)); }
Mirx2Item Mirx2Item::Password(Text v) { return TextItem(kPassword, std::move(v)); }
Mirx2Item Mirx2Item::Blob(Text v) { return TextItem(kBlob, std::move(v)); }
Mirx2Item Mirx2Item::ProtectedBlob(const std::string& v) { return TextItem(kProtectedBlob, v); }
Mirx2Item Mirx2Item::StringSet(const std::vector<Text>& v) {
  Mirx2Item i;
  i.kind = kStringSet;
  i.entries = v;
  return i;
}
Mirx2Item Mirx2Item::BlobSet(const std::vector<Text>& v) {
  Mirx2Item i;
  i.kind = kBlobSet;
  i.entries = v;
  return i;
}
Mirx2Item Mirx2Item::KeyValueSet(const std::vector<std::pair<Text, Text>>& v) {
  Mirx2Item i;
  i.kind = kKeyValueSet;
  for (const auto& p : v) {
    i.entries.push_back(p.first);
    i.entries.push_back(p.second);
  }
  return i;
}

uint8_t Mirx2Item::tag() const {
  static const uint8_t kTags[] = {MSG_TAG_BOOL,   MSG_TAG_INT32,          MSG_TAG_UINT32,
                                  MSG_TAG_STRING, MSG_TAG_PASSWORD,       MSG_TAG_BLOB,
                                  MSG_TAG_PROTECTED_BLOB, MSG_TAG_SET,    MSG_TAG_SET,
                                  MSG_TAG_KEY_VALUE_SET};
  return kTags[kind];
}

bool Mirx2Item::operator==(const Mirx2Item& o) const {
  return tag() == o.tag() && number == o.number && text == o.text && entries == o.entries;
}

namespace {
void PrintText(std::ostream& out, const Mirx2Item::Text& t) {
  if (t) {
    out << '"' << *t << '"';
  } else {
    out << "null";
  }
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const Mirx2Item& item) {
  static const char* const kNames[] = {"bool", "int32", "uint32", "string", "password",
                                       "blob", "protected blob", "string set", "blob set",
                                       "key/value set"};
  out << kNames[item.kind] << ' ';
  switch (item.kind) {
    case Mirx2Item::kBool:
    case Mirx2Item::kInt32:
    case Mirx2Item::kUInt32: out << item.number; break;
    case Mirx2Item::kString:
    case Mirx2Item::kPassword:
    case Mirx2Item::kBlob:
    case Mirx2Item::kProtectedBlob: PrintText(out, item.text); break;
    default:
      out << '{';
      for (size_t i = 0; i < item.entries.size(); ++i) {
        if (i > 0) out << ", ";
        PrintText(out, item.entries[i]);
      }
      out << '}';
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Mirx2Outcome& o) {
  static const char* const kNames[] = {"reply", "closed", "no reply", "failed"};
  out << kNames[o.kind];
  if (o.kind == Mirx2Outcome::kFailed) out << " (status " << o.status << ')';
  if (o.kind != Mirx2Outcome::kReply) return out;
  out << " of type " << o.type << ": [";
  for (size_t i = 0; i < o.items.size(); ++i) out << (i > 0 ? ", " : "") << o.items[i];
  return out << ']';
}

MsgStatus Mirx2WriteItems(MsgData* msg, const Mirx2Items& items) {
  for (const Mirx2Item& item : items) {
    MsgStatus st = WriteItem(msg, item);
    if (st != 0) return st;
  }
  return 0;
}

MsgStatus Mirx2ReadItems(MsgData* msg, Mirx2Items* items) {
  items->clear();
  for (;;) {
    int tag = MSG_TAG_END;
    MsgStatus st = MsgPeekData(msg, &tag);
    if (st != 0) return st;
    if (tag == MSG_TAG_END) return 0;
    Mirx2Item item;
    st = ReadItem(msg, tag, &item);
    if (st != 0) return st;
    items->push_back(item);
  }
}

Mirx2Connection::Mirx2Connection(const std::string& path, const Mirx2Options& options)
    : path_(path), options_(options) {}

Mirx2Connection::~Mirx2Connection() { close(); }

void Mirx2Connection::close() {
  SessionClientClose(session_);
  session_ = nullptr;
}

Mirx2Outcome Mirx2Connection::request(MsgType type, const Mirx2Items& items) {
  table_.reset(new Mirx2TypeTable(options_.table, type));
  const Mirx2TypeTable& table = *table_;
  Mirx2Outcome out;
  if (session_ == nullptr) {
    session_ = SessionConnectWithTimeout(path_.c_str(), table.get(), options_.timeout,
                                         options_.timeout, options_.version, options_.signing,
                                         &out.status);
    if (session_ == nullptr) return out;
  }
  session_->table = table.get();
  MsgPtr req(MsgNew(type, 0, table.get(), session_->headerSize, &out.status));
  if (req == nullptr) return out;
  out.status = Mirx2WriteItems(req.get(), items);
  if (out.status == 0) out.status = MsgComplete(req.get());
  if (out.status != 0) return out;
  MsgStatus st = 0;
  MsgPtr reply(SessionSendWithTimeout(session_, req.get(), options_.timeout, &st));
  if (reply == nullptr) {
    if (st == 0 && MsgTableGetDoAsync(table.get(), type)) {
      out.kind = Mirx2Outcome::kReply;  // one-way: sent, nothing to wait for
      return out;
    }
    out = FailedExchange(session_, st);
    if (out.kind != Mirx2Outcome::kNoReply) close();
    return out;
  }
  out.status = MsgReadMsgType(reply.get(), &out.type);
  if (out.status == 0) out.status = Mirx2ReadItems(reply.get(), &out.items);
  if (out.status == 0) out.kind = Mirx2Outcome::kReply;
  return out;
}

Mirx2Outcome Mirx2Request(const std::string& path, MsgType type, const Mirx2Items& items,
                          const Mirx2Options& options) {
  Mirx2Connection c(path, options);
  return c.request(type, items);
}

Mirx2Outcome AsUid(uid_t uid, gid_t gid, const std::function<Mirx2Outcome()>& client) {
  if (!SingleThreaded()) {
    ADD_FAILURE() << "AsUid forks its client from a process with threads";
    return Mirx2Outcome();
  }
  int fds[2];
  if (pipe(fds) != 0) return Mirx2Outcome();
  pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Mirx2Outcome();
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(1);
    }
    std::string bytes = EncodeOutcome(client());
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  ::close(fds[1]);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Mirx2Outcome();
  return DecodeOutcome(bytes);
}

}  // namespace harness
