#include "mirx/msg_table.h"

#include <gtest/gtest.h>

#include <set>

#include "mirx/qvm_priv_msg_table.h"

namespace {

TEST(MsgTable, AuditingTableShape) {
  const MsgDefinitionTable* t = QVMPrivGetMsgTable();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 87u);
  EXPECT_EQ(MsgTableIsSorted(t), 1);
  EXPECT_STREQ(MsgTableGetMsgTypeName(t, 0), "DISCONNECT");
  EXPECT_STREQ(MsgTableGetMsgTypeName(t, 3500), "VNQueryIsFbSessionAuditEnabled");
  EXPECT_STREQ(MsgTableGetMsgTypeName(t, 3), "_ProcessAuthChallenge2");
  EXPECT_STREQ(MsgTableGetMsgTypeName(t, 107), "ControlLog2");
  EXPECT_STREQ(MsgTableGetMsgTypeName(t, 1501), "NSSGetPasswdDataByUID2");
  EXPECT_EQ(MsgTableGetMsgTypeName(t, 32), nullptr);
  EXPECT_EQ(MsgTableGetMsgTypeName(t, 3501), nullptr);
  EXPECT_EQ(MsgTableGetMsgTypeName(t, 0xFFFFFFFFu), nullptr);
}

TEST(MsgTable, AuditingTableFlags) {
  const MsgDefinitionTable* t = QVMPrivGetMsgTable();
  const std::set<uint32_t> sensitive_only = {500, 501, 1500, 1501};
  const std::set<uint32_t> authenticated = {20,  21,  30,  31,  33,  34,  35,  36,  37,
                                            38,  39,  70,  71,  72,  73,  74,  92,  120,
                                            121, 130, 151, 170, 180, 201, 202, 203, 204,
                                            205, 206, 207, 602, 603, 3000, 3050, 3100};
  for (uint32_t i = 0; i < t->count; ++i) {
    uint32_t type = t->entries[i].type;
    bool auth = authenticated.count(type) > 0;
    bool sens = auth || sensitive_only.count(type) > 0;
    EXPECT_EQ(MsgTableHasSensitiveData(t, type), sens ? 1 : 0) << type;
    EXPECT_EQ(MsgTableGetAuthRequired(t, type), auth ? 1 : 0) << type;
    EXPECT_EQ(MsgTableGetDoAsync(t, type), 0) << type;
  }
  EXPECT_EQ(MsgTableGetAuthRequired(t, 500), 0);
  EXPECT_EQ(MsgTableGetAuthRequired(t, 20), 1);
}

TEST(MsgTable, FlagBitsAndMisses) {
  const MsgDefinitionEntry entries[] = {
      {1, "auth-bit-only", MSG_FLAG_AUTH_REQUIRED},
      {2, "one-way", MSG_FLAG_ONE_WAY},
      {7, "all", MSG_FLAG_SENSITIVE | MSG_FLAG_AUTH_REQUIRED | MSG_FLAG_ONE_WAY},
  };
  const MsgDefinitionTable t = {3, entries};
  EXPECT_EQ(MsgTableHasSensitiveData(&t, 1), 0);
  EXPECT_EQ(MsgTableGetAuthRequired(&t, 1), 0);
  EXPECT_EQ(MsgTableGetDoAsync(&t, 2), 1);
  EXPECT_EQ(MsgTableGetAuthRequired(&t, 7), 1);
  EXPECT_EQ(MsgTableGetDoAsync(&t, 7), 1);
  EXPECT_EQ(MsgTableGetDoAsync(&t, 3), 0);

  EXPECT_EQ(MsgTableGetMsgTypeName(nullptr, 1), nullptr);
  EXPECT_EQ(MsgTableHasSensitiveData(nullptr, 1), 0);
  EXPECT_EQ(MsgTableGetAuthRequired(nullptr, 1), 0);
  EXPECT_EQ(MsgTableGetDoAsync(nullptr, 1), 0);
  const MsgDefinitionTable empty = {0, nullptr};
  EXPECT_EQ(MsgTableGetMsgTypeName(&empty, 1), nullptr);

  const MsgDefinitionEntry unsorted_entries[] = {{9, "a", 0}, {1, "b", 0}, {5, "c", 0}};
  const MsgDefinitionTable unsorted = {3, unsorted_entries};
  EXPECT_EQ(MsgTableIsSorted(&unsorted), 0);
  EXPECT_EQ(MsgTableIsSorted(&t), 1);
}

}  // namespace
