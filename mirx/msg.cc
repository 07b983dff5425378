#include "mirx/msg.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kMaxFramedLength = 0xFFFFFFFEu;

// ---- Building ----

MsgStatus CheckWritable(const MsgData* msg) {
  if (msg == nullptr || msg->state == MSG_STATE_FAILED) return MSG_INVALID;
  if (msg->state != MSG_STATE_BUILDING) return MSG_AT_END;
  return MSG_SUCCESS;
}

MsgStatus Fail(MsgData* msg, MsgStatus status) {
  msg->state = MSG_STATE_FAILED;
  return status;
}

// Writes the open set's count over its placeholder and closes it.
void CloseSet(MsgData* msg) {
  if (msg->open_set == MSG_SET_NONE) return;
  GrowBufSetmem(&msg->buf, msg->set_count_offset, sizeof msg->set_count, &msg->set_count);
  msg->open_set = MSG_SET_NONE;
  msg->set_count = 0;
}

bool Put(MsgData* msg, const void* data, size_t length) {
  return GrowBufPutmem(&msg->buf, length, data) != nullptr;
}

bool PutTag(MsgData* msg, uint8_t tag) { return Put(msg, &tag, 1); }

bool PutU32(MsgData* msg, uint32_t value) { return Put(msg, &value, sizeof value); }

// One length-framed entry; null data is the null entry. The caller has checked
// that length <= kMaxFramedLength.
bool PutEntry(MsgData* msg, const void* data, size_t length) {
  if (data == nullptr) return PutU32(msg, kMsgNullLength);
  return PutU32(msg, static_cast<uint32_t>(length)) && Put(msg, data, length);
}

// Writability check, then closes any open set.
MsgStatus BeginItem(MsgData* msg) {
  MsgStatus status = CheckWritable(msg);
  if (status != MSG_SUCCESS) return status;
  CloseSet(msg);
  return MSG_SUCCESS;
}

MsgStatus WriteFramed(MsgData* msg, uint8_t tag, const void* data, size_t length) {
  MsgStatus status = BeginItem(msg);
  if (status != MSG_SUCCESS) return status;
  if (data != nullptr && length > kMaxFramedLength) return Fail(msg, MSG_UNEXPECTED_DATA);
  if (!PutTag(msg, tag) || !PutEntry(msg, data, length)) return Fail(msg, MSG_OUT_OF_MEMORY);
  return MSG_SUCCESS;
}

MsgStatus WriteStringItem(MsgData* msg, uint8_t tag, const char* str) {
  return WriteFramed(msg, tag, str, str == nullptr ? 0 : strlen(str));
}

MsgStatus BeginSet(MsgData* msg, uint8_t tag, MsgOpenSet kind) {
  MsgStatus status = BeginItem(msg);
  if (status != MSG_SUCCESS) return status;
  if (!PutTag(msg, tag)) return Fail(msg, MSG_OUT_OF_MEMORY);
  size_t offset = GrowBufSize(&msg->buf);
  if (!PutU32(msg, 0)) return Fail(msg, MSG_OUT_OF_MEMORY);
  msg->open_set = kind;
  msg->set_count = 0;
  msg->set_count_offset = offset;
  return MSG_SUCCESS;
}

// Checks that `kind` is open and room is left in its count.
MsgStatus CheckAppend(MsgData* msg, MsgOpenSet kind) {
  MsgStatus status = CheckWritable(msg);
  if (status != MSG_SUCCESS) return status;
  if (msg->open_set != kind || msg->set_count >= kMaxFramedLength) {
    return Fail(msg, MSG_UNEXPECTED_DATA);
  }
  return MSG_SUCCESS;
}

// ---- Reading ----

MsgStatus CheckReadable(const MsgData* msg) {
  if (msg == nullptr || msg->state != MSG_STATE_COMPLETE) return MSG_INVALID;
  if (msg->cursor >= msg->end) return MSG_AT_END;
  return MSG_SUCCESS;
}

