// Health information and network change of the daemon's connections, and
// the offline pieces around saved service tickets and password times that
// need no domain: status records, the health history, the network-down and
// not-connected rows, the reconnect task of a network change, the password
// times of a user, and a saved ticket that cannot be read.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/offline_auth.h"
#include "daemons/idlinkd/password_validator.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/sys_status.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "tests/daemons/idlinkd/requests/auth_failure.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using authtest::Failure;
using torvic::ADObject;
using torvic::SysStatusMap;

class HealthClient : public torvic::IPCClient {
 public:
  HealthClient(int fd, torvic::ADAgent* agent, torvic::TorvicCache* dc)
      : IPCClient(fd, nullptr, agent, nullptr, dc, nullptr) {}
  bool processRequest() override { return true; }
  CheckedCCache checkCreds(const std::string*) override { return CheckedCCache(); }
};

// A connection of this (root) process over a socket pair.
struct Connection {
  explicit Connection(torvic::ADAgent* agent, torvic::TorvicCache* dc = nullptr) {
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    client.reset(new HealthClient(sv[0], agent, dc));
  }
  ~Connection() { close(sv[1]); }
  int sv[2] = {-1, -1};
  std::unique_ptr<HealthClient> client;
};

void Isolated(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, schedtest::LogConf());
  EXPECT_TRUE(iso.run(body));
}

SysStatusMap Status(int classId, int code, const char* what, int sys, int qhn, int result) {
  SysStatusMap s;
  s.init(classId, code, what, static_cast<torvic::qhnErrSystem>(sys), qhn,
         static_cast<torvic::ValidationResult>(result), "");
  return s;
}

TEST(Health, FreshRecordIsASuccessAndAnyFailureFieldMakesAnError) {
  SysStatusMap s;
  EXPECT_FALSE(s.hasError());
  EXPECT_EQ(s.getClassID(), 0);
  EXPECT_EQ(s.getWhat(), "");
  struct Case {
    int code, sys, qhn, result;
    bool error;
  } cases[] = {{0, 0, 0, 0, false}, {-1, 0, 0, 0, true}, {0, 6, 0, 0, true},
               {0, 0, 42, 0, true}, {0, 0, 0, 35, true}};
  for (const Case& k : cases) {
    EXPECT_EQ(Status(16, k.code, "x", k.sys, k.qhn, k.result).hasError(), k.error)
        << k.code << " " << k.sys << " " << k.qhn << " " << k.result;
  }
}

TEST(Health, HistoryNamesTheLowestUnhealthySubsystemUntilItRecovers) {
  torvic::ClearSystemHealth();
  EXPECT_FALSE(torvic::FindUnhealthySubSystem().hasError());
  torvic::SetSubSystemHealth(torvic::QHN_ERR_NETWORK, Status(16, -1, "dns", 6, 42, 35));
  torvic::SetSubSystemHealth(torvic::QHN_ERR_DIRECTORY, Status(23, -1, "ldap", 2, 10, 16));
  EXPECT_FALSE(torvic::IsSubSystemHealthy(torvic::QHN_ERR_DIRECTORY));
  EXPECT_EQ(torvic::FindUnhealthySubSystem().getWhat(), "ldap");
  torvic::SetSubSystemHealth(torvic::QHN_ERR_DIRECTORY, SysStatusMap());  // recovered
  EXPECT_TRUE(torvic::IsSubSystemHealthy(torvic::QHN_ERR_DIRECTORY));
  EXPECT_EQ(torvic::FindUnhealthySubSystem().getWhat(), "dns");
  torvic::ClearSystemHealth();
  EXPECT_TRUE(torvic::IsSubSystemHealthy(torvic::QHN_ERR_NETWORK));
  EXPECT_FALSE(torvic::FindUnhealthySubSystem().hasError());
}

