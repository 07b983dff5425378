// Feeds random and mutated buffers to the received-message check and then to
// every reader; under ASan any over-read or leak shows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "fuzz/msg_read_all.h"
#include "mirx/msg.h"
#include "mirx/secrets/protected_blob.h"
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
    EXPECT_EQ(fuzz::MsgReadAll(msg, round % 2 == 1), MSG_SUCCESS);
    MsgFree(msg);
  }
  EXPECT_GT(accepted, 10000);
}

}  // namespace
