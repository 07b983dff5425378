// Messages of the local RPC protocol.
//
// A message is one contiguous buffer (integers in host byte order; both peers
// run on one host):
//   [reserve bytes]  session header, zero-filled, written by the session layer
//   [2]              message type (MsgType)
//   items...         each a one-byte tag and a body (MsgTag below)
//   [1]              end marker: tag 0
// Item bodies:
//   bool             1 byte, 0 or 1
//   int32, uint32    4 bytes
//   string, password, blob, protected blob
//                    u32 length L, then L bytes (no terminator); L = 0xFFFFFFFF
//                    marks null and nothing follows (protected blob: never null)
//   string/blob set  u32 count N, then N entries framed like a string
//   key/value set    u32 count N, then N pairs of entries (key, value)
//
// A message is building (writers append), failed (a write went wrong; it can
// never be completed or sent) or complete (readers take it apart with a cursor).
// Values handed out by readers are malloc'd copies owned by the caller.
// A message of a type the table marks sensitive is zeroed before release.
// A message object is used by one thread at a time.
#ifndef OSTREL_MIRX_MSG_H
#define OSTREL_MIRX_MSG_H

#include <stddef.h>
#include <stdint.h>

#include "mirx/grow_buffer.h"
#include "mirx/msg_table.h"

typedef uint16_t MsgType;

// 0 for success, 200-207 for message operations (below), 400-428 for session
// operations (owned by the session module).
typedef int MsgStatus;

enum : MsgStatus {
  MSG_SUCCESS = 0,
  MSG_OUT_OF_MEMORY = 200,        // "Out of memory"
  MSG_UNEXPECTED_DATA = 201,      // "Unexpected data"
  MSG_INCORRECT_TYPE = 202,       // "Incorrect data type"
  MSG_AT_END = 203,               // "At end of message"
  MSG_NOT_COMPLETED = 204,        // "Message not completed"
  MSG_ENCTYPE_UNSUPPORTED = 205,  // "Encryption type not supported"
  MSG_CRYPT_ERROR = 206,          // "Encryption or decryption error"
  MSG_INVALID = 207,              // "Message invalid"
};

// Item tags.
enum : uint8_t {
  MSG_TAG_END = 0,
  MSG_TAG_BOOL = 1,
  MSG_TAG_INT32 = 2,
  MSG_TAG_UINT32 = 3,
  MSG_TAG_STRING = 4,
  MSG_TAG_PASSWORD = 5,
  MSG_TAG_BLOB = 6,
  MSG_TAG_SET = 7,
  MSG_TAG_KEY_VALUE_SET = 8,
  MSG_TAG_PROTECTED_BLOB = 9,
};

// Length or count that marks a null string, blob or entry.
constexpr uint32_t kMsgNullLength = 0xFFFFFFFFu;

// The largest header any session uses; server replies and all messages of the
// auditing programs reserve it.
constexpr uint32_t kMsgMaxHeaderReserve = 48;

enum MsgState { MSG_STATE_BUILDING, MSG_STATE_FAILED, MSG_STATE_COMPLETE };
enum MsgOpenSet { MSG_SET_NONE, MSG_SET_STRING_OR_BLOB, MSG_SET_KEY_VALUE };

struct MsgData {
  MsgState state;
  const MsgDefinitionTable* table;  // borrowed
  int sensitive;                    // from the table at creation
  int one_way;                      // from the table at creation
  int sig_checks;                   // signature-check mark (MsgSetSigChecks)
  uint32_t reserve;                 // header bytes in front of the type

  // While building.
  GrowBuffer buf;
  MsgOpenSet open_set;
  uint32_t set_count;       // entries appended to the open set
  size_t set_count_offset;  // offset of the open set's count field in buf

  // Once complete: the owned buffer and the read cursor.
  unsigned char* start;
  unsigned char* end;
  const unsigned char* cursor;
};

// A key/value pair as read (malloc'd strings, either may be null).
struct MsgKeyValue {
  char* key;
  char* value;
};
// A key/value pair to write.
struct MsgConstKeyValue {
  const char* key;
  const char* value;
};
// An entry of a blob set as read: a null entry has length 0xFFFFFFFF and a null
// pointer; otherwise a malloc'd copy with one extra terminating zero byte.
struct MsgBlobEntry {
  uint32_t length;
  unsigned char* data;
};

// ---- Creation, completion, release ----

// A new building message of `type` with `reserve` zero bytes in front, or null
// with *status 207 (null table or type not listed) or 200. `flags` is ignored.
// `status` may be null.
MsgData* MsgNew(MsgType type, int flags, const MsgDefinitionTable* table, uint32_t reserve,
                MsgStatus* status);
// Wraps a received buffer (reserve, type, items, end marker) as a complete
// message after checking it; null with *status 207 (null data, size below
// reserve + 2, invalid items) or 200. With `copy` the bytes are copied; without,
// the message takes over `data` (malloc'd) on success and frees it with itself;
// on failure the caller keeps it.
MsgData* MsgNewFromData(void* data, size_t size, int copy, const MsgDefinitionTable* table,
                        uint32_t reserve, MsgStatus* status);
