#include "daemons/idlinkd/front/reply_msg.h"

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

// The session header's room in front of the body.
constexpr uint32_t kReplyReserve = kMsgMaxHeaderReserve;

const char kStringText[] = "Unable to write string to reply message";
const char kBeginSetText[] = "Unable to begin writing string set to the reply message";

void Check(MsgStatus status, const char* text) {
  if (status != MSG_SUCCESS) {
    throw BaseException(status, text, __FILE__, __LINE__, "BaseException");
  }
}

template <typename Strings>
void WriteStrings(MsgData* msg, const Strings& values) {
  Check(MsgWriteBeginStringSet(msg), kBeginSetText);
  for (const std::string& value : values) {
    Check(MsgWriteAppendStringToSet(msg, value.c_str()), kStringText);
  }
}

}  // namespace

ReplyMsg::ReplyMsg(MsgType type, const MsgDefinitionTable* table) : msg_(nullptr) {
  MsgStatus status = MSG_INVALID;
  msg_ = MsgNew(type, 1, table, kReplyReserve, &status);
  if (msg_ == nullptr) {
    Check(status != MSG_SUCCESS ? status : MSG_INVALID, "Unable to create reply message");
  }
}

ReplyMsg::~ReplyMsg() { MsgFree(msg_); }

void ReplyMsg::writeBool(bool value) {
  Check(MsgWriteBool(msg_, value ? 1 : 0), "Unable to write bool to reply message");
}

void ReplyMsg::writeInt32(int32_t value) {
  Check(MsgWriteInt32(msg_, value), "Unable to write int32 to reply message");
}

void ReplyMsg::writeUInt32(uint32_t value) {
  Check(MsgWriteUInt32(msg_, value), "Unable to write uint32 to reply message");
}

void ReplyMsg::writeString(const std::string& value) {
  Check(MsgWriteString(msg_, value.empty() ? nullptr : value.c_str()), kStringText);
}

void ReplyMsg::writeBlob(const void* data, uint32_t length) {
  Check(MsgWriteBlob(msg_, data, length), "Unable to write blob to reply message");
}

void ReplyMsg::writeStringSet(const std::list<std::string>& values) {
  WriteStrings(msg_, values);
}

void ReplyMsg::writeStringSet(const std::vector<std::string>& values) {
  WriteStrings(msg_, values);
}

void ReplyMsg::writeBlobSet(const std::list<std::string>& values) {
  Check(MsgWriteBeginStringSet(msg_), kBeginSetText);
  for (const std::string& value : values) {
    Check(MsgWriteAppendBlobToSet(msg_, value.data(), value.size()), kStringText);
  }
}

void ReplyMsg::writeKeyValuePairs(const std::list<std::pair<std::string, std::string>>& pairs) {
  Check(MsgWriteBeginKeyValueSet(msg_),
        "Unable to begin writing key-value set to the reply message");
  for (const auto& pair : pairs) {
    Check(MsgWriteAppendKeyValuePair(msg_, pair.first.c_str(), pair.second.c_str()),
          "Unable to write key-value to reply message");
  }
}

void ReplyMsg::complete() { Check(MsgComplete(msg_), "Unable to complete reply message"); }

void ReplyMsg::setSigChecks(int on) { MsgSetSigChecks(msg_, on & 1); }

}  // namespace torvic
