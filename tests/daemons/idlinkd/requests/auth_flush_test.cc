// Cache flushing of the daemon's connections: one object with its extension
// objects from both caches, whole flushes refused while disconnected unless
// forced, and forced flushes only for root or the user concerned.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "daemons/idlinkd/background/cache_flusher.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/offline_auth.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADObject;
using torvic::Guid;
using torvic::TorvicCache;

class FlushClient : public torvic::IPCClient {
 public:
  FlushClient(int fd, TorvicCache* gc, TorvicCache* dc)
      : IPCClient(fd, nullptr, nullptr, gc, dc, nullptr) {}
  bool processRequest() override { return true; }
  CheckedCCache checkCreds(const std::string*) override { return CheckedCCache(); }
};

ADObject Object(const std::string& cn, unsigned uid = 0) {
  ADObject o;
  o.setGuid(Guid::generate());
  o.dn("CN=" + cn + ",DC=example,DC=test");
  if (uid != 0) o[TORVIC_UID] = uid;
  return o;
}

// Both caches hold: a user (uid 1001) with two extension objects, and
// another object.
struct Caches {
  explicit Caches(const harness::TempDir& tmp)
      : dc(new torvic::DBStore, nullptr), gc(new torvic::DBStore, nullptr) {
    dc.open(tmp.sub("dc.cache"), torvic::DB_CREATE);
    gc.open(tmp.sub("gc.cache"), torvic::DB_CREATE);
    user = Object("alice", 1001);
    ext1 = Object("ext1");
    ext2 = Object("ext2");
    other = Object("other");
    user[TORVIC_OBJ_EXTENDED].addVal(ext1.guid().toString());
    user[TORVIC_OBJ_EXTENDED].addVal(ext2.guid().toString());
    for (TorvicCache* c : {&dc, &gc})
      for (const ADObject& o : {user, ext1, ext2, other}) c->store(o);
  }
  bool cached(const ADObject& o) { return !dc.fetch(o.guid()).isNull() || !gc.fetch(o.guid()).isNull(); }
  TorvicCache dc, gc;
  ADObject user, ext1, ext2, other;
};

int Code(const std::function<void()>& f) {
  try {
    f();
  } catch (const TORVICException& e) {
    return e.rc();
  }
  return -1;
}

// Runs `body` with a connection whose peer is `uid`, in a private namespace.
void AsPeer(uid_t uid, const std::function<void(FlushClient&)>& body, Caches& caches) {
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([&] {
    pid_t pid = fork();
    if (pid == 0) {
      if (uid != 0 && setresuid(uid, uid, uid) != 0) _exit(3);
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(4);
      FlushClient c(sv[0], &caches.gc, &caches.dc);
      body(c);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }));
}

TEST(AuthFlush, OneObjectGoesWithItsExtensionsFromBothCaches) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  Caches k(tmp);
  AsPeer(0, [&](FlushClient& c) {
    EXPECT_EQ(0u, c.flusher().flushCache(Guid::generate().toString(), false));  // unknown: not an error
    EXPECT_EQ(0u, c.flusher().flushCache(k.user, true));
    EXPECT_FALSE(k.cached(k.user));
    EXPECT_FALSE(k.cached(k.ext1));
    EXPECT_FALSE(k.cached(k.ext2));
    EXPECT_TRUE(k.cached(k.other));
  }, k);
}

TEST(AuthFlush, WholeFlushWhileDisconnectedOnlyWhenForced) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  Caches k(tmp);
  AsPeer(0, [&](FlushClient& c) {
    std::string all;
    EXPECT_EQ(19u, c.flusher().flushCache(all, false));
    EXPECT_TRUE(k.cached(k.user));
    EXPECT_TRUE(k.cached(k.other));
    ADObject none(nullptr);
    EXPECT_EQ(0u, c.flusher().flushCache(none, true));
    EXPECT_FALSE(k.cached(k.user));
    EXPECT_FALSE(k.cached(k.other));
  }, k);
}

TEST(AuthFlush, ForcedFlushOnlyForRootOrTheUserConcerned) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  Caches k(tmp);
  // The cache files belong to root; the other user's process gets its own
  // readable copies of them here.
  chmod(tmp.sub("dc.cache").c_str(), 0666);
  chmod(tmp.sub("gc.cache").c_str(), 0666);
  chmod(tmp.path().c_str(), 0777);
  AsPeer(1002, [&](FlushClient& c) {
    EXPECT_EQ(BE_PERMISSION, Code([&] { c.flusher().flushCache(std::string(), true); }));
    EXPECT_EQ(BE_PERMISSION, Code([&] { c.flusher().flushCache(k.user, true); }));
    EXPECT_EQ(BE_PERMISSION, Code([&] { c.flusher().flushCache(k.other, true); }));
    EXPECT_TRUE(k.cached(k.user));
    EXPECT_TRUE(k.cached(k.other));
  }, k);
  AsPeer(1001, [&](FlushClient& c) {
    EXPECT_EQ(BE_PERMISSION, Code([&] { c.flusher().flushCache(std::string(), true); }));
    EXPECT_EQ(0u, c.flusher().flushCache(k.user, true));  // alice's own object
    EXPECT_FALSE(k.cached(k.user));
    EXPECT_TRUE(k.cached(k.other));
  }, k);
}

}  // namespace
