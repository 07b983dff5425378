// ticketclone on caches that kinit filled from the test domain's KDC.
#include <gtest/gtest.h>

#include <string>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

class TicketcloneDc : public ::testing::Test {
 protected:
  void InDomain(const std::function<void()>& body) {
    TEST_DC_OR_SKIP(dc_);
    harness::Isolated iso = programrun::UnjoinedHost();
    dc_.isolate(iso);
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      body();
    }));
  }

  // kinit for `user` into `cache`; a service ticket too when `service` is
  // given.
  void Kinit(const std::string& user, const std::string& cache, const std::string& service = "") {
    const harness::DcAccount* account = dc_.user(user);
    ASSERT_NE(account, nullptr);
    Result r = RunProgram("/usr/bin/kinit", {"-c", cache, user + "@" + dc_.realm()},
                          account->password + "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (service.empty()) return;
    setenv("KRB5CCNAME", cache.c_str(), 1);
    r = RunProgram("/usr/bin/kvno", {service});
    unsetenv("KRB5CCNAME");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The principals of `cache` as klist lists them: the default one, then
  // each credential's server.
  std::string Principals(const std::string& cache) {
    Result r = RunProgram("/usr/bin/klist", {"-c", cache});
    if (r.status != 0) return "klist " + std::to_string(r.status) + ": " + r.err;
    std::string out;
    size_t pos = 0;
    while (pos < r.out.size()) {
      size_t end = r.out.find('\n', pos);
      if (end == std::string::npos) end = r.out.size();
      std::string line = r.out.substr(pos, end - pos);
      pos = end + 1;
      if (line.rfind("Default principal: ", 0) == 0) out += line.substr(19) + "\n";
      // Credential lines: "<start> <start time> <expiry> <expiry time> <server>".
      size_t last = line.rfind(' ');
      if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])) && last != std::string::npos)
        out += line.substr(last + 1) + "\n";
    }
    return out;
  }

  harness::TestDc dc_;
  harness::TempDir tmp_;
};

TEST_F(TicketcloneDc, CopiesEveryCredentialInOrder) {
  InDomain([&] {
    const std::string a = "FILE:" + tmp_.sub("a"), b = "FILE:" + tmp_.sub("b");
    Kinit("alice", a, "ldap/" + dc_.host());
    std::string source = Principals(a);
    ASSERT_NE(source.find("alice@" + dc_.realm()), std::string::npos) << source;
    ASSERT_NE(source.find("krbtgt/"), std::string::npos) << source;
    ASSERT_NE(source.find("ldap/"), std::string::npos) << source;
    Result r = RunProgram(TICKETCLONE, {a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(Principals(b), source);
    // The source is untouched.
    EXPECT_EQ(Principals(a), source);
  });
}

TEST_F(TicketcloneDc, TargetIsReplacedNotMerged) {
  InDomain([&] {
    const std::string a = "FILE:" + tmp_.sub("a"), b = "FILE:" + tmp_.sub("b");
    Kinit("alice", a);
    Kinit("bob", b, "ldap/" + dc_.host());
    Result r = RunProgram(TICKETCLONE, {a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Principals(b), Principals(a));
    EXPECT_EQ(Principals(b).find("bob@"), std::string::npos);
  });
}

TEST_F(TicketcloneDc, OneCacheUnderTwoNamesKeepsItsTickets) {
  InDomain([&] {
    const std::string path = tmp_.sub("a");
    Kinit("alice", "FILE:" + path);
    std::string before = Principals("FILE:" + path);
    Result r = RunProgram(TICKETCLONE, {path, "FILE:" + path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Principals("FILE:" + path), before);
  });
}

}  // namespace
