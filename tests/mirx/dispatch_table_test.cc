// The one lookup from a request's type to its row.
#include "mirx/dispatch_table.h"

#include <gtest/gtest.h>

namespace {

struct Ctx {
  int ran = 0;
};

void One(Ctx& c) { c.ran = 1; }
void Two(Ctx& c) { c.ran = 2; }
void Three(Ctx& c) { c.ran = 3; }

TEST(DispatchTable, RowsGivenInAnyOrderAreFoundByType) {
  DispatchTable<Ctx> table({{900, Three}, {10, One, DispatchAccess::ROOT_ONLY, "stop"}, {501, Two}});
  for (uint32_t type : {10u, 501u, 900u}) {
    const DispatchRow<Ctx>* row = table.find(type);
    ASSERT_NE(row, nullptr) << type;
    EXPECT_EQ(row->type, type);
  }
  EXPECT_EQ(table.find(10)->access, DispatchAccess::ROOT_ONLY);
  EXPECT_STREQ(table.find(10)->announce, "stop");
  EXPECT_EQ(table.find(501)->access, DispatchAccess::ANY_PEER);
  EXPECT_EQ(table.find(501)->announce, nullptr);
  Ctx c;
  table.find(900)->handler(c);
  EXPECT_EQ(c.ran, 3);
  for (uint32_t type : {0u, 9u, 11u, 500u, 502u, 901u, 0xffffffffu}) EXPECT_EQ(table.find(type), nullptr) << type;
}

TEST(DispatchTable, TwoRowsOfOneTypeAreRefused) {
  EXPECT_THROW(DispatchTable<Ctx>({{5, One}, {7, Two}, {5, Three}}), std::logic_error);
}

TEST(DispatchTable, AnAddedRowReplacesItsTypeOrTakesItsPlace) {
  DispatchTable<Ctx> table({{5, One}, {9, Two}});
  table.add({5, Three});
  table.add({7, Two});
  table.add({1, One});
  ASSERT_EQ(table.rows().size(), 4u);
  uint32_t last = 0;
  for (const auto& r : table.rows()) {
    EXPECT_GT(r.type, last);
    last = r.type;
  }
  Ctx c;
  table.find(5)->handler(c);
  EXPECT_EQ(c.ran, 3);
  ASSERT_NE(table.find(7), nullptr);
}

}  // namespace