TEST(Health, NetworkDownComesFirst) {
  ISOLATED_OR_SKIP();
  Isolated([] {
    // A network namespace of its own has only a loopback interface.
    ASSERT_EQ(0, unshare(CLONE_NEWNET));
    EXPECT_FALSE(torvic::IsNetworkUp());
    torvic::SetSubSystemHealth(torvic::QHN_ERR_DIRECTORY, Status(5, 1, "other", 2, 1, 9));
    Connection c(nullptr);
    SysStatusMap s;
    c.client->health().systemHealthInfo(s);
    EXPECT_EQ(s.getClassID(), 16);
    EXPECT_EQ(s.getECode(), -1);
    EXPECT_EQ(s.getWhat(), "");
    EXPECT_EQ(s.getWhat2(), "");
    EXPECT_EQ(s.getErrSystem(), 6);
    EXPECT_EQ(s.getQhnCode(), 42);
    EXPECT_EQ(s.getVResult(), 35);
  });
}

TEST(Health, AnAgentWithoutConnectionIsReportedBeforeTheHistory) {
  ISOLATED_OR_SKIP();
  if (!torvic::IsNetworkUp()) GTEST_SKIP() << "the host has no network interface up";
  Isolated([] {
    torvic::SetSubSystemHealth(torvic::QHN_ERR_NETWORK, Status(5, 1, "other", 6, 1, 9));
    torvic::ADAgentConfig config;
    config.domain = "example.test";
    torvic::ADAgent agent(config);  // never started
    for (torvic::ADAgent* a : {&agent, static_cast<torvic::ADAgent*>(nullptr)}) {
      Connection c(a);
      SysStatusMap s;
      c.client->health().systemHealthInfo(s);
      EXPECT_EQ(s.getClassID(), 23);
      EXPECT_EQ(s.getECode(), -1);
      EXPECT_EQ(s.getErrSystem(), 2);
      EXPECT_EQ(s.getQhnCode(), 10);
      EXPECT_EQ(s.getVResult(), 16);
    }
  });
}

// A main queue that is shutting down.
class ClosingQueue : public torvic::TimeQueue {
 public:
  ClosingQueue() : TimeQueue("closing", 0) {}
  void post(const zolt::QueueAblePtr&) override {
    throw torvic::EndOfFileException(-1, "queue closed", __FILE__, __LINE__, "EndOfFileException");
  }
};

TEST(NetworkChange, PostsTheReconnectAndAgesTheBindingsOrUpdatesDnsInPlace) {
  ISOLATED_OR_SKIP();
  enum Queue { NONE, OPEN, CLOSING };
  struct Case {
    Queue queue;
    int agings, dns;
    size_t queued;
  } cases[] = {{OPEN, 1, 0, 1}, {NONE, 0, 1, 0}, {CLOSING, 1, 0, 0}};
  for (const Case& k : cases) {
    Isolated([&] {
      schedtest::FakeServices fake;
      torvic::TimeQueue* queue = nullptr;
      if (k.queue == OPEN) queue = torvic::TimeQueue::getTimeQueue(torvic::MAIN_RUN_QUEUE, true, 0);
      if (k.queue == CLOSING) {
        torvic::Lock lock(torvic::RunQueue::gQueues.getMutex());
        torvic::RunQueue::gQueues[torvic::MAIN_RUN_QUEUE] = new ClosingQueue;
      }
      Connection c(fake.agent());
      c.client->health().networkChange();
      EXPECT_EQ(fake.agings.load(), k.agings) << k.queue;
      EXPECT_EQ(fake.dns.load(), k.dns) << k.queue;
      if (queue != nullptr) {
        EXPECT_EQ(queue->size(), k.queued);
      }
      std::vector<std::string> lines = schedtest::LogLines();
      EXPECT_EQ(schedtest::CountLines(lines, "Network Change"), 1);
      EXPECT_EQ(schedtest::CountLines(lines, "Attempting to reconnect after network change"),
                k.queue == NONE ? 0 : 1);
      EXPECT_EQ(schedtest::CountLines(lines, "networkChange:"), 0);  // closing: no line
      EXPECT_EQ(c.client->health().getNetworkStatus(), 0);
    });
  }
}

