// Typed requests and replies of the audit daemon's socket.
//
// A Mirx2Msg owns one message of the local RPC library and frees it with
// itself. Reads and writes take one item each, in order; every failure of the
// library becomes an exception:
//   status 203 (no item left)   zolt::EndOfFileException, code 0
//   any other status            zolt::SystemException (code per operation)
// The texts name a "request message" for reads and a "reply message" for
// writes, whichever side uses them. Values the library hands out are copied
// and released at once (a protected text is wiped first).
#ifndef OSTREL_RAVLO_MIRX2_MSG_H
#define OSTREL_RAVLO_MIRX2_MSG_H

#include <stdint.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "mirx/msg.h"
#include "mirx/msg_table.h"

namespace zolt {
class Shredder;
}

class Mirx2Msg {
 public:
  Mirx2Msg() = default;
  ~Mirx2Msg();
  Mirx2Msg(const Mirx2Msg&) = delete;
  Mirx2Msg& operator=(const Mirx2Msg&) = delete;

  // Closes an open set and appends the end marker; throws
  // zolt::SystemException(status, "Unable to complete reply message").
  void complete();
  MsgData* getMsgHandle() const { return msg; }
  // Takes ownership; REQUIRES: the object holds no message.
  void setHandle(MsgData* m) { msg = m; }

  bool readBool();
  int32_t readInt32();
  uint32_t readUInt32();
  // A null string reads as "".
  std::string readString();
  // The decrypted text without its final zero byte.
  void readProtectedString(zolt::Shredder& out);
  // The blob's bytes; "" for a null blob.
  std::string readBlob();
  std::vector<std::string> readStringSet();
  std::list<std::pair<std::string, std::string>> readKeyValuePairs();

  void writeBool(bool value);
  void writeInt32(int32_t value);
  void writeUInt32(uint32_t value);
  void writeString(const char* value);
  // "" is written as a null string item.
  void writeString(const std::string& value);
  void writeBlob(const void* data, uint32_t length);
  // The set stays open until the next item or complete().
  void writeStringSet(const std::vector<std::string>& values);
  void writeKeyValuePairs(const std::list<std::pair<std::string, std::string>>& pairs);

 protected:
  MsgData* msg = nullptr;
};

class RequestMsg : public Mirx2Msg {
 public:
  // A new request for writing, with the 48-byte session-header reserve;
  // throws zolt::SystemException(status, "Unable to create request message").
  RequestMsg(MsgType type, const MsgDefinitionTable* table);
  // Wraps (and owns) a received request.
  explicit RequestMsg(MsgData* received);
};

class ReplyMsg : public Mirx2Msg {
 public:
  // As the request constructor; "Unable to create reply message".
  ReplyMsg(MsgType type, const MsgDefinitionTable* table);
  // Empty: the client session puts the received reply in with setHandle.
  ReplyMsg() = default;
};

// Size of the session header reserved in front of every message built here.
constexpr uint32_t kMirx2SessionReserve = 48;

#endif
