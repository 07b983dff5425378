// The typed reader of one current-protocol request.
//
// A handler reads the fields in the order the client wrote them; every read
// moves the message's cursor past its field. Each failure of the message
// library becomes an exception:
//   status 203 (end of message, or no data left)  torvic::EndOfFileException,
//                                                   code 0
//   any other status                              BaseException, code = the
//                                                   status (0 for the blob
//                                                   and protected-blob readers)
// each with the reader's own text ("No more data while reading Int32", "Error
// reading int32 from request message", ...).
//
// Secrets end in Shredder objects; the library's copies of passwords,
// protected strings and key/value sets are zeroed before they are freed.
#ifndef OSTREL_IDLINKD_REQUEST_MSG_H
#define OSTREL_IDLINKD_REQUEST_MSG_H

#include <stdint.h>

#include <list>
#include <string>
#include <utility>

#include "mirx/msg.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

// How this daemon's message classes (RequestMsg, ReplyMsg) report a failed
// call of the message library: the error policy of mirx/typed_msg.h.
struct MsgErrors {
  // torvic::EndOfFileException, code 0.
  [[noreturn]] static void endOfMessage(const char* text);
  // BaseException with `code`.
  [[noreturn]] static void fault(MsgStatus code, const char* text);
};

class RequestMsg {
 public:
  // Takes ownership of the received message; the destructor releases it with
  // MsgFree (which zeroes the buffer of a sensitive type).
  explicit RequestMsg(MsgData* msg);
  ~RequestMsg();
  RequestMsg(const RequestMsg&) = delete;
  RequestMsg& operator=(const RequestMsg&) = delete;

  // With `optional` a field the client may leave out at the end: any failure
  // gives 0 (false) instead of an exception and leaves the cursor where it was.
  // A non-zero byte is true.
  bool readBool(bool optional = false);
  int32_t readInt32(bool optional = false);
  uint32_t readUInt32(bool optional = false);

  // A null string reads as "" too.
  std::string readString();
  // A password field; a null one leaves `out` unchanged.
  void readPassword(Shredder& out);
  // A protected blob whose plaintext is the text and one terminating zero
  // byte: `out` gets the plaintext without its last byte ("" for a plaintext
  // of one byte or none); a null result leaves `out` unchanged.
  void readProtectedString(Shredder& out);

  // A malloc'd copy (release with free()) and its length; null and 0 for the
  // null blob.
  void readBlob(unsigned char** data, uint32_t* length);
  // A blob of exactly `expectedLength` bytes copied to `buffer`. Another
  // length throws torvic::EndOfFileException (code 0) "Request message blob
  // has unexpected length" and leaves `buffer` untouched.
  void readBlob(void* buffer, uint32_t expectedLength);
  // The decrypted plaintext, malloc'd (release with free()), and its length.
  void readProtectedBlob(unsigned char** data, uint32_t* length);

  // Appends the members in order up to (not including) the first null one.
  void readStringSet(std::list<std::string>& out);
  // The library's null-terminated array; release it with FreeMsgStringSet.
  void readStringSet(char*** out);
  // Appends the pairs in order up to (not including) the first whose key or
  // value is null.
  void readKeyValuePairs(std::list<std::pair<std::string, std::string>>& out);

 private:
  MsgData* msg_;
};

}  // namespace torvic

#endif