// A bounds-checked view of the bytes after the cursor.
struct Reader {
  const unsigned char* p;
  const unsigned char* end;

  size_t left() const { return static_cast<size_t>(end - p); }
  bool U8(uint8_t* v) {
    if (left() < 1) return false;
    *v = *p++;
    return true;
  }
  bool U32(uint32_t* v) {
    if (left() < sizeof *v) return false;
    memcpy(v, p, sizeof *v);
    p += sizeof *v;
    return true;
  }
  // A framed entry: *data null for the null entry.
  bool Entry(const unsigned char** data, uint32_t* length) {
    if (!U32(length)) return false;
    if (*length == kMsgNullLength) {
      *data = nullptr;
      return true;
    }
    if (left() < *length) return false;
    *data = p;
    p += *length;
    return true;
  }
};

// Readability and tag check; on success `r` stands after the tag.
MsgStatus OpenItem(const MsgData* msg, uint8_t tag, Reader* r) {
  MsgStatus status = CheckReadable(msg);
  if (status != MSG_SUCCESS) return status;
  uint8_t found = *msg->cursor;
  if (found == MSG_TAG_END) return MSG_AT_END;
  if (found != tag) return MSG_INCORRECT_TYPE;
  r->p = msg->cursor + 1;
  r->end = msg->end;
  return MSG_SUCCESS;
}

// A malloc'd copy with `extra` zero bytes after it.
unsigned char* CopyOut(const unsigned char* data, size_t length, size_t extra) {
  unsigned char* copy = static_cast<unsigned char*>(malloc(length + extra));
  if (copy == nullptr) return nullptr;
  if (length > 0) memcpy(copy, data, length);
  if (extra > 0) memset(copy + length, 0, extra);
  return copy;
}

// Reads a string entry into a terminated copy (null for the null entry).
MsgStatus ReadStringEntry(Reader* r, char** out) {
  const unsigned char* data;
  uint32_t length;
  if (!r->Entry(&data, &length)) return MSG_AT_END;
  if (data == nullptr) {
    *out = nullptr;
    return MSG_SUCCESS;
  }
  *out = reinterpret_cast<char*>(CopyOut(data, length, 1));
  return *out == nullptr ? MSG_OUT_OF_MEMORY : MSG_SUCCESS;
}

MsgStatus ReadStringItem(MsgData* msg, uint8_t tag, char** str) {
  if (str == nullptr) return MSG_INVALID;
  Reader r;
  MsgStatus status = OpenItem(msg, tag, &r);
  if (status != MSG_SUCCESS) return status;
  char* out;
  status = ReadStringEntry(&r, &out);
  if (status != MSG_SUCCESS) return status;
  *str = out;
  msg->cursor = r.p;
  return MSG_SUCCESS;
}

// Reads a set's count, refusing the null count and counts that cannot fit.
MsgStatus ReadCount(Reader* r, size_t bytes_per_entry, uint32_t* count) {
  if (!r->U32(count)) return MSG_AT_END;
  if (*count == kMsgNullLength) return MSG_INVALID;
  if (*count > r->left() / bytes_per_entry) return MSG_AT_END;
  return MSG_SUCCESS;
}

void WipeFree(void* p, size_t length, int wipe) {
  if (p == nullptr) return;
  if (wipe && length > 0) explicit_bzero(p, length);
  free(p);
}

