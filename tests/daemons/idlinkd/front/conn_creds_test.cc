// The credential-cache checks of the daemon's connections: a named cache
// belongs to the peer only when its type can prove it (a private regular
// file of the peer's uid and gid); names the Kerberos library cannot resolve
// and connections without a known peer are refused.
#include <gtest/gtest.h>
#include <krb5/krb5.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "daemons/idlinkd/legacy/ipc_client1.h"
#include "harness/tempdir.h"
#include "tests/daemons/idlinkd/requests/login_driver.h"
#include "ulmo/torvic_exception.h"

namespace {

constexpr uid_t kUid = 43210;
constexpr gid_t kGid = 43211;

// An empty but valid FILE credential cache at `path`.
void MakeCache(const std::string& path) {
  krb5_context ctx;
  ASSERT_EQ(0, krb5_init_context(&ctx));
  krb5_ccache cc;
  ASSERT_EQ(0, krb5_cc_resolve(ctx, ("FILE:" + path).c_str(), &cc));
  krb5_principal p;
  ASSERT_EQ(0, krb5_parse_name(ctx, "someone@EXAMPLE.TEST", &p));
  ASSERT_EQ(0, krb5_cc_initialize(ctx, cc, p));
  krb5_free_principal(ctx, p);
  krb5_cc_close(ctx, cc);
  krb5_free_context(ctx);
}

// The daemon's end of a connection whose peer runs as kUid/kGid.
int ConnectionFromOtherUser(const harness::TempDir& tmp) {
  std::string path = tmp.sub("sock");
  int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 1) != 0) return -1;
  chmod(path.c_str(), 0777);
  chmod(tmp.path().c_str(), 0755);
  pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(kGid, kGid, kGid) != 0 || setresuid(kUid, kUid, kUid) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    char c;
    (void)!read(fd, &c, 1);  // until the parent closes
    _exit(0);
  }
  int fd = accept(lfd, nullptr, nullptr);
  close(lfd);
  return fd;
}

TEST(ConnCreds, OwnershipOfNamedCaches) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  harness::TempDir tmp;
  int fd = ConnectionFromOtherUser(tmp);
  ASSERT_GE(fd, 0);
  logintest::DriverClient client(fd, nullptr);

  const std::string own = tmp.sub("own"), rootOwned = tmp.sub("root"), open = tmp.sub("open"),
                    otherGroup = tmp.sub("group"), link = tmp.sub("link");
  for (const std::string& p : {own, rootOwned, open, otherGroup}) MakeCache(p);
  ASSERT_EQ(0, chown(own.c_str(), kUid, kGid));
  ASSERT_EQ(0, chmod(own.c_str(), 0600));
  ASSERT_EQ(0, chown(open.c_str(), kUid, kGid));
  ASSERT_EQ(0, chmod(open.c_str(), 0644));
  ASSERT_EQ(0, chown(otherGroup.c_str(), kUid, 0));
  ASSERT_EQ(0, symlink(own.c_str(), link.c_str()));

  struct {
    std::string name;
    bool accepted;
    const char* textStart;  // of the refusal, or null
  } cases[] = {
      {"FILE:" + own, true, nullptr},
      {own, true, nullptr},  // no type: a FILE cache
      {"FILE:" + rootOwned, false, nullptr},
      {"FILE:" + open, false, nullptr},
      {"FILE:" + otherGroup, false, nullptr},
      {"FILE:" + link, false, nullptr},
      {"FILE:" + tmp.sub("missing"), false, nullptr},
      {"MEMORY:x", false, nullptr},
      {"NOSUCHTYPE:x", false, "resolve cache:"},
  };
  for (const auto& c : cases) {
    try {
      client.checkCreds(&c.name);
      EXPECT_TRUE(c.accepted) << c.name;
    } catch (const KerberosException& e) {
      EXPECT_FALSE(c.accepted) << c.name << ": " << e.what();
      if (c.textStart) {
        EXPECT_EQ(0u, std::string(e.what()).find(c.textStart)) << e.what();
      }
    }
  }
  EXPECT_THROW(client.checkCreds(nullptr), KerberosException);
  // Root is held to the same rule: its own caches only.
  int peer = -1;
  logintest::DriverClient rootClient(logintest::LocalPair(&peer), nullptr);
  std::string ownName = "FILE:" + own, rootName = "FILE:" + rootOwned;
  EXPECT_THROW(rootClient.checkCreds(&ownName), KerberosException);
  ASSERT_EQ(0, chmod(rootOwned.c_str(), 0600));
  EXPECT_NO_THROW(rootClient.checkCreds(&rootName));
  close(peer);
  shutdown(fd, SHUT_RDWR);  // ends the peer process
  while (wait(nullptr) > 0) {
  }
}

TEST(ConnCreds, LegacyConnectionWithoutAuthenticatedPeerIsRefused) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  torvic::IPCClient1 client(sv[0], nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string name = "FILE:/tmp/krb5cc_0";
  try {
    client.checkCreds(&name);
    ADD_FAILURE() << "accepted";
  } catch (const BaseException& e) {
    EXPECT_EQ(BE_PERMISSION, e.rc());
    EXPECT_STREQ("client unauthenticated", e.what());
  }
  close(sv[1]);
}

}  // namespace
