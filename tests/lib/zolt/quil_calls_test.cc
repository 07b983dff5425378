// Client API calls that the loader cannot make: without a library, and with
// a library that exports none of the entry points. The process-wide loader
// is made at start-up, so each case runs this program again inside a mount
// namespace whose library directory holds the chosen library (or nothing).
#include "zolt/quil_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/lib/zolt/quil_child.h"
#include "zolt/ad_group_list.h"

namespace {

void RunInChild(const std::string& test, const std::string& library) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("QuilCallsChild.DISABLED_" + test, library);
}

// What every call reports when it cannot be made; `text` is the code's text.
void ExpectFailuresWithoutCrash(const std::string& text) {
  EXPECT_EQ(zolt::QuilCodeText(-1), text);
  qhnLdapSearchHandle* handle = nullptr;
  const char* attributes[] = {"Keywords", nullptr};
  EXPECT_EQ(zolt::ldapSearchGCDC(nullptr, "", "(Keywords=x)", attributes, 2, 0, 0, &handle), -1);
  EXPECT_EQ(handle, nullptr);

  zolt::AdGuidList guids;
  guids.push_back(std::make_shared<zolt::AdGuid>("00112233445566778899aabbccddeeff@example.test"));
  zolt::AdGuidList unresolved;
  try {
    zolt::AdGroupList groups(guids, &unresolved);
    ADD_FAILURE() << "no session can be opened";
  } catch (const zolt::QuilException& e) {
    EXPECT_EQ(e.rc(), -1);
    EXPECT_EQ(std::string(e.what()), "Unable to connect to idlinkd: " + text);
  }
}

TEST(QuilCallsChild, DISABLED_NoLibrary) {
  ASSERT_FALSE(zolt::QuilDynamicLoader::GetInstance()->isLoaded());
  ExpectFailuresWithoutCrash("client API library not loaded (-1)");
}

TEST(QuilCallsChild, DISABLED_LibraryWithoutEntryPoints) {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  ASSERT_TRUE(q->isLoaded());
  ASSERT_FALSE(q->isQuilCoreAvailable());
  ExpectFailuresWithoutCrash("client API code -1");
}

TEST(QuilCallsTest, NoLibrary) { RunInChild("NoLibrary", ""); }

TEST(QuilCallsTest, LibraryWithoutEntryPoints) {
  RunInChild("LibraryWithoutEntryPoints", std::string(QUIL_STUB_DIR) + "/quil_none.so");
}

}  // namespace
