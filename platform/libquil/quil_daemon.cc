// The library's backend: the directory-client daemon's client-API requests
// over its current-protocol socket (protocol version 5), one connection per
// session, opened with a ping that tells the daemon the caller's version and
// the library's.
//
// The library announces version 2.0, so every reply but 915's carries the
// health block after its error bundle. A connection that fails is closed;
// the session's next request connects again, and the searches opened on the
// old connection answer QHN_IO (their handles mean nothing on the new one).
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "platform/libquil/quil_backend.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/sid.h"

namespace quil {

namespace {

constexpr int kLibMajor = 2;
constexpr int kLibMinor = 0;
constexpr int kConnectTimeout = 10;
constexpr int kTimeout = 60;
constexpr int kVersion = 5;
constexpr uint32_t kUnixOnly = 0x1;

// Callers' attribute names and the daemon's.
const struct {
  const char* caller;
  const char* daemon;
} kNames[] = {
    {"_dn", AD_DN},
    {"_SID", AD_OBJECT_SID},
    {"_GUID", AD_OBJECT_GUID},
    {"_objectCategory", AD_OBJECT_CLASS},
    {"_UnixName", TORVIC_UNIXNAME},
    {"_Uid", TORVIC_UID},
    {"_Gid", TORVIC_GID},
    {"_GECOS", TORVIC_GECOS},
    {"_HomeDirectory", TORVIC_HOMEDIR},
    {"_LoginShell", TORVIC_SHELL},
    {"vAZAccountName", AD_USERNAME},
};

std::string DaemonName(const std::string& caller) {
  for (const auto& n : kNames)
    if (strcasecmp(n.caller, caller.c_str()) == 0) return n.daemon;
  return caller;
}

// The daemon's category text of a caller's category; null for one it has
// no text for (passed on as it stands).
const char* DaemonCategory(const char* category) {
  if (category == nullptr || SameCategory(category, "Person")) return AD_USER_CATEGORY;
  if (SameCategory(category, "Group")) return AD_GROUP_CATEGORY;
  if (SameCategory(category, "Computer")) return AD_COMPUTER_CATEGORY;
  return nullptr;
}

// The caller's category of an object, by its classes.
std::string CategoryOf(const Object& o) {
  auto it = o.attributes.find(AD_OBJECT_CLASS);
  if (it == o.attributes.end()) return std::string();
  bool user = false, group = false;
  for (const std::string& c : it->second) {
    if (strcasecmp(c.c_str(), "computer") == 0) return "Computer";
    if (strcasecmp(c.c_str(), "user") == 0) user = true;
    if (strcasecmp(c.c_str(), "group") == 0) group = true;
  }
  return user ? "Person" : group ? "Group" : "";
}

// Adds the callers' names to an object as the daemon wrote it.
void AddCallerNames(Object& o) {
  for (const auto& n : kNames) {
    if (strcmp(n.caller, "_GUID") == 0) continue;  // the daemon writes "_GUID" itself
    auto it = o.attributes.find(n.daemon);
    if (it == o.attributes.end()) continue;
    std::vector<std::string> values = it->second;
    if (strcmp(n.caller, "_SID") == 0) {
      for (std::string& v : values) {
        try {
          v = torvic::SID(v).toMSString();
        } catch (const std::exception&) {
          v.clear();
        }
      }
    } else if (strcmp(n.caller, "_objectCategory") == 0) {
      values = {CategoryOf(o)};
    }
    o.attributes[n.caller] = values;
  }
  o.category = CategoryOf(o);
  const std::string* name = o.first(AD_USERNAME);
  if (name != nullptr) o.name = *name;
}

// A complete reply, freed with the object.
class Reply {
 public:
  Reply() = default;
  ~Reply() { MsgFree(msg_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  void reset(MsgData* msg) {
    MsgFree(msg_);
    msg_ = msg;
  }
  MsgData* get() const { return msg_; }

  bool readInt(int32_t& v) { return MsgReadInt32(msg_, &v) == 0; }
  bool readUInt(uint32_t& v) { return MsgReadUInt32(msg_, &v) == 0; }
  bool readBool(bool& v) {
    int b = 0;
    if (MsgReadBool(msg_, &b) != 0) return false;
    v = b != 0;
    return true;
  }
  // An object as the daemon writes it.
  bool readObject(Object& out) {
    int32_t count = 0;
    if (!readInt(count) || count < 0) return false;
    for (int32_t i = 0; i < count; ++i) {
      char* name = nullptr;
      int32_t values = 0;
      MsgBlobEntry* set = nullptr;
      if (MsgReadString(msg_, &name) != 0) return false;
      std::string attr = name != nullptr ? name : "";
      FreeString(name, 0);
      if (!readInt(values) || MsgReadBlobSet(msg_, &set) != 0) return false;
      std::vector<std::string>& list = out.attributes[attr];
      // Ended by {0, null}; a null entry is {0xFFFFFFFF, null}.
      for (MsgBlobEntry* e = set; e != nullptr && (e->length != 0 || e->data != nullptr); ++e) {
        if (e->data == nullptr) {
          list.emplace_back();
          continue;
        }
        list.emplace_back(reinterpret_cast<const char*>(e->data), e->length);
        free(e->data);
      }
      free(set);
    }
    AddCallerNames(out);
    return true;
  }

 private:
  MsgData* msg_ = nullptr;
};

// Fields of a request, written in order.
typedef std::function<MsgStatus(MsgData*)> Fields;

MsgStatus WriteStrings(MsgData* msg, const std::vector<std::string>& values) {
  MsgStatus st = MsgWriteBeginStringSet(msg);
  for (size_t i = 0; st == 0 && i < values.size(); ++i)
    st = MsgWriteAppendStringToSet(msg, values[i].c_str());
  return st;
}

// Whether an account name is a distinguished name ("CN=...,DC=...").
bool IsDn(const std::string& name) {
  size_t eq = name.find('=');
  return eq != std::string::npos && eq > 0 && name.find(',') != std::string::npos;
}

// One connection to the daemon, shared by a session and its open searches.
class Connection {
 public:
  ~Connection() { close(); }

  int open(int appMajor, int appMinor) {
    std::lock_guard<std::mutex> g(mutex_);
    appMajor_ = appMajor;
    appMinor_ = appMinor;
    return connectLocked();
  }

  // Sends a request and reads its bundle and health block into `reply`;
  // returns the bundle's result code, or QHN_IO when the daemon cannot be
  // reached or answers out of form. With `on` (a generation), only on that
  // connection: a search's handle means nothing on a newer one.
  int call(MsgType type, const Fields& fields, Reply& reply, long on = -1) {
    std::lock_guard<std::mutex> g(mutex_);
    if (on >= 0 && (session_ == nullptr || on != generation_)) return QHN_IO;
    return callLocked(type, fields, reply);
  }
  // The number of the current connection (counts connects).
  long generation() {
    std::lock_guard<std::mutex> g(mutex_);
    return generation_;
  }

 private:
  int connectLocked() {
    MsgStatus st = 0;
    session_ = SessionConnectWithTimeout(torvic::CURRENT_SOCKET_PATH, GetMsgTable(),
                                         kConnectTimeout, kTimeout, kVersion, MIRX2_SIGN_ALLOWED,
                                         &st);
    if (session_ == nullptr) return QHN_IO;
    ++generation_;
    Reply reply;
    int rc = exchange(917, [this](MsgData* m) {
      MsgStatus s = MsgWriteInt32(m, appMajor_);
      if (s == 0) s = MsgWriteInt32(m, appMinor_);
      if (s == 0) s = MsgWriteInt32(m, kLibMajor);
      if (s == 0) s = MsgWriteInt32(m, kLibMinor);
      return s;
    }, reply);
    if (rc != QHN_OK) close();
    return rc;
  }

  int callLocked(MsgType type, const Fields& fields, Reply& reply) {
    if (session_ == nullptr) {
      int rc = connectLocked();
      if (rc != QHN_OK) return rc;
    }
    return exchange(type, fields, reply);
  }

  int exchange(MsgType type, const Fields& fields, Reply& reply) {
    MsgStatus st = 0;
    MsgData* request = MsgNew(type, 1, GetMsgTable(), session_->headerSize, &st);
    if (request == nullptr) return QHN_NOMEM;
    st = fields ? fields(request) : 0;
    if (st == 0) st = MsgComplete(request);
    MsgData* answer = st == 0 ? SessionSendWithTimeout(session_, request, kTimeout, &st) : nullptr;
    MsgFree(request);
    reply.reset(answer);
    int32_t code = 0, system = 0, error = 0, health[3];
    if (answer == nullptr || !reply.readInt(code) || !reply.readInt(system) ||
        !reply.readInt(error) || !reply.readInt(health[0]) || !reply.readInt(health[1]) ||
        !reply.readInt(health[2])) {
      close();
      return QHN_IO;
    }
    return code;
  }

  void close() {
    SessionClientClose(session_);
    session_ = nullptr;
  }

  std::mutex mutex_;
  SessionClientData* session_ = nullptr;
  long generation_ = 0;
  int appMajor_ = 0;
  int appMinor_ = 0;
};

// A paged search of the daemon; closed there when it goes.
class DaemonSearch : public Search {
 public:
  DaemonSearch(std::shared_ptr<Connection> c, int32_t handle, unsigned long count, bool unixOnly)
      : conn_(std::move(c)),
        generation_(conn_->generation()),
        handle_(handle),
        count_(count),
        unixOnly_(unixOnly) {}
  ~DaemonSearch() override {
    Reply reply;
    conn_->call(914, [this](MsgData* m) { return MsgWriteInt32(m, handle_); }, reply,
                generation_);
  }
  unsigned long count() const override { return count_; }
  int next(Object& out) override {
    Reply reply;
    int rc = conn_->call(910, [this](MsgData* m) {
      MsgStatus st = MsgWriteInt32(m, handle_);
      return st == 0 ? MsgWriteUInt32(m, unixOnly_ ? kUnixOnly : 0) : st;
    }, reply, generation_);
    if (rc != QHN_OK) return rc;
    uint32_t count = 0;
    bool last = false;
    if (!reply.readUInt(count) || !reply.readBool(last) || !reply.readObject(out)) return QHN_IO;
    return QHN_OK;
  }

 private:
  std::shared_ptr<Connection> conn_;
  long generation_;  // of the connection the search was opened on
  int32_t handle_;
  unsigned long count_;
  bool unixOnly_;
};

class DaemonBackend : public Backend {
 public:
  int open(int appMajor, int appMinor) override { return conn_->open(appMajor, appMinor); }

  int lookupByName(const char* category, const std::string& name, Object& out) override {
    const char* cat = DaemonCategory(category);
    std::string text = cat != nullptr ? cat : category;
    return object(901, [&](MsgData* m) {
      MsgStatus st = MsgWriteString(m, text.c_str());
      if (st == 0) st = MsgWriteString(m, name.c_str());
      return st == 0 ? MsgWriteUInt32(m, options()) : st;
    }, out);
  }

  int lookupByUnixId(int kind, int id, Object& out) override {
    return object(900, [&](MsgData* m) {
      MsgStatus st = MsgWriteInt32(m, kind == 2 ? 2 : 1);
      if (st == 0) st = MsgWriteInt32(m, id);
      return st == 0 ? MsgWriteUInt32(m, options()) : st;
    }, out);
  }

  int lookupBySid(const std::string& sid, Object& out) override {
    return object(903, [&](MsgData* m) {
      MsgStatus st = MsgWriteString(m, sid.c_str());
      return st == 0 ? MsgWriteUInt32(m, options()) : st;
    }, out);
  }

  // A DN names one object in the whole forest, and the daemon answers for
  // its joined domain ("") on the connection it keeps, but binds afresh for
  // every request naming a domain: such a fetch asks the joined domain
  // first and the named one only when that fails.
  int fetch(const std::string& domain, const std::string& dn,
            const std::vector<std::string>& attributes, Object& out) override {
    std::vector<std::string> names = DaemonNames(attributes);
    auto ask = [&](const std::string& where, Object& o) {
      return object(908, [&](MsgData* m) {
        MsgStatus st = MsgWriteString(m, where.c_str());
        if (st == 0) st = MsgWriteString(m, dn.c_str());
        if (st == 0) st = WriteStrings(m, names);
        return st == 0 ? MsgWriteUInt32(m, options()) : st;
      }, o);
    };
    if (!domain.empty() && domain != "$") {
      Object joined;
      if (ask("", joined) == QHN_OK) {
        out = std::move(joined);
        return QHN_OK;
      }
    }
    return ask(domain, out);
  }

  int searchOpen(const SearchRequest& r, std::unique_ptr<Search>& out) override {
    std::vector<std::string> names = DaemonNames(r.attributes);
    Reply reply;
    int rc = conn_->call(909, [&](MsgData* m) {
      MsgStatus st = MsgWriteString(m, r.target.c_str());
      if (st == 0) st = MsgWriteString(m, r.filter.c_str());
      if (st == 0) st = MsgWriteString(m, r.base.c_str());
      if (st == 0) st = WriteStrings(m, names);
      if (st == 0) st = MsgWriteInt32(m, r.scope);
      if (st == 0) st = MsgWriteUInt32(m, static_cast<uint32_t>(r.maxCount));
      if (st == 0) st = MsgWriteUInt32(m, static_cast<uint32_t>(r.pageSize));
      return st == 0 ? MsgWriteUInt32(m, 0) : st;
    }, reply);
    if (rc != QHN_OK) return rc;
    uint32_t count = 0;
    bool last = false;
    int32_t handle = -1;
    if (!reply.readUInt(count) || !reply.readBool(last) || !reply.readInt(handle)) return QHN_IO;
    out.reset(new DaemonSearch(conn_, handle, count, unixOnly_));
    return QHN_OK;
  }

  int validateUserGroup(const std::string& user, const std::vector<std::string>& groups) override {
    if (IsDn(user)) return dnInGroups(user, groups);
    Reply reply;
    return conn_->call(916, [&](MsgData* m) {
      MsgStatus st = MsgWriteString(m, user.c_str());
      if (st == 0) st = WriteStrings(m, groups);
      return st == 0 ? MsgWriteInt32(m, 0) : st;
    }, reply);
  }

  int domainRids(std::vector<std::pair<std::string, std::string>>& out) override {
    Reply reply;
    int rc = conn_->call(921, [](MsgData*) { return MsgStatus(0); }, reply);
    if (rc != QHN_OK) return rc;
    MsgKeyValue* set = nullptr;
    if (MsgReadKeyValueSet(reply.get(), &set) != 0) return QHN_IO;
    out.clear();
    for (MsgKeyValue* p = set; p != nullptr && (p->key != nullptr || p->value != nullptr); ++p)
      out.emplace_back(p->key != nullptr ? p->key : "", p->value != nullptr ? p->value : "");
    FreeMsgKeyValueSet(set, 0);
    return QHN_OK;
  }

  int auditLevel(const std::string& user, int& level) override {
    Reply reply;
    int rc = conn_->call(927, [&](MsgData* m) { return MsgWriteString(m, user.c_str()); }, reply);
    if (rc != QHN_OK) return rc;
    int32_t l = 0;
    if (!reply.readInt(l)) return QHN_IO;
    level = l;
    return QHN_OK;
  }

 private:
  uint32_t options() const { return unixOnly_ ? kUnixOnly : 0; }

  static std::vector<std::string> DaemonNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names) out.push_back(DaemonName(n));
    return out;
  }

