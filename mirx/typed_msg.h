// Typed reads and writes of one local RPC message, for the C++ classes that
// wrap the library.
//
// TypedMsg<Errors> is a view of a MsgData (the caller keeps ownership). Each
// operation reads or appends one item through the library and checks every
// status; it copies out what the library handed over, releases that at once
// on every way out (secrets zeroed first) and turns a failure into the
// family's exception through `Errors`:
//   status 203 (no item left)   Errors::endOfMessage(text)
//   any other status            Errors::fault(code, text), the code being the
//                               status or 0 as the reader's texts say
//   a write or creation fault   Errors::fault(status, text)
// Errors is a class with
//   [[noreturn]] static void endOfMessage(const char* text);
//   [[noreturn]] static void fault(MsgStatus code, const char* text);
// The texts come from the caller, one row per reader or writer.
//
// The header throws, so it serves the C++ layers only; the freestanding
// mirx_client never includes it.
#ifndef OSTREL_MIRX_TYPED_MSG_H
#define OSTREL_MIRX_TYPED_MSG_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mirx/msg.h"
#include "mirx/msg_table.h"
#include "mirx/secrets/protected_blob.h"

// Which code the fault of a failed read carries.
enum class MsgFaultCode { STATUS, ZERO };

// The texts of one reader.
struct MsgReadTexts {
  const char* atEnd;  // status 203
  const char* other;  // any other status
  MsgFaultCode code;
};

// The texts of one set writer.
struct MsgSetTexts {
  const char* begin;   // the set cannot be begun
  const char* member;  // a member cannot be appended
};

// What a null value does to the pairs read from a key/value set (a null key
// always ends them).
enum class MsgNullValue { ENDS_PAIRS, READS_EMPTY };

// Runs a release when it goes out of scope, so that what the library handed
// out is freed on every way out, an exception from a container included.
template <class Fn>
class MsgRelease {
 public:
  explicit MsgRelease(Fn fn) : fn_(fn) {}
  ~MsgRelease() { fn_(); }
  MsgRelease(const MsgRelease&) = delete;
  MsgRelease& operator=(const MsgRelease&) = delete;

 private:
  Fn fn_;
};

template <class Errors>
class TypedMsg {
 public:
  explicit TypedMsg(MsgData* msg) : msg_(msg) {}

  // A new building message of `type` (`flags` as MsgNew takes them) with
  // kMsgMaxHeaderReserve zero bytes in front for the session header; a
  // failure is a fault with the library's status (207 when it gave none).
  static MsgData* create(MsgType type, int flags, const MsgDefinitionTable* table,
                         const char* text) {
    MsgStatus status = MSG_INVALID;
    MsgData* msg = MsgNew(type, flags, table, kMsgMaxHeaderReserve, &status);
    if (msg == nullptr || status != MSG_SUCCESS) {
      MsgFree(msg);
      Errors::fault(status != MSG_SUCCESS ? status : MSG_INVALID, text);
    }
    return msg;
  }

  // ---- Reading ----

  // With `optional`, any failure gives 0 (false) and leaves the cursor where
  // it was.
  bool readBool(const MsgReadTexts& texts, bool optional = false) const {
    int value = 0;
    return read(MsgReadBool(msg_, &value), texts, optional) && value != 0;
  }
  int32_t readInt32(const MsgReadTexts& texts, bool optional = false) const {
    int32_t value = 0;
    return read(MsgReadInt32(msg_, &value), texts, optional) ? value : 0;
  }
  uint32_t readUInt32(const MsgReadTexts& texts, bool optional = false) const {
    uint32_t value = 0;
    return read(MsgReadUInt32(msg_, &value), texts, optional) ? value : 0;
  }

  // A null string reads as "".
  std::string readString(const MsgReadTexts& texts) const {
    char* str = nullptr;
    check(MsgReadString(msg_, &str), texts);
    MsgRelease release([str] { FreeString(str, 0); });
    return str != nullptr ? std::string(str) : std::string();
  }

  // Into `out` (anything with assign(const char*, size_t)); a null password
  // leaves it unchanged. The library's copy is zeroed.
  template <class Secret>
  void readPassword(const MsgReadTexts& texts, Secret& out) const {
    char* str = nullptr;
    check(MsgReadPassword(msg_, &str), texts);
    if (str == nullptr) return;
    MsgRelease release([str] { FreeString(str, 1); });
    out.assign(str, strlen(str));
  }

  // A protected blob whose plaintext is a text and its terminator: `out` gets
  // the plaintext without its last byte ("" for one byte or none). The
  // plaintext is zeroed.
  template <class Secret>
  void readProtectedString(const MsgReadTexts& texts, Secret& out) const {
    unsigned char* data = nullptr;
    size_t length = 0;
    check(MsgReadProtectedBlob(msg_, &data, &length, nullptr), texts);
    if (data == nullptr) return;
    MsgRelease release([data, length] { FreeBlob(data, length, 1); });
    out.assign(reinterpret_cast<const char*>(data), length > 0 ? length - 1 : 0);
  }

