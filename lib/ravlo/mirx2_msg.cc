#include "ravlo/mirx2_msg.h"

#include <stdlib.h>

#include "mirx/protected_blob.h"
#include "zolt/error_util.h"
#include "zolt/shredder.h"

namespace {

constexpr MsgStatus kAtEnd = 203;

// The family's answer to a failed read: end of message, or another fault
// with `rc` (0, or the status where the row says so).
[[noreturn]] void readFailed(MsgStatus status, const char* atEnd, const char* other, int rc) {
  if (status == kAtEnd) ZOLT_THROW(EndOfFileException, 0, "%s", atEnd);
  ZOLT_THROW(SystemException, rc, "%s", other);
}

void writeCheck(MsgStatus status, const char* text) {
  if (status != 0) ZOLT_THROW(SystemException, status, "%s", text);
}

MsgData* create(MsgType type, const MsgDefinitionTable* table, const char* text) {
  MsgStatus status = 0;
  MsgData* m = MsgNew(type, 0, table, kMirx2SessionReserve, &status);
  if (status != 0 || m == nullptr) {
    MsgFree(m);
    ZOLT_THROW(SystemException, status, "%s", text);
  }
  return m;
}

}  // namespace

Mirx2Msg::~Mirx2Msg() {
  if (msg != nullptr) MsgFree(msg);
}

void Mirx2Msg::complete() { writeCheck(MsgComplete(msg), "Unable to complete reply message"); }

bool Mirx2Msg::readBool() {
  int v = 0;
  MsgStatus s = MsgReadBool(msg, &v);
  if (s != 0) readFailed(s, "No more data while reading bool", "Error reading bool from request message", 0);
  return v != 0;
}

int32_t Mirx2Msg::readInt32() {
  int32_t v = 0;
  MsgStatus s = MsgReadInt32(msg, &v);
  if (s != 0) readFailed(s, "No more data while reading Int32", "Error reading Int32 from request message", 0);
  return v;
}

uint32_t Mirx2Msg::readUInt32() {
  uint32_t v = 0;
  MsgStatus s = MsgReadUInt32(msg, &v);
  if (s != 0) {
    readFailed(s, "No more data while reading UInt32", "Error reading UInt32 from request message", 0);
  }
  return v;
}

std::string Mirx2Msg::readString() {
  char* str = nullptr;
  MsgStatus s = MsgReadString(msg, &str);
  if (s != 0) {
    readFailed(s, "No more data while reading string", "Error reading string from request message", 0);
  }
  std::string out = str != nullptr ? str : "";
  FreeString(str, 0);
  return out;
}

void Mirx2Msg::readProtectedString(zolt::Shredder& out) {
  unsigned char* data = nullptr;
  size_t length = 0;
  MsgStatus s = MsgReadProtectedBlob(msg, &data, &length, nullptr);
  if (s != 0) {
    readFailed(s, "No more data while reading Password", "Error reading string from request message", s);
  }
  // The text and its zero byte; an empty item gives an empty text.
  size_t n = length > 0 ? length - 1 : 0;
  out.assign(reinterpret_cast<const char*>(data), n);
  FreeBlob(data, length, 1);
}

std::string Mirx2Msg::readBlob() {
  unsigned char* data = nullptr;
  uint32_t length = 0;
  MsgStatus s = MsgReadBlob(msg, &data, &length);
  if (s != 0) readFailed(s, "No more data while reading blob", "Error reading blob from request message", 0);
  std::string out;
  if (data != nullptr) out.assign(reinterpret_cast<const char*>(data), length);
  free(data);
  return out;
}

std::vector<std::string> Mirx2Msg::readStringSet() {
  char** set = nullptr;
  MsgStatus s = MsgReadStringSet(msg, &set);
  if (s != 0) {
    readFailed(s, "No more data while reading string-set", "Error reading string-set from request message",
               s);
  }
  std::vector<std::string> out;
  try {
    for (char** p = set; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
  } catch (const std::exception&) {
    FreeMsgStringSet(set, 0);
    throw;
  }
  FreeMsgStringSet(set, 0);
  return out;
}

std::list<std::pair<std::string, std::string>> Mirx2Msg::readKeyValuePairs() {
  MsgKeyValue* set = nullptr;
  MsgStatus s = MsgReadKeyValueSet(msg, &set);
  if (s != 0) {
    readFailed(s, "No more data while reading key value pairs",
               "Error reading key value pairs from request message", 0);
  }
  std::list<std::pair<std::string, std::string>> out;
  try {
    for (MsgKeyValue* p = set; p != nullptr && p->key != nullptr; ++p) {
      out.emplace_back(p->key, p->value != nullptr ? p->value : "");
    }
  } catch (const std::exception&) {
    FreeMsgKeyValueSet(set, 0);
    throw;
  }
  FreeMsgKeyValueSet(set, 0);
  return out;
}

void Mirx2Msg::writeBool(bool value) {
  writeCheck(MsgWriteBool(msg, value ? 1 : 0), "Unable to write bool to reply message");
}

void Mirx2Msg::writeInt32(int32_t value) {
  writeCheck(MsgWriteInt32(msg, value), "Unable to write Int32 to reply message");
}

void Mirx2Msg::writeUInt32(uint32_t value) {
  writeCheck(MsgWriteUInt32(msg, value), "Unable to write UInt32 to reply message");
}

void Mirx2Msg::writeString(const char* value) {
  writeCheck(MsgWriteString(msg, value), "Unable to write string to reply message");
}

void Mirx2Msg::writeString(const std::string& value) {
  writeString(value.empty() ? nullptr : value.c_str());
}

void Mirx2Msg::writeBlob(const void* data, uint32_t length) {
  writeCheck(MsgWriteBlob(msg, data, length), "Unable to write blob to reply message");
}

void Mirx2Msg::writeStringSet(const std::vector<std::string>& values) {
  writeCheck(MsgWriteBeginStringSet(msg), "Unable to begin writing string set to the reply message");
  for (const std::string& v : values) {
    writeCheck(MsgWriteAppendStringToSet(msg, v.c_str()), "Unable to write string to reply message");
  }
}

void Mirx2Msg::writeKeyValuePairs(const std::list<std::pair<std::string, std::string>>& pairs) {
  writeCheck(MsgWriteBeginKeyValueSet(msg), "Unable to begin writing key-value set to the reply message");
  for (const auto& kv : pairs) {
    writeCheck(MsgWriteAppendKeyValuePair(msg, kv.first.c_str(), kv.second.c_str()),
               "Unable to write key-value set to reply message");
  }
}

RequestMsg::RequestMsg(MsgType type, const MsgDefinitionTable* table) {
  msg = create(type, table, "Unable to create request message");
}

RequestMsg::RequestMsg(MsgData* received) { msg = received; }

ReplyMsg::ReplyMsg(MsgType type, const MsgDefinitionTable* table) {
  msg = create(type, table, "Unable to create reply message");
}
