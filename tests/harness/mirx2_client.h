// A test client of the current local RPC protocol, built on the mirx session
// client: it sends one typed message to a daemon's socket and returns the
// reply's typed items in order, or what became of the request instead:
//   closed    the peer closed the connection without a reply
//   no reply  nothing came within the caller's time-out
//   failed    anything else (connect or handshake refused, a bad reply,
//             a request the client itself refuses); `status` says which
// A Mirx2Connection keeps its connection for further requests; AsUid runs a
// client in a child process with another uid (the daemon's peer checks read
// the uid from the socket) and hands its outcome back.
//
// A type the message table does not list is sent with flags 0 (two-way,
// not sensitive), so unlisted types can be probed.
#ifndef OSTREL_TESTS_HARNESS_MIRX2_CLIENT_H
#define OSTREL_TESTS_HARNESS_MIRX2_CLIENT_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mirx/msg.h"
#include "mirx/msg_table.h"
#include "mirx/session/session_client.h"

namespace harness {

// One typed item. Strings, passwords, blobs and set entries may be null
// (std::nullopt), which is distinct from empty. String sets and blob sets
// share one tag on the wire: a reply's set is read back as a string set.
struct Mirx2Item {
  enum Kind {
    kBool,
    kInt32,
    kUInt32,
    kString,
    kPassword,
    kBlob,
    kProtectedBlob,
    kStringSet,
    kBlobSet,
    kKeyValueSet,
  };
  typedef std::optional<std::string> Text;

  Kind kind = kBool;
  int64_t number = 0;            // bool (0, 1), int32, uint32
  Text text;                     // string, password, blob, protected blob
  std::vector<Text> entries;     // sets; key/value sets: key, value, key, ...

  static Mirx2Item Bool(bool v);
  static Mirx2Item Int32(int32_t v);
  static Mirx2Item UInt32(uint32_t v);
  static Mirx2Item String(Text v);
  static Mirx2Item Password(Text v);
  static Mirx2Item Blob(Text v);
  static Mirx2Item ProtectedBlob(const std::string& v);
  // A string set is written entry by entry as it stands (null, empty and
  // every byte kept), so a set read back can be sent again unchanged; a blob
  // set as mirx's blob appends write it (an empty entry travels as null).
  static Mirx2Item StringSet(const std::vector<Text>& v);
  static Mirx2Item BlobSet(const std::vector<Text>& v);
  static Mirx2Item KeyValueSet(const std::vector<std::pair<Text, Text>>& v);

  // The item's tag on the wire (string and blob sets share one).
  uint8_t tag() const;
  bool operator==(const Mirx2Item& o) const;
  bool operator!=(const Mirx2Item& o) const { return !(*this == o); }
};
typedef std::vector<Mirx2Item> Mirx2Items;

std::ostream& operator<<(std::ostream& out, const Mirx2Item& item);

struct Mirx2Outcome {
  enum Kind { kReply, kClosed, kNoReply, kFailed };
  Kind kind = kFailed;
  MsgStatus status = 0;  // the session or message status when failed
  MsgType type = 0;      // of the reply
  Mirx2Items items;      // of the reply, in order
};

std::ostream& operator<<(std::ostream& out, const Mirx2Outcome& outcome);

struct Mirx2Options {
  int timeout = 10;          // seconds for connecting and for each reply
  int version = 5;           // offered protocol version (2, 3, 4 or 5)
  int signing = MIRX2_SIGN_ALLOWED;
  const MsgDefinitionTable* table = nullptr;  // null: the daemon's table
};

// The given table (null: the daemon's) when it lists `type`; else a copy of
// it that also lists `type`, with flags 0.
class Mirx2TypeTable {
 public:
  Mirx2TypeTable(const MsgDefinitionTable* table, MsgType type);
  Mirx2TypeTable(const Mirx2TypeTable&) = delete;
  Mirx2TypeTable& operator=(const Mirx2TypeTable&) = delete;
  const MsgDefinitionTable* get() const { return &table_; }

 private:
  std::vector<MsgDefinitionEntry> entries_;
  MsgDefinitionTable table_;
};

// A kept connection: connects on the first request, and again after the
// peer closed it.
class Mirx2Connection {
 public:
  Mirx2Connection(const std::string& path, const Mirx2Options& options = Mirx2Options());
  ~Mirx2Connection();
  Mirx2Connection(const Mirx2Connection&) = delete;
  Mirx2Connection& operator=(const Mirx2Connection&) = delete;

  // Sends one request of `type` with `items` and waits for its reply.
  Mirx2Outcome request(MsgType type, const Mirx2Items& items = Mirx2Items());
  // Whether a connection is open now.
  bool connected() const { return session_ != nullptr; }

 private:
  void close();

  std::string path_;
  Mirx2Options options_;
  // The table of the current request's type, which the session borrows.
  std::unique_ptr<Mirx2TypeTable> table_;
  SessionClientData* session_ = nullptr;
};

// One request on a new connection, closed afterwards.
Mirx2Outcome Mirx2Request(const std::string& path, MsgType type,
                          const Mirx2Items& items = Mirx2Items(),
                          const Mirx2Options& options = Mirx2Options());

// Runs `client` in a forked child whose real, effective and saved ids are
// `uid` and `gid` (supplementary groups dropped) and returns its outcome; a
// child that cannot change ids or dies gives kFailed. REQUIRES: root.
Mirx2Outcome AsUid(uid_t uid, gid_t gid, const std::function<Mirx2Outcome()>& client);

// The items written into a building message and read back from a complete
// one (the cursor after the type); the status of the first failing call.
MsgStatus Mirx2WriteItems(MsgData* msg, const Mirx2Items& items);
MsgStatus Mirx2ReadItems(MsgData* msg, Mirx2Items* items);

}  // namespace harness

#endif
