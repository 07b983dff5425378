// Takes a complete local RPC message apart with every item reader in turn,
// releasing what each hands out, until the message is used up or no reader
// takes the next item. Shared by the libFuzzer harness and the unit fuzz test.
#ifndef OSTREL_FUZZ_MSG_READ_ALL_H
#define OSTREL_FUZZ_MSG_READ_ALL_H

#include <stdlib.h>

#include "mirx/msg.h"
#include "mirx/secrets/protected_blob.h"

namespace fuzz {

// Set items are read as string sets, or with `blobSets` as blob sets. Returns
// the status of the type reader.
inline MsgStatus MsgReadAll(MsgData* msg, bool blobSets) {
  MsgType type;
  int flag;
  MsgStatus status = MsgReadMsgType(msg, &type);
  MsgReadDoAsync(msg, &flag);
  for (int guard = 0; guard < 100000; ++guard) {
    int tag = -1;
    if (MsgPeekData(msg, &tag) != MSG_SUCCESS || tag == MSG_TAG_END) break;
    int b;
    int32_t i;
    uint32_t u;
    char* s;
    unsigned char* blob;
    uint32_t blen;
    size_t plen;
    char** set;
    MsgBlobEntry* blobs;
    MsgKeyValue* kv;
    int32_t* array;
    if (MsgReadBool(msg, &b) == MSG_SUCCESS) continue;
    if (MsgReadInt32(msg, &i) == MSG_SUCCESS) continue;
    if (MsgReadUInt32(msg, &u) == MSG_SUCCESS) continue;
    if (MsgReadString(msg, &s) == MSG_SUCCESS) {
      FreeString(s, 1);
      continue;
    }
    if (MsgReadPassword(msg, &s) == MSG_SUCCESS) {
      FreeString(s, 1);
      continue;
    }
    if (MsgReadBlob(msg, &blob, &blen) == MSG_SUCCESS) {
      FreeBlob(blob, blen, 1);
      continue;
    }
    if (blobSets && MsgReadBlobSet(msg, &blobs) == MSG_SUCCESS) {
      for (size_t k = 0; blobs[k].data != nullptr || blobs[k].length != 0; ++k) free(blobs[k].data);
      free(blobs);
      continue;
    }
    if (!blobSets && MsgReadStringSet(msg, &set) == MSG_SUCCESS) {
      FreeMsgStringSet(set, 1);
      continue;
    }
    if (MsgReadKeyValueSet(msg, &kv) == MSG_SUCCESS) {
      FreeMsgKeyValueSet(kv, 1);
      continue;
    }
    if (MsgReadProtectedBlob(msg, &blob, &plen, nullptr) == MSG_SUCCESS) {
      FreeBlob(blob, plen, 1);
      continue;
    }
    if (MsgReadIntArray(msg, &array, 2) == MSG_SUCCESS) {
      free(array);
      continue;
    }
    break;  // nothing reads this item
  }
  return status;
}

}  // namespace fuzz

#endif
