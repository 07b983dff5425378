// After a zone-free join the daemon's cache is preloaded by a child of the
// tool: its users, with --loadgroups its groups too (the group listing
// walked to its end); --noinit and a pre-staged cache skip it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/tools/directory/hostenlist/dc/hostenlist_dc_fixture.h"

namespace {

using namespace hostenlisttest;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(HostenlistDc, CacheIsPreloadedAfterTheJoin) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool preloads;
    bool groups;
  } cases[] = {
      {"users", {}, true, false},
      {"users and groups", {"-G"}, true, true},
      {"no preload", {"-i"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsFreshHost([&] {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-w", domain()});
      const auto start = std::chrono::steady_clock::now();
      programrun::Result r = Join(args);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.err.find("Initializing cache\n") != std::string::npos, c.preloads) << r.err;
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Exception during cache load"), std::string::npos) << r.err;
      // The child ended by itself, long before the preload's limit.
      EXPECT_LT(took, std::chrono::seconds(60));
      const std::string log = daemonrun::ReadAll(daemonrun::kLog);
      EXPECT_EQ(Count(log, "Start list person."), c.preloads ? 1u : 0u) << log;
      EXPECT_EQ(Count(log, "Start list group.  Truncate membership 1"), c.groups ? 1u : 0u) << log;
    });
  }
}

}  // namespace
