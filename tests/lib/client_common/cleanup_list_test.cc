#include "lib/client_common/cleanup_list.h"

#include <vector>

#include <gtest/gtest.h>

#include "lib/client_common/string_util.h"

namespace {

std::vector<int> g_order;

void Record(void* arg) { g_order.push_back(Ptr2Int(arg)); }

TEST(CleanupList, RunsEveryEntryOnceInReverseOrderAcrossBlocks) {
  for (int count : {0, 1, 50, 51, 120}) {
    g_order.clear();
    CleanupList* list = InitCleanup();
    ASSERT_NE(list, nullptr);
    for (int i = 1; i <= count; ++i) EXPECT_EQ(AddCleanup(list, Record, Int2Ptr(i)), list);
    DoCleanup(list);
    ASSERT_EQ(g_order.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(g_order[i], count - i) << count;
  }
}

TEST(CleanupList, NullList) {
  EXPECT_EQ(AddCleanup(nullptr, Record, nullptr), nullptr);
  DoCleanup(nullptr);
}

}  // namespace
