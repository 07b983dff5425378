// Reading calls off a record-marked TCP stream: whole records only,
// fragments joined, the size limit, pipelined calls.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <string>

#include "daemons/ypbridged/rpc/rpc_transport.h"

namespace {

std::string Fragment(const std::string& body, bool last) {
  uint32_t h = htonl(static_cast<uint32_t>(body.size()) | (last ? 0x80000000u : 0));
  return std::string(reinterpret_cast<const char*>(&h), 4) + body;
}

TEST(RecordMarking, TakesWholeRecordsOnly) {
  std::string rec;
  size_t used = 0;
  bool tooLong = false;
  std::string stream = Fragment("abc", false) + Fragment("de", true) + Fragment("next", true);
  for (size_t cut = 0; cut < 4 + 3 + 4 + 2; ++cut)
    EXPECT_FALSE(nis::TakeRecord(stream.substr(0, cut), 100, &rec, &used, &tooLong)) << cut;
  ASSERT_TRUE(nis::TakeRecord(stream, 100, &rec, &used, &tooLong));
  EXPECT_EQ("abcde", rec);
  ASSERT_TRUE(nis::TakeRecord(stream.substr(used), 100, &rec, &used, &tooLong));
  EXPECT_EQ("next", rec);

  // A header promising more than the limit is refused before its bytes come.
  std::string huge = Fragment(std::string(10, 'x'), false);
  uint32_t h = htonl(0x80000000u | 70000u);
  huge += std::string(reinterpret_cast<const char*>(&h), 4);
  EXPECT_FALSE(nis::TakeRecord(huge, nis::MAX_TCP_CALL, &rec, &used, &tooLong));
  EXPECT_TRUE(tooLong);
  // Empty fragments add up to nothing but still end the record.
  EXPECT_TRUE(nis::TakeRecord(Fragment("", false) + Fragment("", true), 10, &rec, &used, &tooLong));
  EXPECT_EQ("", rec);
}

}  // namespace