  // The library's copy (release with free()) and its length; null and 0 for
  // the null blob.
  unsigned char* readBlob(const MsgReadTexts& texts, uint32_t* length) const {
    unsigned char* data = nullptr;
    uint32_t size = 0;
    check(MsgReadBlob(msg_, &data, &size), texts);
    *length = data != nullptr ? size : 0;
    return data;
  }
  // The blob's bytes; "" for the null blob.
  std::string readBlobBytes(const MsgReadTexts& texts) const {
    uint32_t length = 0;
    unsigned char* data = readBlob(texts, &length);
    MsgRelease release([data] { free(data); });
    return data != nullptr ? std::string(reinterpret_cast<const char*>(data), length)
                           : std::string();
  }
  // A blob of exactly `expected` bytes into `buffer`; another length is
  // Errors::endOfMessage(lengthText), `buffer` untouched. The copy is zeroed
  // when the message is sensitive.
  void readBlobInto(const MsgReadTexts& texts, void* buffer, uint32_t expected,
                    const char* lengthText) const {
    uint32_t length = 0;
    unsigned char* data = readBlob(texts, &length);
    const int wipe = msg_->sensitive;
    MsgRelease release([data, length, wipe] { FreeBlob(data, length, wipe); });
    if (length != expected) Errors::endOfMessage(lengthText);
    if (length > 0) memcpy(buffer, data, length);
  }
  // The decrypted plaintext (release with free()) and its length.
  unsigned char* readProtectedBlob(const MsgReadTexts& texts, uint32_t* length) const {
    unsigned char* data = nullptr;
    size_t size = 0;
    check(MsgReadProtectedBlob(msg_, &data, &size, nullptr), texts);
    *length = static_cast<uint32_t>(size);  // at most kProtectedBlobMaxData
    return data;
  }

  // Appends the members in order up to (not including) the first null one.
  template <class Strings>
  void readStringSet(const MsgReadTexts& texts, Strings& out) const {
    char** set = readStringSetArray(texts);
    MsgRelease release([set] { FreeMsgStringSet(set, 0); });
    for (char** member = set; member != nullptr && *member != nullptr; ++member) {
      out.emplace_back(*member);
    }
  }
  // The library's array; release it with FreeMsgStringSet.
  char** readStringSetArray(const MsgReadTexts& texts) const {
    char** set = nullptr;
    check(MsgReadStringSet(msg_, &set), texts);
    return set;
  }

  // Appends the pairs in order up to (not including) the first with a null
  // key, or with a null value when `nullValue` says so. The library's copies
  // are zeroed when `wipe` is set.
  template <class Pairs>
  void readKeyValuePairs(const MsgReadTexts& texts, MsgNullValue nullValue, bool wipe,
                         Pairs& out) const {
    MsgKeyValue* set = nullptr;
    check(MsgReadKeyValueSet(msg_, &set), texts);
    const int wipeCopies = wipe ? 1 : 0;
    MsgRelease release([set, wipeCopies] { FreeMsgKeyValueSet(set, wipeCopies); });
    for (MsgKeyValue* kv = set; kv != nullptr && kv->key != nullptr; ++kv) {
      if (kv->value == nullptr && nullValue == MsgNullValue::ENDS_PAIRS) break;
      out.emplace_back(kv->key, kv->value != nullptr ? kv->value : "");
    }
  }

  // ---- Writing ----
  // After a failed write the library has failed the message: later writes
  // and complete() fail too.

  void writeBool(bool value, const char* text) const {
    written(MsgWriteBool(msg_, value ? 1 : 0), text);
  }
  void writeInt32(int32_t value, const char* text) const {
    written(MsgWriteInt32(msg_, value), text);
  }
  void writeUInt32(uint32_t value, const char* text) const {
    written(MsgWriteUInt32(msg_, value), text);
  }
  // Null is the null string.
  void writeString(const char* value, const char* text) const {
    written(MsgWriteString(msg_, value), text);
  }
  // "" is the null string.
  void writeString(const std::string& value, const char* text) const {
    writeString(value.empty() ? nullptr : value.c_str(), text);
  }
  // Null data is the null blob.
  void writeBlob(const void* data, uint32_t length, const char* text) const {
    written(MsgWriteBlob(msg_, data, length), text);
  }
  // An incremental set of the strings in order ("" is a zero-length member);
  // it stays open until the next item or complete().
  template <class Strings>
  void writeStringSet(const Strings& values, const MsgSetTexts& texts) const {
    written(MsgWriteBeginStringSet(msg_), texts.begin);
    for (const std::string& value : values) {
      written(MsgWriteAppendStringToSet(msg_, value.c_str()), texts.member);
    }
  }
  // The same with each string's bytes as a blob ("" is a null member).
  template <class Strings>
  void writeBlobSet(const Strings& values, const MsgSetTexts& texts) const {
    written(MsgWriteBeginStringSet(msg_), texts.begin);
    for (const std::string& value : values) {
      written(MsgWriteAppendBlobToSet(msg_, value.data(), value.size()), texts.member);
    }
  }
  // An incremental key/value set of the pairs in order.
  template <class Pairs>
  void writeKeyValuePairs(const Pairs& pairs, const MsgSetTexts& texts) const {
    written(MsgWriteBeginKeyValueSet(msg_), texts.begin);
    for (const auto& pair : pairs) {
      written(MsgWriteAppendKeyValuePair(msg_, pair.first.c_str(), pair.second.c_str()),
              texts.member);
    }
  }

  // Closes an open set and appends the end marker.
  void complete(const char* text) const { written(MsgComplete(msg_), text); }

 private:
  static void check(MsgStatus status, const MsgReadTexts& texts) {
    if (status == MSG_SUCCESS) return;
    if (status == MSG_AT_END) Errors::endOfMessage(texts.atEnd);
    Errors::fault(texts.code == MsgFaultCode::STATUS ? status : 0, texts.other);
  }
  // False for a failed optional read; otherwise as check().
  static bool read(MsgStatus status, const MsgReadTexts& texts, bool optional) {
    if (optional && status != MSG_SUCCESS) return false;
    check(status, texts);
    return true;
  }
  static void written(MsgStatus status, const char* text) {
    if (status != MSG_SUCCESS) Errors::fault(status, text);
  }

  MsgData* msg_;
};

#endif