// Reads a set item of `tag`: a count (at most one entry per `entry_bytes` of
// what is left), then count entries into count + 1 zeroed records. On failure
// every record is released and the cursor stays on the tag.
template <typename T, typename ReadEntry, typename ReleaseEntry>
MsgStatus ReadSet(MsgData* msg, uint8_t tag, size_t entry_bytes, T** array, ReadEntry read,
                  ReleaseEntry release) {
  if (array == nullptr) return MSG_INVALID;
  Reader r;
  MsgStatus status = OpenItem(msg, tag, &r);
  uint32_t count = 0;
  if (status == MSG_SUCCESS) status = ReadCount(&r, entry_bytes, &count);
  if (status != MSG_SUCCESS) return status;
  T* out = static_cast<T*>(calloc(static_cast<size_t>(count) + 1, sizeof(T)));
  if (out == nullptr) return MSG_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < count && status == MSG_SUCCESS; ++i) status = read(&r, &out[i]);
  if (status != MSG_SUCCESS) {
    for (uint32_t i = 0; i < count; ++i) release(&out[i]);
    free(out);
    return status;
  }
  *array = out;
  msg->cursor = r.p;
  return MSG_SUCCESS;
}

template <typename Item>
MsgStatus ReadItemArray(MsgData* msg, int32_t** array, int count,
                        MsgStatus (*read)(MsgData*, Item*)) {
  if (array == nullptr) return MSG_INVALID;
  *array = nullptr;
  if (count <= 0) return MSG_SUCCESS;
  int32_t* out = static_cast<int32_t*>(malloc(static_cast<size_t>(count) * sizeof(int32_t)));
  if (out == nullptr) return MSG_OUT_OF_MEMORY;
  for (int i = 0; i < count; ++i) {
    Item value;
    MsgStatus status = read(msg, &value);
    if (status != MSG_SUCCESS) {
      WipeFree(out, static_cast<size_t>(count) * sizeof(int32_t), msg->sensitive);
      return status;
    }
    out[i] = static_cast<int32_t>(value);
  }
  *array = out;
  return MSG_SUCCESS;
}

// Items after the 2-byte type, up to the end marker as the very last byte.
bool ItemsAreValid(const unsigned char* bytes, size_t size) {
  Reader r{bytes, bytes + size};
  if (r.left() < 2) return false;
  r.p += 2;
  for (;;) {
    uint8_t tag;
    if (!r.U8(&tag)) return false;
    const unsigned char* data;
    uint32_t length, count;
    switch (tag) {
      case MSG_TAG_END:
        return r.left() == 0;
      case MSG_TAG_BOOL:
        if (r.left() < 1) return false;
        r.p += 1;
        break;
      case MSG_TAG_INT32:
      case MSG_TAG_UINT32:
        if (r.left() < 4) return false;
        r.p += 4;
        break;
      case MSG_TAG_STRING:
      case MSG_TAG_PASSWORD:
      case MSG_TAG_BLOB:
      case MSG_TAG_PROTECTED_BLOB:
        if (!r.Entry(&data, &length)) return false;
        break;
      case MSG_TAG_SET:
      case MSG_TAG_KEY_VALUE_SET: {
        if (!r.U32(&count)) return false;
        uint64_t entries = tag == MSG_TAG_SET ? count : 2 * static_cast<uint64_t>(count);
        // Every entry takes at least 4 bytes, so the loop ends within the buffer.
        for (uint64_t i = 0; i < entries; ++i) {
          if (!r.Entry(&data, &length)) return false;
        }
        break;
      }
      default:
        return false;
    }
  }
}

void SetStatus(MsgStatus* out, MsgStatus status) {
  if (out != nullptr) *out = status;
}

}  // namespace

// ---- Creation, completion, release ----

