#include "daemons/idlinkd/front/request_msg.h"

#include <stdlib.h>
#include <string.h>

#include "mirx/protected_blob.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

// The two texts of one reader.
struct ReadTexts {
  const char* atEnd;  // status 203
  const char* other;  // any other status
};

const ReadTexts kBool = {"No more data while reading Bool",
                         "Error reading bool from request message"};
const ReadTexts kInt32 = {"No more data while reading Int32",
                          "Error reading int32 from request message"};
const ReadTexts kUInt32 = {"No more data while reading UInt32",
                           "Error reading uint32 from request message"};
const ReadTexts kString = {"No more data while reading String",
                           "Error reading string from request message"};
const ReadTexts kPassword = {"No more data while reading Password",
                             "Error reading string from request message"};
const ReadTexts kBlob = {"No more data while reading Blob",
                         "Error reading blob from request message"};
const ReadTexts kProtectedBlob = {"No more data while reading Protected Blob",
                                  "Error reading Protected Blob from request message"};
const ReadTexts kStringSet = {"No more data while reading string-set",
                              "Error reading string-set from request message"};
const ReadTexts kKeyValueSet = {"No more data while reading KVS",
                                "Error reading KVS from request message"};

// Throws the exception of a failed read. The blob readers report code 0 for
// every status (`statusAsCode` false).
void Check(MsgStatus status, const ReadTexts& texts, bool statusAsCode = true) {
  if (status == MSG_SUCCESS) return;
  if (status == MSG_AT_END) {
    throw EndOfFileException(0, texts.atEnd, __FILE__, __LINE__, "torvic::EndOfFileException");
  }
  throw BaseException(statusAsCode ? status : 0, texts.other, __FILE__, __LINE__, "BaseException");
}

// Runs a release when it goes out of scope, so what a reader handed out is
// freed on every way out, an exception from a container included.
template <typename Release>
class OnExit {
 public:
  explicit OnExit(Release release) : release_(release) {}
  ~OnExit() { release_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  Release release_;
};

}  // namespace

RequestMsg::RequestMsg(MsgData* msg) : msg_(msg) {}

RequestMsg::~RequestMsg() { MsgFree(msg_); }

bool RequestMsg::readBool(bool optional) {
  int value = 0;
  MsgStatus status = MsgReadBool(msg_, &value);
  if (optional && status != MSG_SUCCESS) return false;
  Check(status, kBool);
  return value != 0;
}

int32_t RequestMsg::readInt32(bool optional) {
  int32_t value = 0;
  MsgStatus status = MsgReadInt32(msg_, &value);
  if (optional && status != MSG_SUCCESS) return 0;
  Check(status, kInt32);
  return value;
}

uint32_t RequestMsg::readUInt32(bool optional) {
  uint32_t value = 0;
  MsgStatus status = MsgReadUInt32(msg_, &value);
  if (optional && status != MSG_SUCCESS) return 0;
  Check(status, kUInt32);
  return value;
}

std::string RequestMsg::readString() {
  char* str = nullptr;
  Check(MsgReadString(msg_, &str), kString);
  auto release = [str] { FreeString(str, 0); };
  OnExit<decltype(release)> freer(release);
  return str != nullptr ? std::string(str) : std::string();
}

void RequestMsg::readPassword(Shredder& out) {
  char* str = nullptr;
  Check(MsgReadPassword(msg_, &str), kPassword);
  if (str == nullptr) return;
  auto release = [str] { FreeString(str, 1); };
  OnExit<decltype(release)> freer(release);
  out.assign(str, strlen(str));
}

void RequestMsg::readProtectedString(Shredder& out) {
  unsigned char* data = nullptr;
  size_t length = 0;
  Check(MsgReadProtectedBlob(msg_, &data, &length, nullptr), kPassword);
  if (data == nullptr) return;
  auto release = [data, length] { FreeBlob(data, length, 1); };
  OnExit<decltype(release)> freer(release);
  // The last byte is the text's terminator; an empty plaintext gives "".
  out.assign(reinterpret_cast<const char*>(data), length > 0 ? length - 1 : 0);
}

void RequestMsg::readBlob(unsigned char** data, uint32_t* length) {
  unsigned char* copy = nullptr;
  uint32_t size = 0;
  Check(MsgReadBlob(msg_, &copy, &size), kBlob, false);
  *data = copy;
  *length = copy != nullptr ? size : 0;
}

void RequestMsg::readBlob(void* buffer, uint32_t expectedLength) {
  unsigned char* copy = nullptr;
  uint32_t size = 0;
  Check(MsgReadBlob(msg_, &copy, &size), kBlob, false);
  if (size != expectedLength) {
    FreeBlob(copy, size, msg_->sensitive);
    throw EndOfFileException(0, "Request message blob has unexpected length", __FILE__, __LINE__,
                             "torvic::EndOfFileException");
  }
  if (size > 0) memcpy(buffer, copy, size);
  FreeBlob(copy, size, msg_->sensitive);
}

void RequestMsg::readProtectedBlob(unsigned char** data, uint32_t* length) {
  unsigned char* plain = nullptr;
  size_t size = 0;
  Check(MsgReadProtectedBlob(msg_, &plain, &size, nullptr), kProtectedBlob, false);
  *data = plain;
  *length = static_cast<uint32_t>(size);  // at most kProtectedBlobMaxData
}

void RequestMsg::readStringSet(std::list<std::string>& out) {
  char** set = nullptr;
  Check(MsgReadStringSet(msg_, &set), kStringSet);
  auto release = [set] { FreeMsgStringSet(set, 0); };
  OnExit<decltype(release)> freer(release);
  for (char** member = set; *member != nullptr; ++member) out.emplace_back(*member);
}

void RequestMsg::readStringSet(char*** out) {
  char** set = nullptr;
  Check(MsgReadStringSet(msg_, &set), kStringSet);
  *out = set;
}

void RequestMsg::readKeyValuePairs(std::list<std::pair<std::string, std::string>>& out) {
  MsgKeyValue* set = nullptr;
  Check(MsgReadKeyValueSet(msg_, &set), kKeyValueSet);
  auto release = [set] { FreeMsgKeyValueSet(set, 1); };
  OnExit<decltype(release)> freer(release);
  for (MsgKeyValue* kv = set; kv->key != nullptr && kv->value != nullptr; ++kv) {
    out.emplace_back(kv->key, kv->value);
  }
}

}  // namespace torvic
