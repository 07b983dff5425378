// Feeds random and mutated buffers to the received-message check and then to
// every reader; under ASan any over-read or leak shows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "mirx/msg.h"
#include "mirx/protected_blob.h"
#include "mirx/qvm_priv_msg_table.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A valid message of several kinds to mutate.
Bytes Seed(std::mt19937& rng) {
  MsgStatus status;
  MsgData* msg = MsgNew(500, 0, QVMPrivGetMsgTable(), 0, &status);
  int n = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 9) {
      case 0: MsgWriteBool(msg, 1); break;
      case 1: MsgWriteInt32(msg, -7); break;
      case 2: MsgWriteUInt32(msg, 7); break;
      case 3: MsgWriteString(msg, i % 2 ? "text" : nullptr); break;
      case 4: MsgWritePassword(msg, "pw"); break;
      case 5: MsgWriteBlob(msg, "\x01\x02\x03", 3); break;
      case 6: {
        const char* set[] = {"a", "bc", nullptr};
        MsgWriteStringSet(msg, set);
        break;
      }
      case 7: {
        MsgConstKeyValue kv[] = {{"k", "v"}, {nullptr, "w"}, {nullptr, nullptr}};
        MsgWriteKeyValueSet(msg, kv);
        break;
      }
      case 8: MsgWriteProtectedBlob(msg, "0123456789", 10, nullptr); break;
    }
  }
  MsgComplete(msg);
  size_t length = 0;
  unsigned char* data = MsgGetData(msg, &length, &status);
  Bytes out(data, data + length);
  MsgFree(msg);
  return out;
}

// Tries every reader in turn until the message is used up.
void ReadAll(MsgData* msg) {
  MsgType type;
  int flag;
  EXPECT_EQ(MsgReadMsgType(msg, &type), MSG_SUCCESS);
  MsgReadDoAsync(msg, &flag);
  for (int guard = 0; guard < 1000; ++guard) {
    int tag = -1;
    if (MsgPeekData(msg, &tag) != MSG_SUCCESS || tag == MSG_TAG_END) return;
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
    if (MsgReadBlobSet(msg, &blobs) == MSG_SUCCESS) {
      for (size_t k = 0; blobs[k].data != nullptr || blobs[k].length != 0; ++k) free(blobs[k].data);
      free(blobs);
      continue;
    }
    if (MsgReadStringSet(msg, &set) == MSG_SUCCESS) {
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
    return;  // nothing reads this item
  }
}

TEST(MsgFuzz, RandomAndMutatedBuffers) {
  std::mt19937 rng(20261218);
  const MsgDefinitionTable* table = QVMPrivGetMsgTable();
  int accepted = 0;
  for (int round = 0; round < 200000; ++round) {
    Bytes b;
    if (round % 4 == 0) {
      b.resize(rng() % 40);
      for (auto& c : b) c = static_cast<unsigned char>(rng() % 12);  // mostly small tags
    } else {
      b = Seed(rng);
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !b.empty(); ++e) {
        size_t at = rng() % b.size();
        switch (rng() % 4) {
          case 0: b[at] = static_cast<unsigned char>(rng()); break;
          case 1: b.resize(at); break;  // truncate
          case 2: b.insert(b.begin() + static_cast<long>(at), static_cast<unsigned char>(rng())); break;
          case 3: b[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
        }
      }
    }
    // Exact-size heap copies so ASan catches a read one past the end.
    unsigned char* data = static_cast<unsigned char*>(malloc(b.empty() ? 1 : b.size()));
    if (!b.empty()) memcpy(data, b.data(), b.size());
    MsgStatus status = -1;
    MsgData* msg = MsgNewFromData(data, b.size(), 0, table, 0, &status);
    if (msg == nullptr) {
      EXPECT_EQ(status, MSG_INVALID);
      free(data);
      continue;
    }
    ++accepted;
    ReadAll(msg);
    MsgFree(msg);
  }
  EXPECT_GT(accepted, 10000);
}

}  // namespace
