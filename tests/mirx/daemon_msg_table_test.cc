// The daemon's message-type table against a hand-kept copy of its rows
// (daemon_msg_types.txt), and the categories by number.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"

namespace {

struct Row {
  uint32_t type;
  std::string name;
  uint32_t flags;
};

std::vector<Row> ExpectedRows() {
  std::ifstream in(OSTREL_SOURCE_DIR "/tests/mirx/daemon_msg_types.txt");
  EXPECT_TRUE(in.good());
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Row r;
    std::string rest;
    EXPECT_TRUE(static_cast<bool>(fields >> r.type >> r.name >> r.flags)) << line;
    EXPECT_FALSE(static_cast<bool>(fields >> rest)) << line;
    rows.push_back(r);
  }
  return rows;
}

TEST(DaemonMsgTable, HoldsExactlyTheListedRows) {
  const std::vector<Row> want = ExpectedRows();
  ASSERT_EQ(169u, want.size());
  const MsgDefinitionTable* t = GetMsgTable();
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(want.size(), t->count);
  for (size_t i = 0; i < want.size(); ++i) {
    const MsgDefinitionEntry& e = t->entries[i];
    EXPECT_EQ(want[i].type, e.type) << i;
    EXPECT_EQ(want[i].name, e.name) << want[i].type;
    EXPECT_EQ(want[i].flags, e.flags) << want[i].type;
  }
}

TEST(DaemonMsgTable, FlagsReachTheLibraryLookups) {
  const MsgDefinitionTable* t = GetMsgTable();
  for (const Row& r : ExpectedRows()) {
    ASSERT_TRUE(r.flags == MSG_FLAG_NONE || r.flags == MSG_FLAG_SENSITIVE ||
                r.flags == MSG_FLAG_AUTH || r.flags == MSG_FLAG_ONEWAY)
        << r.type;
    EXPECT_STREQ(r.name.c_str(), MsgTableGetMsgTypeName(t, r.type));
    EXPECT_STREQ(r.name.c_str(), MsgTypeNameOrUnknown(r.type));
    EXPECT_EQ(r.flags == MSG_FLAG_SENSITIVE || r.flags == MSG_FLAG_AUTH,
              MsgTableHasSensitiveData(t, r.type) == 1)
        << r.type;
    EXPECT_EQ(r.flags == MSG_FLAG_AUTH, MsgTableGetAuthRequired(t, r.type) == 1) << r.type;
    EXPECT_EQ(r.flags == MSG_FLAG_ONEWAY, MsgTableGetDoAsync(t, r.type) == 1) << r.type;
  }
}

TEST(DaemonMsgTable, SortedUniqueAndWithinSixteenBits) {
  const MsgDefinitionTable* t = GetMsgTable();
  EXPECT_TRUE(MsgTableIsSorted(t));
  for (uint32_t i = 0; i < t->count; ++i) {
    EXPECT_LT(t->entries[i].type, 65536u);
    if (i > 0) {
      EXPECT_LT(t->entries[i - 1].type, t->entries[i].type);
    }
  }
}

TEST(DaemonMsgTable, CategoryDependsOnTheNumberAlone) {
  struct {
    uint32_t type, category;
  } cases[] = {
      {0, MSGCAT_SESSION},    {3, MSGCAT_SESSION},      {9, MSGCAT_SESSION},
      {10, MSGCAT_NONE},      {99, MSGCAT_NONE},        {100, MSGCAT_CONTROL},
      {106, MSGCAT_CONTROL},  {199, MSGCAT_CONTROL},    {200, MSGCAT_KRB5},
      {299, MSGCAT_KRB5},     {300, MSGCAT_NONE},       {499, MSGCAT_NONE},
      {500, MSGCAT_NSS},      {526, MSGCAT_NSS},        {699, MSGCAT_NSS},
      {700, MSGCAT_PAM},      {713, MSGCAT_PAM},        {799, MSGCAT_PAM},
      {800, MSGCAT_ZONE},     {899, MSGCAT_ZONE},       {900, MSGCAT_QUIL},
      {940, MSGCAT_QUIL},     {999, MSGCAT_QUIL},       {1000, MSGCAT_NONE},
      {1099, MSGCAT_NONE},    {1100, MSGCAT_VNI},       {1199, MSGCAT_VNI},
      {1200, MSGCAT_AT},      {1299, MSGCAT_AT},        {1300, MSGCAT_PAM_CLOUD},
      {1399, MSGCAT_PAM_CLOUD}, {1400, MSGCAT_CLI},     {1499, MSGCAT_CLI},
      {1500, MSGCAT_NONE},    {65535, MSGCAT_NONE},     {0xffffffffu, MSGCAT_NONE},
  };
  for (const auto& c : cases) {
    uint32_t got = 0xdeadbeef;  // overwritten with 0 first, then the range's code
    GetMsgTypeCategory(c.type, &got);
    EXPECT_EQ(c.category, got) << c.type;
  }
  GetMsgTypeCategory(100, nullptr);  // nothing to store, nothing happens
}

TEST(DaemonMsgTable, UnlistedTypesHaveNoNameNoFlagsAndNoMessage) {
  const MsgDefinitionTable* t = GetMsgTable();
  for (uint32_t type : {4u, 106u, 526u, 713u, 940u, 1303u, 1500u, 65535u}) {
    EXPECT_EQ(nullptr, MsgTableGetMsgTypeName(t, type)) << type;
    EXPECT_STREQ("<unknown>", MsgTypeNameOrUnknown(type)) << type;
    EXPECT_EQ(0, MsgTableHasSensitiveData(t, type)) << type;
    EXPECT_EQ(0, MsgTableGetAuthRequired(t, type)) << type;
    EXPECT_EQ(0, MsgTableGetDoAsync(t, type)) << type;
    MsgStatus status = 0;
    EXPECT_EQ(nullptr, MsgNew(static_cast<MsgType>(type), 1, t, 48, &status)) << type;
    EXPECT_EQ(MSG_INVALID, status) << type;
  }
}

}  // namespace