  // The daemon's membership check knows users by name only; an account
  // given by its DN (a collector's computer) is a member when one of the
  // groups it belongs to, directly or through others, has one of the
  // canonical names. Each group is read once, at most kMaxGroups of them.
  int dnInGroups(const std::string& dn, const std::vector<std::string>& wanted) {
    static const size_t kMaxGroups = 256;
    std::vector<std::string> queue{dn}, seen{dn};
    for (size_t next = 0; next < queue.size() && next < kMaxGroups; ++next) {
      Object o;
      int rc = fetch(DomainOfDn(queue[next]), queue[next], {"canonicalName", "memberOf"}, o);
      if (rc == QHN_NOT_FOUND && next > 0) continue;
      if (rc != QHN_OK) return rc;
      const std::string* canonical = o.first("canonicalName");
      for (const std::string& w : wanted)
        if (next > 0 && canonical != nullptr && strcasecmp(canonical->c_str(), w.c_str()) == 0)
          return QHN_OK;
      auto member = o.attributes.find("memberOf");
      if (member == o.attributes.end()) continue;
      for (const std::string& g : member->second) {
        bool known = false;
        for (const std::string& s : seen) known = known || strcasecmp(s.c_str(), g.c_str()) == 0;
        if (known) continue;
        seen.push_back(g);
        queue.push_back(g);
      }
    }
    return torvic::qhn::QHN_NOT_MEMBER;
  }

  // A request answered by the bundle and, on success, an object.
  int object(MsgType type, const Fields& fields, Object& out) {
    Reply reply;
    int rc = conn_->call(type, fields, reply);
    if (rc != QHN_OK) return rc;
    return reply.readObject(out) ? QHN_OK : QHN_IO;
  }

  std::shared_ptr<Connection> conn_ = std::make_shared<Connection>();
};

}  // namespace

std::unique_ptr<Backend> MakeBackend() { return std::unique_ptr<Backend>(new DaemonBackend); }

}  // namespace quil
