// The daemon's zone requests through its socket server, against the test
// domain controller: a user or group dropped from the object cache and
// fetched again, for root only.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemons/idlinkd/dc/pam_dc_fixture.h"

namespace {

using namespace pamtest;  // NOLINT: the PAM tests' requests and types

Mirx2Items Refresh(int32_t type, const char* name, uint32_t options) {
  return {I::Int32(type), I::String(std::string(name)), I::UInt32(options)};
}

class ZoneRequestsDc : public PamDc {};

TEST_F(ZoneRequestsDc, RefreshObject) {
  // Cached objects stay while the test runs.
  Serve("idlinkd.object.cache.life: 3600\n", [&](RelayProcess&) {
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, Reply(800, {I::String(std::string("anyone"))}));
    EXPECT_EQ(Mirx2Items{I::Int32(7)}, AskAs(kNobody, 801, Refresh(0, "alice", 4)).items);
    EXPECT_EQ(Mirx2Items{I::Int32(6)}, Reply(801, Refresh(2, "alice", 4)));
    // bob was never looked up; alice is after 700.
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, Reply(801, Refresh(0, "bob", 4)));
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, Reply(801, Refresh(0, "bob", 6)));  // no refresh
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, Reply(700, {I::String(std::string("alice"))}));
    EXPECT_EQ(Mirx2Items{I::Int32(2)}, Reply(801, Refresh(0, "alice", 4)));
    EXPECT_EQ(Mirx2Items{I::Int32(4)}, Reply(801, Refresh(0, "alice", 0)));
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, Reply(801, Refresh(0, "alice", 4)));
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, Reply(801, Refresh(0, "alice", 0)));
    // Fetched again: its GUID, and it is cached once more.
    Mirx2Items fetched = Reply(801, Refresh(0, "alice", 2));
    ASSERT_EQ(2u, fetched.size());
    EXPECT_EQ(0, fetched[0].number);
    ASSERT_EQ(1u, fetched[1].entries.size());
    EXPECT_EQ(32u, fetched[1].entries[0].value_or("").size());
    EXPECT_EQ(Mirx2Items{I::Int32(2)}, Reply(801, Refresh(0, "alice", 4)));
    EXPECT_EQ(Mirx2Items{I::Int32(1)}, Reply(801, Refresh(0, "nosuchuser", 2)));
    // A group with its membership.
    Mirx2Items group = Reply(801, Refresh(1, "bigteam", 3));
    ASSERT_EQ(2u, group.size());
    EXPECT_EQ(0, group[0].number);
    EXPECT_EQ(1, LogCount("Refresh membership."));
    EXPECT_EQ(Mirx2Items{I::Int32(2)}, Reply(801, Refresh(1, "bigteam", 4)));
    EXPECT_EQ(Mirx2Outcome::kClosed, Ask(801, {I::Int32(0), I::String(std::string("alice"))}).kind);
  });
}

}  // namespace