MsgData* MsgNew(MsgType type, int /*flags*/, const MsgDefinitionTable* table, uint32_t reserve,
                MsgStatus* status) {
  if (table == nullptr || MsgTableGetMsgTypeName(table, type) == nullptr) {
    SetStatus(status, MSG_INVALID);
    return nullptr;
  }
  MsgData* msg = static_cast<MsgData*>(calloc(1, sizeof(MsgData)));
  if (msg == nullptr) {
    SetStatus(status, MSG_OUT_OF_MEMORY);
    return nullptr;
  }
  msg->state = MSG_STATE_BUILDING;
  msg->table = table;
  msg->sensitive = MsgTableHasSensitiveData(table, type);
  msg->one_way = MsgTableGetDoAsync(table, type);
  msg->sig_checks = 0;
  msg->reserve = reserve;
  msg->open_set = MSG_SET_NONE;
  NewGrowBuffer(&msg->buf, 0);
  static const unsigned char kZeros[64] = {};
  bool ok = true;
  for (uint32_t left = reserve; left > 0 && ok;) {
    uint32_t n = left < sizeof kZeros ? left : static_cast<uint32_t>(sizeof kZeros);
    ok = Put(msg, kZeros, n);
    left -= n;
  }
  if (!ok || !Put(msg, &type, sizeof type)) {
    MsgFree(msg);
    SetStatus(status, MSG_OUT_OF_MEMORY);
    return nullptr;
  }
  SetStatus(status, MSG_SUCCESS);
  return msg;
}

MsgData* MsgNewFromData(void* data, size_t size, int copy, const MsgDefinitionTable* table,
                        uint32_t reserve, MsgStatus* status) {
  if (data == nullptr || size == 0 || size < static_cast<uint64_t>(reserve) + 2 ||
      !ItemsAreValid(static_cast<const unsigned char*>(data) + reserve, size - reserve)) {
    SetStatus(status, MSG_INVALID);
    return nullptr;
  }
  MsgData* msg = static_cast<MsgData*>(calloc(1, sizeof(MsgData)));
  if (msg == nullptr) {
    SetStatus(status, MSG_OUT_OF_MEMORY);
    return nullptr;
  }
  unsigned char* bytes = static_cast<unsigned char*>(data);
  if (copy) {
    bytes = CopyOut(bytes, size, 0);
    if (bytes == nullptr) {
      free(msg);
      SetStatus(status, MSG_OUT_OF_MEMORY);
      return nullptr;
    }
  }
  MsgType type;
  memcpy(&type, bytes + reserve, sizeof type);
  msg->state = MSG_STATE_COMPLETE;
  msg->table = table;
  msg->sensitive = MsgTableHasSensitiveData(table, type);
  msg->one_way = MsgTableGetDoAsync(table, type);
  msg->reserve = reserve;
  msg->open_set = MSG_SET_NONE;
  NewGrowBuffer(&msg->buf, 0);
  msg->start = bytes;
  msg->end = bytes + size;
  msg->cursor = bytes + reserve + sizeof type;
  SetStatus(status, MSG_SUCCESS);
  return msg;
}

MsgStatus MsgComplete(MsgData* msg) {
  MsgStatus status = CheckWritable(msg);
  if (status != MSG_SUCCESS) return status;
  CloseSet(msg);
  if (!PutTag(msg, MSG_TAG_END)) return Fail(msg, MSG_OUT_OF_MEMORY);
  size_t size = GrowBufSize(&msg->buf);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(GrowBufRelease(&msg->buf));
  msg->start = bytes;
  msg->end = bytes + size;
  msg->cursor = bytes + msg->reserve + sizeof(MsgType);
  msg->state = MSG_STATE_COMPLETE;
  return MSG_SUCCESS;
}

unsigned char* MsgGetData(MsgData* msg, size_t* length, MsgStatus* status) {
  if (msg == nullptr || msg->state == MSG_STATE_FAILED) {
    SetStatus(status, MSG_INVALID);
    return nullptr;
  }
  if (msg->state != MSG_STATE_COMPLETE) {
    SetStatus(status, MSG_NOT_COMPLETED);
    return nullptr;
  }
  if (length != nullptr) *length = static_cast<size_t>(msg->end - msg->start);
  SetStatus(status, MSG_SUCCESS);
  return msg->start;
}

void MsgFree(MsgData* msg) {
  if (msg == nullptr) return;
  int wipe = msg->sensitive;
  GrowBufFree(&msg->buf, wipe);
  if (msg->start != nullptr) WipeFree(msg->start, static_cast<size_t>(msg->end - msg->start), wipe);
  if (wipe) explicit_bzero(msg, sizeof *msg);
  free(msg);
}