TEST(PasswordTimes, SetNowOrKeepTheUsersOwnAndTheCachedCopyFollows) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  Isolated([&] {
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(tmp.sub("dc.cache"), torvic::DB_CREATE);
    ADObject user;
    user.setGuid(torvic::Guid::generate());
    user.dn("CN=alice,DC=example,DC=test");
    user["pwdLastSet"] = "133000000000000000";
    cache.store(user);
    torvic::UserObjectHelper* h = torvic::UserObjectHelper::GetObjectHelper();

    h->updatePasswordTimes(user, &cache, torvic::UserObjectHelper::PWD_TIMES_KEEP);
    EXPECT_EQ(user.getString("pwdLastSet", ""), "133000000000000000");
    h->updatePasswordTimes(user, &cache, 0);  // must change
    EXPECT_EQ(cache.fetch(user.guid()).getString("pwdLastSet", ""), "0");
    time_t before = time(nullptr);
    h->updatePasswordTimes(user, &cache, torvic::UserObjectHelper::PWD_TIMES_NOW);
    long long set = atoll(user.getString("pwdLastSet", "").c_str());
    EXPECT_GE(set / 10000000LL - 11644473600LL, before);
    EXPECT_LE(set / 10000000LL - 11644473600LL, time(nullptr));
    EXPECT_EQ(cache.fetch(user.guid()).getString("pwdLastSet", ""), user.getString("pwdLastSet", ""));
    EXPECT_THROW(h->updatePasswordTimes(user, &cache, -3), torvic::BadDataException);

    // Not cached, or no time known: nothing is stored.
    ADObject other;
    other.setGuid(torvic::Guid::generate());
    h->updatePasswordTimes(other, &cache, torvic::UserObjectHelper::PWD_TIMES_KEEP);
    EXPECT_FALSE(other.attributeExists("pwdLastSet", false));
    h->updatePasswordTimes(other, &cache, 5);
    EXPECT_TRUE(cache.fetch(other.guid()).isNull());
  });
}

TEST(SavedTicket, UnreadableTicketFailsTheCheckWithoutCountingIt) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  Isolated([&] {
    torvic::ADAgentConfig config;
    config.domain = "example.test";
    torvic::ADAgent agent(config);  // never started: the domain is away
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(tmp.sub("dc.cache"), torvic::DB_CREATE);
    Connection c(&agent, &cache);
    ADObject alice;
    alice.setGuid(torvic::Guid::generate());
    alice.dn("CN=alice,DC=example,DC=test");
    alice[AD_USERNAME] = "alice";
    alice[TORVIC_LOCKOUT_BAD_COUNT] = 3;
    struct Case {
      const char* ticket;
      const char* prevalidate;
      const char* method;
      const char* text;
    } cases[] = {
        {"zz", "8", "service ticket", "Saved service ticket of alice is not readable"},
        {"3082", "8", "service ticket", "Saved service ticket of alice is not a ticket"},
        {"3082", "0", "cached hash", "No user hash in cache for alice"},
        {"", "8", "cached hash", "No user hash in cache for alice"},
    };
    std::map<std::string, int> seen;
    for (const Case& k : cases) {
      torvic::Props().setProperty(torvic::PN::PREVALIDATE_INTERVAL, k.prevalidate);
      alice[TORVIC_USER_SERVICE_TICKET] = k.ticket;
      cache.store(alice);
      ADObject copy = cache.fetch(alice.guid());
      auto f = Failure([&] { c.client->passwords().validatePasswordAgainstCache("alice", "pw", copy, false); });
      EXPECT_EQ(f.second, k.text) << k.ticket;
      std::string audit = std::string("validation against ") + k.method + " failed: " + k.text;
      int lines = schedtest::CountLines(schedtest::LogLines(), audit);
      EXPECT_EQ(lines - seen[audit], 1) << audit;
      seen[audit] = lines;
      EXPECT_EQ(cache.fetch(alice.guid()).getInt(TORVIC_FAILED_AUTH_COUNT, 0), 0) << k.ticket;
    }
  });
}

}  // namespace
