// The writes are TypedMsg's (mirx/typed_msg.h), with the daemon's exceptions
// (MsgErrors of request_msg.h) and each writer's texts.
#include "daemons/idlinkd/front/reply_msg.h"

#include "daemons/idlinkd/front/request_msg.h"
#include "mirx/typed_msg.h"

namespace torvic {

namespace {

using Typed = TypedMsg<MsgErrors>;

const char kWriteString[] = "Unable to write string to reply message";
const MsgSetTexts kWriteStringSet = {"Unable to begin writing string set to the reply message",
                                     kWriteString};

}  // namespace

ReplyMsg::ReplyMsg(MsgType type, const MsgDefinitionTable* table)
    : msg_(Typed::create(type, 1, table, "Unable to create reply message")) {}

ReplyMsg::~ReplyMsg() { MsgFree(msg_); }

void ReplyMsg::writeBool(bool value) {
  Typed(msg_).writeBool(value, "Unable to write bool to reply message");
}

void ReplyMsg::writeInt32(int32_t value) {
  Typed(msg_).writeInt32(value, "Unable to write int32 to reply message");
}

void ReplyMsg::writeUInt32(uint32_t value) {
  Typed(msg_).writeUInt32(value, "Unable to write uint32 to reply message");
}

void ReplyMsg::writeString(const std::string& value) {
  Typed(msg_).writeString(value, kWriteString);
}

void ReplyMsg::writeBlob(const void* data, uint32_t length) {
  Typed(msg_).writeBlob(data, length, "Unable to write blob to reply message");
}

void ReplyMsg::writeStringSet(const std::list<std::string>& values) {
  Typed(msg_).writeStringSet(values, kWriteStringSet);
}

void ReplyMsg::writeStringSet(const std::vector<std::string>& values) {
  Typed(msg_).writeStringSet(values, kWriteStringSet);
}

void ReplyMsg::writeBlobSet(const std::list<std::string>& values) {
  Typed(msg_).writeBlobSet(values, kWriteStringSet);
}

void ReplyMsg::writeKeyValuePairs(const std::list<std::pair<std::string, std::string>>& pairs) {
  Typed(msg_).writeKeyValuePairs(
      pairs, {"Unable to begin writing key-value set to the reply message",
              "Unable to write key-value to reply message"});
}

void ReplyMsg::complete() { Typed(msg_).complete("Unable to complete reply message"); }

void ReplyMsg::setSigChecks(int on) { MsgSetSigChecks(msg_, on & 1); }

}  // namespace torvic