void MsgSetSigChecks(MsgData* msg, int on) {
  if (msg != nullptr) msg->sig_checks = on ? 1 : 0;
}

const char* MsgErr2Str(MsgStatus status) {
  switch (status) {
    case MSG_OUT_OF_MEMORY: return "Out of memory";
    case MSG_UNEXPECTED_DATA: return "Unexpected data";
    case MSG_INCORRECT_TYPE: return "Incorrect data type";
    case MSG_AT_END: return "At end of message";
    case MSG_NOT_COMPLETED: return "Message not completed";
    case MSG_ENCTYPE_UNSUPPORTED: return "Encryption type not supported";
    case MSG_CRYPT_ERROR: return "Encryption or decryption error";
    case MSG_INVALID: return "Message invalid";
    default: return nullptr;
  }
}

// ---- Reading ----

MsgStatus MsgReadMsgType(MsgData* msg, MsgType* type) {
  if (msg == nullptr || msg->state != MSG_STATE_COMPLETE || type == nullptr) return MSG_INVALID;
  memcpy(type, msg->start + msg->reserve, sizeof *type);
  return MSG_SUCCESS;
}

MsgStatus MsgReadDoAsync(MsgData* msg, int* flag) {
  if (msg == nullptr || msg->state != MSG_STATE_COMPLETE || flag == nullptr) return MSG_INVALID;
  *flag = msg->one_way;
  return MSG_SUCCESS;
}

MsgStatus MsgPeekData(MsgData* msg, int* tag) {
  if (tag == nullptr) return MSG_INVALID;
  MsgStatus status = CheckReadable(msg);
  if (status != MSG_SUCCESS) return status;
  *tag = *msg->cursor;
  return MSG_SUCCESS;
}

MsgStatus MsgReadBool(MsgData* msg, int* value) {
  if (value == nullptr) return MSG_INVALID;
  Reader r;
  MsgStatus status = OpenItem(msg, MSG_TAG_BOOL, &r);
  if (status != MSG_SUCCESS) return status;
  uint8_t byte;
  if (!r.U8(&byte)) return MSG_AT_END;
  *value = byte != 0 ? 1 : 0;
  msg->cursor = r.p;
  return MSG_SUCCESS;
}

MsgStatus MsgReadInt32(MsgData* msg, int32_t* value) {
  if (value == nullptr) return MSG_INVALID;
  Reader r;
  MsgStatus status = OpenItem(msg, MSG_TAG_INT32, &r);
  if (status != MSG_SUCCESS) return status;
  uint32_t raw;
  if (!r.U32(&raw)) return MSG_AT_END;
  memcpy(value, &raw, sizeof raw);
  msg->cursor = r.p;
  return MSG_SUCCESS;
}

MsgStatus MsgReadUInt32(MsgData* msg, uint32_t* value) {
  if (value == nullptr) return MSG_INVALID;
  Reader r;
  MsgStatus status = OpenItem(msg, MSG_TAG_UINT32, &r);
  if (status != MSG_SUCCESS) return status;
  if (!r.U32(value)) return MSG_AT_END;
  msg->cursor = r.p;
  return MSG_SUCCESS;
}

MsgStatus MsgReadString(MsgData* msg, char** str) { return ReadStringItem(msg, MSG_TAG_STRING, str); }

MsgStatus MsgReadPassword(MsgData* msg, char** str) {
  return ReadStringItem(msg, MSG_TAG_PASSWORD, str);
}

MsgStatus MsgReadBlob(MsgData* msg, unsigned char** data, uint32_t* length) {
  if (data == nullptr || length == nullptr) return MSG_INVALID;
  Reader r;
  MsgStatus status = OpenItem(msg, MSG_TAG_BLOB, &r);
  if (status != MSG_SUCCESS) return status;
  const unsigned char* body;
  uint32_t n;
  if (!r.Entry(&body, &n)) return MSG_AT_END;
  unsigned char* copy = nullptr;
  if (body == nullptr) {
    n = 0;
  } else {
    // At least one byte, so a zero-length blob still reads as non-null.
    copy = CopyOut(body, n, n == 0 ? 1 : 0);
    if (copy == nullptr) return MSG_OUT_OF_MEMORY;
  }
  *data = copy;
  *length = n;
  msg->cursor = r.p;
  return MSG_SUCCESS;
}

