// The clients of the audit daemon's socket in the host utilities and the
// name-service support, against the daemon's own server.
#include <gtest/gtest.h>
#include <unistd.h>

#include "daemons/auditsvcd/server/server_fixture.h"
#include "lib/client_common/audit_query.h"
#include "ravlo/auditsvcd_query.h"

namespace {

using namespace auditsvcdtest;

TEST(HostClients, QuestionsOfTheHostUtilities) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    ASSERT_EQ(system("mount --bind /etc/pellum/passwd.fixture /etc/passwd"), 0);
    Running r;
    EXPECT_EQ(ravlo::GetAuditsvcdRunningStatus(0), ravlo::AUDITSVCD_RUNNING);
    std::string shell;
    ravlo::QueryUid(1001, shell);
    EXPECT_EQ(shell, "/bin/zsh");
    int level = -1;
    ravlo::QueryRunLevel(&level);
    EXPECT_EQ(level, 3);  // no run-level record: multi-user
    std::string id;
    EXPECT_FALSE(ravlo::QueryIsSessionAudited(1, getsid(0), "alice", id));
    r.auditor.addPSID(getsid(0), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_TRUE(ravlo::QueryIsSessionAudited(1, getsid(0), "alice", id));
    EXPECT_EQ(id, "00112233-4455-6677-8899-aabbccddeeff");
  }));
}

TEST(HostClients, NameServiceQueries) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    ASSERT_EQ(system("mount --bind /etc/pellum/passwd.fixture /etc/passwd"), 0);
    Running r;
    struct Case {
      const char* name;  // null: by uid
      uint32_t uid;
      bool found;
      const char* replyName;
    } cases[] = {{"alice", 0, true, "alice"}, {"ghost", 0, false, ""}, {nullptr, 65534, true, "nobody"},
                 {nullptr, 4242, false, ""}};
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name ? k.name : std::to_string(k.uid));
      MsgData* reply = nullptr;
      int st = k.name ? nSSQueryAuditsvcdByName_o(kSocket, &reply, k.name, 5, 10, 1, MIRX2_SIGN_DISABLED)
                      : nSSQueryAuditsvcdByUid_o(kSocket, &reply, k.uid, 5, 10, 0, MIRX2_SIGN_DISABLED);
      ASSERT_EQ(st, 0);
      ASSERT_NE(reply, nullptr);
      RequestMsg a(reply);  // owns and reads the reply
      ASSERT_EQ(a.readBool(), k.found);
      if (k.found) {
        EXPECT_EQ(a.readString(), k.replyName);
      }
    }
    MsgData* pong = nullptr;
    EXPECT_EQ(pingDaemon_internal(kSocket, 10, &pong, 5, nullptr, nullptr, nullptr), 1);
    MsgFree(pong);
  }));
}

}  // namespace
