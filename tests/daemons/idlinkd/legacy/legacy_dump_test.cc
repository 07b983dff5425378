// The legacy cache dump request: a root-only file of the named object
// cache, refused output paths (result 43, nothing written) and failures of
// the dump itself (an error reply, the partial file removed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"

namespace {

using legacytest::Legacy;

const char* const kCache = "/var/ostrel/dc.cache";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

torvic::IPCStatus Dump(Legacy& l, const std::string& path, const std::string& cache,
                       const std::string& key) {
  torvic::IPCRequest request(IPC_DUMP_CACHE);
  request += path;
  request += cache;
  request += key;
  torvic::IPCReply reply;
  l.Call(request, &reply);
  EXPECT_EQ(IPC_SUCCESS, reply.getResult());
  torvic::IPCStatus status = torvic::ReadStatus(reply);
  torvic::ReadStatus(reply);
  EXPECT_TRUE(reply.atEnd());
  return status;
}

void DumpCases() {
  torvic::TorvicCache cache(new torvic::DBStore, nullptr);
  cache.open(kCache, torvic::DB_CREATE);
  cache.setName(kCache);
  torvic::ADObject alice("CN=alice,CN=Users,DC=example,DC=test");
  alice.setGuid(torvic::Guid::generate());
  alice["sAMAccountName"] = "alice";
  cache.store(alice, {"user:alice"});
  Legacy l(nullptr, &cache);

  // Before the auth request even root is refused.
  EXPECT_EQ(10, Dump(l, "/var/ostrel/early", "dc.cache", "").result);
  EXPECT_NE(0, access("/var/ostrel/early", F_OK));
  l.Authenticate();

  ASSERT_EQ(0, symlink("/var/ostrel/target", "/var/ostrel/link"));
  struct Case {
    const char* what;
    std::string path, cache, key;
    int result;
    std::string contains;  // of the written file; "" when none may exist
  } cases[] = {
      {"whole cache by file name", "/var/ostrel/whole", "dc.cache", "", 0,
       "user:alice guid="},
      {"one key by full name", "/var/ostrel/key", kCache, "user:alice", 0, "alice"},
      {"every cache without a name", "/var/ostrel/all", "", "", 0, "user:alice guid="},
      {"one key of every cache", "/var/ostrel/allkey", "", "user:alice", 0, "sAMAccountName"},
      {"symbolic link", "/var/ostrel/link", "dc.cache", "", 43, ""},
      {"unknown cache", "/var/ostrel/unknown", "nosuch", "", 9, ""},
  };
  for (const Case& c : cases) {
    torvic::IPCStatus status = Dump(l, c.path, c.cache, c.key);
    EXPECT_EQ(c.result, status.result) << c.what;
    if (c.contains.empty()) {
      if (c.path != "/var/ostrel/link") {
        EXPECT_NE(0, access(c.path.c_str(), F_OK)) << c.what;
      }
      continue;
    }
    struct stat st;
    ASSERT_EQ(0, stat(c.path.c_str(), &st)) << c.what;
    EXPECT_EQ(0400u, st.st_mode & 07777) << c.what;
    EXPECT_EQ(0u, st.st_uid) << c.what;
    EXPECT_NE(std::string::npos, ReadFile(c.path).find(c.contains)) << c.what;
  }
  // The link is left as it was and nothing was written through it.
  struct stat st;
  ASSERT_EQ(0, lstat("/var/ostrel/link", &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(0, access("/var/ostrel/target", F_OK));

  torvic::IPCStatus unknown = Dump(l, "/var/ostrel/unknown", "nosuch", "");
  EXPECT_EQ(torvic::QHN_ERR_DIRECTORY, unknown.subsystem);
  EXPECT_EQ("No cache named nosuch: Dump Cache", unknown.text);

  std::vector<std::string> lines = schedtest::LogLines();
  EXPECT_EQ(1, schedtest::CountLines(lines, "Can't open file /var/ostrel/link"));
  EXPECT_EQ(1, schedtest::CountLines(lines, "Only root is allowed to dump cache."));
}

TEST(LegacyDump, RootGetsARootOnlyDumpOthersAndBadPathsNothing) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, schedtest::LogConf());
  EXPECT_TRUE(iso.run(DumpCases));
}

}  // namespace