// A string set as handed out: the entry count sits in a size_t just before the
// first pointer, so that the release also frees the entries after a null one
// (the array itself ends at the first null).
MsgStatus MsgReadStringSet(MsgData* msg, char*** array) {
  static_assert(sizeof(size_t) == sizeof(char*), "the count takes one pointer slot");
  if (array == nullptr) return MSG_INVALID;
  int wipe = msg != nullptr && msg->sensitive;
  const unsigned char* start = msg != nullptr ? msg->cursor : nullptr;
  size_t n = 0;
  char** entries = nullptr;
  MsgStatus status = ReadSet(
      msg, MSG_TAG_SET, 4, &entries,
      [&n](Reader* r, char** e) {
        ++n;
        return ReadStringEntry(r, e);
      },
      [wipe](char** e) { FreeString(*e, wipe); });
  if (status != MSG_SUCCESS) return status;
  char** block = static_cast<char**>(malloc((n + 2) * sizeof(char*)));
  if (block == nullptr) {
    for (size_t i = 0; i < n; ++i) FreeString(entries[i], wipe);
    free(entries);
    msg->cursor = start;
    return MSG_OUT_OF_MEMORY;
  }
  memcpy(block, &n, sizeof n);
  memcpy(block + 1, entries, (n + 1) * sizeof(char*));
  WipeFree(entries, (n + 1) * sizeof(char*), wipe);
  *array = block + 1;
  return MSG_SUCCESS;
}

MsgStatus MsgReadBlobSet(MsgData* msg, MsgBlobEntry** array) {
  int wipe = msg != nullptr && msg->sensitive;
  auto read = [](Reader* r, MsgBlobEntry* e) {
    const unsigned char* body;
    uint32_t n;
    if (!r->Entry(&body, &n)) return MSG_AT_END;
    if (body == nullptr) {
      e->length = kMsgNullLength;
      return MSG_SUCCESS;
    }
    if ((e->data = CopyOut(body, n, 1)) == nullptr) return MSG_OUT_OF_MEMORY;
    e->length = n;
    return MSG_SUCCESS;
  };
  return ReadSet(msg, MSG_TAG_SET, 4, array, read, [wipe](MsgBlobEntry* e) {
    if (e->data != nullptr) WipeFree(e->data, e->length, wipe);
  });
}

MsgStatus MsgReadKeyValueSet(MsgData* msg, MsgKeyValue** array) {
  int wipe = msg != nullptr && msg->sensitive;
  auto read = [](Reader* r, MsgKeyValue* e) {
    MsgStatus status = ReadStringEntry(r, &e->key);
    if (status == MSG_SUCCESS) status = ReadStringEntry(r, &e->value);
    // A pair of nulls would end the array early and hide what follows.
    if (status == MSG_SUCCESS && e->key == nullptr && e->value == nullptr) {
      status = MSG_INCORRECT_TYPE;
    }
    return status;
  };
  return ReadSet(msg, MSG_TAG_KEY_VALUE_SET, 8, array, read, [wipe](MsgKeyValue* e) {
    FreeString(e->key, wipe);
    FreeString(e->value, wipe);
  });
}

MsgStatus MsgReadBoolArray(MsgData* msg, int32_t** array, int count) {
  return ReadItemArray<int>(msg, array, count, MsgReadBool);
}

MsgStatus MsgReadIntArray(MsgData* msg, int32_t** array, int count) {
  return ReadItemArray<int32_t>(msg, array, count, MsgReadInt32);
}

// ---- Writing ----

