// The typed writer of one current-protocol reply.
//
// Fields are appended in call order. Every failure of the message library
// throws BaseException with the library's status as its code and the
// writer's own text ("Unable to write int32 to reply message", ...). After a
// failed write the message is in its error state: later writes and
// complete() throw too.
#ifndef OSTREL_IDLINKD_REPLY_MSG_H
#define OSTREL_IDLINKD_REPLY_MSG_H

#include <stdint.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "mirx/msg.h"
#include "mirx/msg_table.h"

namespace torvic {

class ReplyMsg {
 public:
  // A new reply of `type` with 48 zero bytes reserved in front for the
  // session header. Throws "Unable to create reply message" (207 for a type
  // the table does not list, 200 when memory runs out).
  ReplyMsg(MsgType type, const MsgDefinitionTable* table);
  // Releases the message with MsgFree.
  ~ReplyMsg();
  ReplyMsg(const ReplyMsg&) = delete;
  ReplyMsg& operator=(const ReplyMsg&) = delete;

  void writeBool(bool value);
  void writeInt32(int32_t value);
  void writeUInt32(uint32_t value);
  // An empty string goes on the wire as the null string.
  void writeString(const std::string& value);
  // Null data goes on the wire as the null blob.
  void writeBlob(const void* data, uint32_t length);
  // An incremental set of the members in order; inside a set an empty member
  // is a zero-length string, not null. The library writes the member count
  // when the set is finished (at the next write or at completion).
  void writeStringSet(const std::list<std::string>& values);
  void writeStringSet(const std::vector<std::string>& values);
  // An incremental set of blobs, one per string (its bytes); an empty string
  // becomes the null blob.
  void writeBlobSet(const std::list<std::string>& values);
  // An incremental key/value set of the pairs in order.
  void writeKeyValuePairs(const std::list<std::pair<std::string, std::string>>& pairs);

  // Closes an open set, appends the end marker and makes the message ready
  // for the session layer to send.
  void complete();
  // Sets (low bit 1) or clears (low bit 0) the signature-check flag.
  void setSigChecks(int on);
  // The reply's handle for sending; the ReplyMsg keeps ownership.
  MsgData* getMsgHandle() const { return msg_; }

 private:
  MsgData* msg_;
};

}  // namespace torvic

#endif