// Closes an open set, appends the end marker and makes the message complete.
// 207 for a null or failed message, 203 for one not building.
MsgStatus MsgComplete(MsgData* msg);
// The complete buffer (reserve included) and its length; null with *status 204
// when not complete, 207 when null or failed.
unsigned char* MsgGetData(MsgData* msg, size_t* length, MsgStatus* status);
// Frees the message in any state (null: nothing); sensitive ones are zeroed
// first, buffer and object.
void MsgFree(MsgData* msg);
void MsgSetSigChecks(MsgData* msg, int on);
// The fixed text of a message status 200-207; null for any other value.
const char* MsgErr2Str(MsgStatus status);

// ---- Reading (complete messages) ----
// A reader returns 207 for a null or incomplete message (or a missing
// out-parameter), 203 at the end of the items, 202 for another item's tag (the
// cursor stays on the tag, so another reader may be tried), 203 for a body that
// runs past the end.

// The type (at the reserve offset; the cursor does not move).
MsgStatus MsgReadMsgType(MsgData* msg, MsgType* type);
// The one-way flag.
MsgStatus MsgReadDoAsync(MsgData* msg, int* flag);
// The tag of the next item without consuming it (MSG_TAG_END at the end).
MsgStatus MsgPeekData(MsgData* msg, int* tag);
MsgStatus MsgReadBool(MsgData* msg, int* value);
MsgStatus MsgReadInt32(MsgData* msg, int32_t* value);
MsgStatus MsgReadUInt32(MsgData* msg, uint32_t* value);
// A terminated copy, or null for a null string. Release with FreeString.
MsgStatus MsgReadString(MsgData* msg, char** str);
MsgStatus MsgReadPassword(MsgData* msg, char** str);
// A copy of exactly *length bytes, or null and 0 for a null blob.
MsgStatus MsgReadBlob(MsgData* msg, unsigned char** data, uint32_t* length);
// N+1 string pointers, the last null (a null entry reads as null, which also
// ends the array for StringSetSize). Release with FreeMsgStringSet (never
// free): it frees the entries after a null one too.
MsgStatus MsgReadStringSet(MsgData* msg, char*** array);
// N+1 records ended by {0, null}. The caller frees each data and the array.
MsgStatus MsgReadBlobSet(MsgData* msg, MsgBlobEntry** array);
// N+1 pairs ended by {null, null}. A pair whose key and value are both null is
// refused (202). Release with FreeMsgKeyValueSet.
MsgStatus MsgReadKeyValueSet(MsgData* msg, MsgKeyValue** array);
// `count` consecutive bool (int32) items into a malloc'd array; count <= 0 gives
// null without reading. Items read before a failure stay consumed.
MsgStatus MsgReadBoolArray(MsgData* msg, int32_t** array, int count);
MsgStatus MsgReadIntArray(MsgData* msg, int32_t** array, int count);

// ---- Writing (building messages) ----
// A writer returns 207 for a null or failed message and 203 for one not
// building; any later failure turns the message into failed.
// Lengths above 0xFFFFFFFE cannot be framed and are refused with 201.

MsgStatus MsgWriteBool(MsgData* msg, int value);
MsgStatus MsgWriteInt32(MsgData* msg, int32_t value);
MsgStatus MsgWriteUInt32(MsgData* msg, uint32_t value);
// A null pointer is written as the null string.
MsgStatus MsgWriteString(MsgData* msg, const char* str);
MsgStatus MsgWritePassword(MsgData* msg, const char* str);
// Null data is written as the null blob.
MsgStatus MsgWriteBlob(MsgData* msg, const void* data, size_t length);
// A null-terminated array; null gives 201 and leaves the message as it was.
MsgStatus MsgWriteStringSet(MsgData* msg, const char* const* array);
// Opens a string-or-blob set; entries follow with the two appends below.
MsgStatus MsgWriteBeginStringSet(MsgData* msg);
// A null string is written as the empty string. 201 (and failure) without an
// open string-or-blob set.
MsgStatus MsgWriteAppendStringToSet(MsgData* msg, const char* str);
// Null data or length 0 is written as a null entry.
MsgStatus MsgWriteAppendBlobToSet(MsgData* msg, const void* data, size_t length);
// Pairs ended by {null, null}; null gives 201 and leaves the message as it was.
MsgStatus MsgWriteKeyValueSet(MsgData* msg, const MsgConstKeyValue* pairs);
MsgStatus MsgWriteBeginKeyValueSet(MsgData* msg);
// 201 (and failure) without an open key/value set; 202 (and failure) when both
// key and value are null.
MsgStatus MsgWriteAppendKeyValuePair(MsgData* msg, const char* key, const char* value);

// ---- Releasing what readers return ----

void FreeString(char* str, int wipe);
void FreeBlob(void* data, size_t length, int wipe);
// The two take only arrays of MsgReadStringSet.
void FreeMsgStringSet(char** array, int wipe);
void FreeStringSet(char** array);
void FreeMsgKeyValueSet(MsgKeyValue* array, int wipe);
// Entries before the terminating null; 0 for null.
size_t StringSetSize(char* const* array);

// ---- For the protected blob module ----

// Checks writability and closes an open set (see the writers above).
MsgStatus MsgPrepareWrite(MsgData* msg);
// Appends raw bytes to a building message; on failure marks it failed.
MsgStatus MsgAppendRaw(MsgData* msg, const void* data, size_t length);
// Readability and tag check, then the u32 length and body of a length-framed
// item; on success the cursor moves past it and *body/*length point into the
// message (never null-length: 0xFFFFFFFF gives 203).
MsgStatus MsgReadFramedItem(MsgData* msg, uint8_t tag, const unsigned char** body,
                            uint32_t* length);

#endif