MsgStatus MsgWriteBool(MsgData* msg, int value) {
  MsgStatus status = BeginItem(msg);
  if (status != MSG_SUCCESS) return status;
  uint8_t byte = value != 0 ? 1 : 0;
  if (!PutTag(msg, MSG_TAG_BOOL) || !Put(msg, &byte, 1)) return Fail(msg, MSG_OUT_OF_MEMORY);
  return MSG_SUCCESS;
}

MsgStatus MsgWriteInt32(MsgData* msg, int32_t value) {
  MsgStatus status = BeginItem(msg);
  if (status != MSG_SUCCESS) return status;
  if (!PutTag(msg, MSG_TAG_INT32) || !Put(msg, &value, sizeof value)) {
    return Fail(msg, MSG_OUT_OF_MEMORY);
  }
  return MSG_SUCCESS;
}

MsgStatus MsgWriteUInt32(MsgData* msg, uint32_t value) {
  MsgStatus status = BeginItem(msg);
  if (status != MSG_SUCCESS) return status;
  if (!PutTag(msg, MSG_TAG_UINT32) || !PutU32(msg, value)) return Fail(msg, MSG_OUT_OF_MEMORY);
  return MSG_SUCCESS;
}

MsgStatus MsgWriteString(MsgData* msg, const char* str) {
  return WriteStringItem(msg, MSG_TAG_STRING, str);
}

MsgStatus MsgWritePassword(MsgData* msg, const char* str) {
  return WriteStringItem(msg, MSG_TAG_PASSWORD, str);
}

MsgStatus MsgWriteBlob(MsgData* msg, const void* data, size_t length) {
  return WriteFramed(msg, MSG_TAG_BLOB, data, length);
}

MsgStatus MsgWriteStringSet(MsgData* msg, const char* const* array) {
  MsgStatus status = CheckWritable(msg);
  if (status != MSG_SUCCESS) return status;
  if (array == nullptr) return MSG_UNEXPECTED_DATA;
  status = BeginSet(msg, MSG_TAG_SET, MSG_SET_STRING_OR_BLOB);
  for (size_t i = 0; status == MSG_SUCCESS && array[i] != nullptr; ++i) {
    status = MsgWriteAppendStringToSet(msg, array[i]);
  }
  if (status == MSG_SUCCESS) CloseSet(msg);
  return status;
}

MsgStatus MsgWriteBeginStringSet(MsgData* msg) {
  return BeginSet(msg, MSG_TAG_SET, MSG_SET_STRING_OR_BLOB);
}

MsgStatus MsgWriteAppendStringToSet(MsgData* msg, const char* str) {
  MsgStatus status = CheckAppend(msg, MSG_SET_STRING_OR_BLOB);
  if (status != MSG_SUCCESS) return status;
  if (str == nullptr) str = "";
  size_t length = strlen(str);
  if (length > kMaxFramedLength) return Fail(msg, MSG_UNEXPECTED_DATA);
  if (!PutEntry(msg, str, length)) return Fail(msg, MSG_OUT_OF_MEMORY);
  ++msg->set_count;
  return MSG_SUCCESS;
}

MsgStatus MsgWriteAppendBlobToSet(MsgData* msg, const void* data, size_t length) {
  MsgStatus status = CheckAppend(msg, MSG_SET_STRING_OR_BLOB);
  if (status != MSG_SUCCESS) return status;
  if (length > kMaxFramedLength) return Fail(msg, MSG_UNEXPECTED_DATA);
  if (!PutEntry(msg, length == 0 ? nullptr : data, length)) return Fail(msg, MSG_OUT_OF_MEMORY);
  ++msg->set_count;
  return MSG_SUCCESS;
}

