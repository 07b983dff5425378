// Looks at what the message layer hands back to the allocator (every free()
// of the library passes the watcher of free_watch.h first).
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <string>

#include "mirx/msg.h"
#include "mirx/qvm_priv_msg_table.h"
#include "free_watch.h"

namespace {

const char kMarker[] = "S3CRET-MARKER-7731";

struct Watch {
  const void* object = nullptr;  // the MsgData to look at when freed
  bool object_zero = false;
  int blocks_with_marker = 0;
} g_watch;

void Inspect(void* p) {
  if (p == g_watch.object) {
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    g_watch.object_zero = true;
    for (size_t i = 0; i < sizeof(MsgData); ++i) {
      if (bytes[i] != 0) g_watch.object_zero = false;
    }
  }
  size_t size = malloc_usable_size(p);
  if (memmem(p, size, kMarker, sizeof kMarker - 1) != nullptr) ++g_watch.blocks_with_marker;
}

// Builds a message holding the marker, grows it through several moves, and
// frees it; returns what was seen.
Watch BuildAndFree(MsgType type, bool complete) {
  MsgStatus status;
  MsgData* msg = MsgNew(type, 0, QVMPrivGetMsgTable(), 48, &status);
  EXPECT_NE(msg, nullptr);
  g_watch = Watch();
  g_watch.object = msg;
  freewatch::Watch(Inspect);
  MsgWritePassword(msg, kMarker);
  std::string filler(3000, 'f');
  for (int i = 0; i < 20; ++i) MsgWriteBlob(msg, filler.data(), filler.size());
  if (complete) {
    EXPECT_EQ(MsgComplete(msg), MSG_SUCCESS);
  }
  MsgFree(msg);
  freewatch::Watch(nullptr);
  Watch seen = g_watch;
  g_watch = Watch();
  return seen;
}

TEST(MsgWipe, SensitiveMessagesLeaveNoSecretBehind) {
  for (bool complete : {false, true}) {
    Watch seen = BuildAndFree(500, complete);  // NSSGetPasswdDataByName: sensitive
    EXPECT_EQ(seen.blocks_with_marker, 0) << complete;
    EXPECT_TRUE(seen.object_zero) << complete;
  }
}

TEST(MsgWipe, OrdinaryMessagesAreNotWipedOnRelease) {
  // Shows the inspection works: the final buffer of a plain type keeps its bytes.
  Watch seen = BuildAndFree(10, true);  // VNPing
  EXPECT_EQ(seen.blocks_with_marker, 1);
  EXPECT_FALSE(seen.object_zero);
}

TEST(MsgWipe, WipingFreeHelpers) {
  char* s = strdup(kMarker);
  g_watch = Watch();
  freewatch::Watch(Inspect);
  FreeString(s, 1);
  EXPECT_EQ(g_watch.blocks_with_marker, 0);
  s = strdup(kMarker);
  FreeString(s, 0);
  freewatch::Watch(nullptr);
  EXPECT_EQ(g_watch.blocks_with_marker, 1);
  g_watch = Watch();
}

}  // namespace
