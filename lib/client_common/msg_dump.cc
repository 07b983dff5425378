#include "lib/client_common/msg_dump.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirx/grow_buffer.h"

CLIENT_BUILD_BEGIN

namespace {

// Reads the item stream between `p` and `end`; every read checks the
// bytes left first.
struct Reader {
  const unsigned char* p;
  const unsigned char* end;
  // While a set is still open in a building message: where its count is,
  // and the count to use there.
  const unsigned char* openCount;
  uint32_t openEntries;

  bool take(void* out, size_t n) {
    if (static_cast<size_t>(end - p) < n) return false;
    memcpy(out, p, n);
    p += n;
    return true;
  }
  bool u32(uint32_t* v) {
    const unsigned char* at = p;
    if (!take(v, sizeof *v)) return false;
    if (at == openCount) *v = openEntries;
    return true;
  }
};

void Put(GrowBuffer* out, const char* s) { GrowBufPuts(out, s); }

void PutNumber(GrowBuffer* out, const char* format, long long v) {
  char num[32];
  snprintf(num, sizeof num, format, v);
  GrowBufPuts(out, num);
}

// A string item's body; false when the bytes run out.
bool String(Reader& r, GrowBuffer* out, const char* absent) {
  uint32_t n;
  if (!r.take(&n, sizeof n)) return false;
  if (n == kMsgNullLength) {
    Put(out, absent);
    return true;
  }
  if (static_cast<size_t>(r.end - r.p) < n) return false;
  GrowBufPutc(out, '"');
  GrowBufPutmem(out, n, r.p);
  GrowBufPutc(out, '"');
  r.p += n;
  return true;
}

void Hex(GrowBuffer* out, const unsigned char* bytes, uint32_t n) {
  static const char* digits = "0123456789abcdef";
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0) GrowBufPutc(out, ' ');
    GrowBufPutc(out, digits[bytes[i] >> 4]);
    GrowBufPutc(out, digits[bytes[i] & 15]);
  }
}

// One item after its tag; 1 done, 0 incomplete, -1 unknown tag.
int Item(Reader& r, int tag, GrowBuffer* out) {
  switch (tag) {
    case MSG_TAG_BOOL: {
      unsigned char b;
      if (!r.take(&b, 1)) return 0;
      Put(out, b ? "True" : "False");
      return 1;
    }
    case MSG_TAG_INT32: {
      int32_t v;
      if (!r.take(&v, sizeof v)) return 0;
      PutNumber(out, "%lld", v);
      return 1;
    }
    case MSG_TAG_UINT32: {
      uint32_t v;
      if (!r.take(&v, sizeof v)) return 0;
      PutNumber(out, "u%lld", v);
      return 1;
    }
    case MSG_TAG_STRING:
      return String(r, out, "STRING:0") ? 1 : 0;
    case MSG_TAG_PASSWORD: {
      uint32_t n;
      if (!r.take(&n, sizeof n)) return 0;
      if (n == kMsgNullLength) {
        Put(out, "PASSWORD:0");
        return 1;
      }
      if (static_cast<size_t>(r.end - r.p) < n) return 0;
      r.p += n;
      Put(out, "(password)");
      return 1;
    }
    case MSG_TAG_BLOB:
    case MSG_TAG_PROTECTED_BLOB: {
      uint32_t n;
      if (!r.take(&n, sizeof n)) return 0;
      if (n == kMsgNullLength && tag == MSG_TAG_BLOB) {
        Put(out, "BLOB:0");
        return 1;
      }
      if (static_cast<size_t>(r.end - r.p) < n) return 0;
      Put(out, tag == MSG_TAG_BLOB ? "BLOB:[" : "PROTECTED_BLOB:[");
      PutNumber(out, "%lld", n);
      Put(out, "](");
      if (tag == MSG_TAG_BLOB)
        Hex(out, r.p, n);
      else
        Put(out, "protected");  // the sealed bytes stay out of the log
      Put(out, ")");
      r.p += n;
      return 1;
    }
    case MSG_TAG_SET:
    case MSG_TAG_KEY_VALUE_SET: {
      uint32_t count;
      if (!r.u32(&count)) return 0;
      const bool kv = tag == MSG_TAG_KEY_VALUE_SET;
      Put(out, kv ? "kv(" : "ss(");
      for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) GrowBufPutc(out, ',');
        if (kv) GrowBufPutc(out, '(');
        if (!String(r, out, "STRING:0")) return 0;
        if (kv) {
          GrowBufPutc(out, ',');
          if (!String(r, out, "STRING:0")) return 0;
          GrowBufPutc(out, ')');
        }
      }
      Put(out, ")");
      return 1;
    }
  }
  return -1;
}

}  // namespace

char* Msg2String(MsgData* msg) {
  if (msg == nullptr) return strdup("Msg=0");
  Reader r{nullptr, nullptr, nullptr, 0};
  if (msg->state == MSG_STATE_COMPLETE) {
    r.p = msg->start;
    r.end = msg->end;
  } else if (msg->state == MSG_STATE_BUILDING) {
    r.p = reinterpret_cast<const unsigned char*>(GrowBufPeek(&msg->buf));
    r.end = r.p + GrowBufSize(&msg->buf);
    if (msg->open_set != MSG_SET_NONE) {
      r.openCount = r.p + msg->set_count_offset;
      r.openEntries = msg->set_count;
    }
  } else {
    return strdup("");
  }
  GrowBuffer out;
  NewGrowBuffer(&out, 512);
  if (r.p == nullptr || static_cast<size_t>(r.end - r.p) < msg->reserve + sizeof(MsgType)) {
    Put(&out, "<msg-type-missing>");
  } else {
    r.p += msg->reserve;
    MsgType type;
    r.take(&type, sizeof type);
    const char* name = MsgTableGetMsgTypeName(msg->table, type);
    if (name != nullptr)
      Put(&out, name);
    else
      PutNumber(&out, "%lld", type);
    Put(&out, "[");
    for (bool first = true;; first = false) {
      unsigned char tag;
      if (!r.take(&tag, 1)) {
        Put(&out, "<incomplete>");
        break;
      }
      if (tag == MSG_TAG_END) {
        Put(&out, "]");
        break;
      }
      if (!first) GrowBufPutc(&out, ',');
      int done = Item(r, tag, &out);
      if (done == 0) {
        Put(&out, "<incomplete>");
        break;
      }
      if (done < 0) {
        Put(&out, "<unknown MsgType>");
        break;
      }
    }
  }
  GrowBufPutc(&out, '\0');
  size_t n = GrowBufSize(&out);
  char* text = static_cast<char*>(malloc(n));
  if (text != nullptr) memcpy(text, GrowBufPeek(&out), n);
  GrowBufFree(&out, 0);
  return text;
}

char* EscapeCefString(char* buffer, size_t size, const char* text) {
  if (buffer == nullptr || size == 0) return nullptr;
  if (text == nullptr) {
    buffer[0] = '\0';
    return nullptr;
  }
  size_t o = 0;
  const char* s = text;
  while (*s != '\0' && o < size - 1) {
    if (*s == '\\' || *s == '|' || *s == '=') buffer[o++] = '\\';
    buffer[o++] = *s++;  // at most the last byte
  }
  if (*s == '\0' && o < size) {
    buffer[o] = '\0';
    return buffer;
  }
  buffer[size - 1] = '\0';
  return nullptr;
}

CLIENT_BUILD_END
