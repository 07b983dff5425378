// The reads and writes are TypedMsg's (mirx/typed_msg.h); this file gives
// them the framework's exceptions and each operation's texts.
#include "ravlo/mirx2_msg.h"

#include "mirx/typed_msg.h"
#include "zolt/error_util.h"
#include "zolt/shredder.h"

namespace {

// The framework's exceptions for the message library's failures.
struct Mirx2Errors {
  [[noreturn]] static void endOfMessage(const char* text) {
    ZOLT_THROW(EndOfFileException, 0, "%s", text);
  }
  [[noreturn]] static void fault(MsgStatus code, const char* text) {
    ZOLT_THROW(SystemException, code, "%s", text);
  }
};

using Typed = TypedMsg<Mirx2Errors>;

static_assert(kMirx2SessionReserve == kMsgMaxHeaderReserve, "the reserve TypedMsg creates");

// Most readers report code 0 for a fault; the protected-string and
// string-set readers report the status.
constexpr MsgFaultCode kZero = MsgFaultCode::ZERO;
constexpr MsgFaultCode kStatus = MsgFaultCode::STATUS;

const char kWriteString[] = "Unable to write string to reply message";

}  // namespace

Mirx2Msg::~Mirx2Msg() {
  if (msg != nullptr) MsgFree(msg);
}

void Mirx2Msg::complete() { Typed(msg).complete("Unable to complete reply message"); }

bool Mirx2Msg::readBool() {
  return Typed(msg).readBool(
      {"No more data while reading bool", "Error reading bool from request message", kZero});
}

int32_t Mirx2Msg::readInt32() {
  return Typed(msg).readInt32(
      {"No more data while reading Int32", "Error reading Int32 from request message", kZero});
}

uint32_t Mirx2Msg::readUInt32() {
  return Typed(msg).readUInt32(
      {"No more data while reading UInt32", "Error reading UInt32 from request message", kZero});
}

std::string Mirx2Msg::readString() {
  return Typed(msg).readString(
      {"No more data while reading string", "Error reading string from request message", kZero});
}

void Mirx2Msg::readProtectedString(zolt::Shredder& out) {
  Typed(msg).readProtectedString(
      {"No more data while reading Password", "Error reading string from request message",
       kStatus},
      out);
}

std::string Mirx2Msg::readBlob() {
  return Typed(msg).readBlobBytes(
      {"No more data while reading blob", "Error reading blob from request message", kZero});
}

std::vector<std::string> Mirx2Msg::readStringSet() {
  std::vector<std::string> out;
  Typed(msg).readStringSet({"No more data while reading string-set",
                            "Error reading string-set from request message", kStatus},
                           out);
  return out;
}

std::list<std::pair<std::string, std::string>> Mirx2Msg::readKeyValuePairs() {
  // A null value reads as ""; the copies are released as they are.
  std::list<std::pair<std::string, std::string>> out;
  Typed(msg).readKeyValuePairs({"No more data while reading key value pairs",
                                "Error reading key value pairs from request message", kZero},
                               MsgNullValue::READS_EMPTY, false, out);
  return out;
}

void Mirx2Msg::writeBool(bool value) {
  Typed(msg).writeBool(value, "Unable to write bool to reply message");
}

void Mirx2Msg::writeInt32(int32_t value) {
  Typed(msg).writeInt32(value, "Unable to write Int32 to reply message");
}

void Mirx2Msg::writeUInt32(uint32_t value) {
  Typed(msg).writeUInt32(value, "Unable to write UInt32 to reply message");
}

void Mirx2Msg::writeString(const char* value) { Typed(msg).writeString(value, kWriteString); }

void Mirx2Msg::writeString(const std::string& value) {
  Typed(msg).writeString(value, kWriteString);
}

void Mirx2Msg::writeBlob(const void* data, uint32_t length) {
  Typed(msg).writeBlob(data, length, "Unable to write blob to reply message");
}

void Mirx2Msg::writeStringSet(const std::vector<std::string>& values) {
  Typed(msg).writeStringSet(
      values, {"Unable to begin writing string set to the reply message", kWriteString});
}

void Mirx2Msg::writeKeyValuePairs(const std::list<std::pair<std::string, std::string>>& pairs) {
  Typed(msg).writeKeyValuePairs(pairs,
                                {"Unable to begin writing key-value set to the reply message",
                                 "Unable to write key-value set to reply message"});
}

RequestMsg::RequestMsg(MsgType type, const MsgDefinitionTable* table) {
  msg = Typed::create(type, 0, table, "Unable to create request message");
}

RequestMsg::RequestMsg(MsgData* received) { msg = received; }

ReplyMsg::ReplyMsg(MsgType type, const MsgDefinitionTable* table) {
  msg = Typed::create(type, 0, table, "Unable to create reply message");
}
