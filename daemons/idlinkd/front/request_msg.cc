// The reads are TypedMsg's (mirx/typed_msg.h); this file gives them the
// daemon's exceptions (MsgErrors, which the reply writer shares) and each
// reader's texts.
#include "daemons/idlinkd/front/request_msg.h"

#include "mirx/typed_msg.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

void MsgErrors::endOfMessage(const char* text) {
  throw EndOfFileException(0, text, __FILE__, __LINE__, "torvic::EndOfFileException");
}

void MsgErrors::fault(MsgStatus code, const char* text) {
  throw BaseException(code, text, __FILE__, __LINE__, "BaseException");
}

namespace {

using Typed = TypedMsg<MsgErrors>;

// The texts of each reader. The blob readers report code 0 for every status.
constexpr MsgFaultCode kStatus = MsgFaultCode::STATUS;
constexpr MsgFaultCode kZero = MsgFaultCode::ZERO;

const MsgReadTexts kBool = {"No more data while reading Bool",
                            "Error reading bool from request message", kStatus};
const MsgReadTexts kInt32 = {"No more data while reading Int32",
                             "Error reading int32 from request message", kStatus};
const MsgReadTexts kUInt32 = {"No more data while reading UInt32",
                              "Error reading uint32 from request message", kStatus};
const MsgReadTexts kString = {"No more data while reading String",
                              "Error reading string from request message", kStatus};
const MsgReadTexts kPassword = {"No more data while reading Password",
                                "Error reading string from request message", kStatus};
const MsgReadTexts kBlob = {"No more data while reading Blob",
                            "Error reading blob from request message", kZero};
const MsgReadTexts kProtectedBlob = {"No more data while reading Protected Blob",
                                     "Error reading Protected Blob from request message", kZero};
const MsgReadTexts kStringSet = {"No more data while reading string-set",
                                 "Error reading string-set from request message", kStatus};
const MsgReadTexts kKeyValueSet = {"No more data while reading KVS",
                                   "Error reading KVS from request message", kStatus};

}  // namespace

RequestMsg::RequestMsg(MsgData* msg) : msg_(msg) {}

RequestMsg::~RequestMsg() { MsgFree(msg_); }

bool RequestMsg::readBool(bool optional) { return Typed(msg_).readBool(kBool, optional); }

int32_t RequestMsg::readInt32(bool optional) { return Typed(msg_).readInt32(kInt32, optional); }

uint32_t RequestMsg::readUInt32(bool optional) {
  return Typed(msg_).readUInt32(kUInt32, optional);
}

std::string RequestMsg::readString() { return Typed(msg_).readString(kString); }

void RequestMsg::readPassword(Shredder& out) { Typed(msg_).readPassword(kPassword, out); }

void RequestMsg::readProtectedString(Shredder& out) {
  Typed(msg_).readProtectedString(kPassword, out);
}

void RequestMsg::readBlob(unsigned char** data, uint32_t* length) {
  *data = Typed(msg_).readBlob(kBlob, length);
}

void RequestMsg::readBlob(void* buffer, uint32_t expectedLength) {
  Typed(msg_).readBlobInto(kBlob, buffer, expectedLength,
                           "Request message blob has unexpected length");
}

void RequestMsg::readProtectedBlob(unsigned char** data, uint32_t* length) {
  *data = Typed(msg_).readProtectedBlob(kProtectedBlob, length);
}

void RequestMsg::readStringSet(std::list<std::string>& out) {
  Typed(msg_).readStringSet(kStringSet, out);
}

void RequestMsg::readStringSet(char*** out) { *out = Typed(msg_).readStringSetArray(kStringSet); }

void RequestMsg::readKeyValuePairs(std::list<std::pair<std::string, std::string>>& out) {
  // A null value ends the pairs as a null key does; the copies are zeroed.
  Typed(msg_).readKeyValuePairs(kKeyValueSet, MsgNullValue::ENDS_PAIRS, true, out);
}

}  // namespace torvic