MsgStatus MsgWriteKeyValueSet(MsgData* msg, const MsgConstKeyValue* pairs) {
  MsgStatus status = CheckWritable(msg);
  if (status != MSG_SUCCESS) return status;
  if (pairs == nullptr) return MSG_UNEXPECTED_DATA;
  status = BeginSet(msg, MSG_TAG_KEY_VALUE_SET, MSG_SET_KEY_VALUE);
  for (size_t i = 0; status == MSG_SUCCESS && (pairs[i].key != nullptr || pairs[i].value != nullptr);
       ++i) {
    status = MsgWriteAppendKeyValuePair(msg, pairs[i].key, pairs[i].value);
  }
  if (status == MSG_SUCCESS) CloseSet(msg);
  return status;
}

MsgStatus MsgWriteBeginKeyValueSet(MsgData* msg) {
  return BeginSet(msg, MSG_TAG_KEY_VALUE_SET, MSG_SET_KEY_VALUE);
}

MsgStatus MsgWriteAppendKeyValuePair(MsgData* msg, const char* key, const char* value) {
  MsgStatus status = CheckAppend(msg, MSG_SET_KEY_VALUE);
  if (status != MSG_SUCCESS) return status;
  if (key == nullptr && value == nullptr) return Fail(msg, MSG_INCORRECT_TYPE);
  size_t key_length = key == nullptr ? 0 : strlen(key);
  size_t value_length = value == nullptr ? 0 : strlen(value);
  if (key_length > kMaxFramedLength || value_length > kMaxFramedLength) {
    return Fail(msg, MSG_UNEXPECTED_DATA);
  }
  if (!PutEntry(msg, key, key_length) || !PutEntry(msg, value, value_length)) {
    return Fail(msg, MSG_OUT_OF_MEMORY);
  }
  ++msg->set_count;
  return MSG_SUCCESS;
}

// ---- Releasing what readers return ----

void FreeString(char* str, int wipe) {
  if (str == nullptr) return;
  WipeFree(str, strlen(str), wipe);
}

void FreeBlob(void* data, size_t length, int wipe) { WipeFree(data, length, wipe); }

void FreeMsgStringSet(char** array, int wipe) {
  if (array == nullptr) return;
  char** block = array - 1;
  size_t n;
  memcpy(&n, block, sizeof n);
  for (size_t i = 0; i < n; ++i) FreeString(array[i], wipe);
  WipeFree(block, (n + 2) * sizeof(char*), wipe);
}

void FreeStringSet(char** array) { FreeMsgStringSet(array, 0); }

void FreeMsgKeyValueSet(MsgKeyValue* array, int wipe) {
  if (array == nullptr) return;
  size_t n = 0;
  for (; array[n].key != nullptr || array[n].value != nullptr; ++n) {
    FreeString(array[n].key, wipe);
    FreeString(array[n].value, wipe);
  }
  WipeFree(array, (n + 1) * sizeof(MsgKeyValue), wipe);
}

size_t StringSetSize(char* const* array) {
  if (array == nullptr) return 0;
  size_t n = 0;
  while (array[n] != nullptr) ++n;
  return n;
}

// ---- For the protected blob module ----

MsgStatus MsgPrepareWrite(MsgData* msg) { return BeginItem(msg); }

MsgStatus MsgAppendRaw(MsgData* msg, const void* data, size_t length) {
  MsgStatus status = CheckWritable(msg);
  if (status != MSG_SUCCESS) return status;
  if (!Put(msg, data, length)) return Fail(msg, MSG_OUT_OF_MEMORY);
  return MSG_SUCCESS;
}

MsgStatus MsgReadFramedItem(MsgData* msg, uint8_t tag, const unsigned char** body,
                            uint32_t* length) {
  if (body == nullptr || length == nullptr) return MSG_INVALID;
  Reader r;
  MsgStatus status = OpenItem(msg, tag, &r);
  if (status != MSG_SUCCESS) return status;
  const unsigned char* data;
  uint32_t n;
  if (!r.Entry(&data, &n) || data == nullptr) return MSG_AT_END;
  *body = data;
  *length = n;
  msg->cursor = r.p;
  return MSG_SUCCESS;
}
