// A zone authorization store written by the editor, as the directory-client
// daemon serves it: the daemon joined to the zone answers a user's roles
// (44) with the role's rights, and no longer lists an assignment the editor
// removed.
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/dc/editor_dc_case.h"
#include "ldap/lookups.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using torvic::ADObject;

// The records of a roles request, or none when it failed.
std::vector<ADObject> Roles(const std::string& user) {
  torvic::LocalRpcSession s(daemonrun::kSocket1, false, false);
  s.authenticateProcess();
  torvic::IPCRequest request(IPC_BRULO_GET_ROLES);
  request += user;
  torvic::IPCReply reply;
  request.execute(s.fd(), &reply);
  EXPECT_TRUE(reply.success());
  torvic::IPCStatus status = torvic::ReadStatus(reply);
  torvic::ReadStatus(reply);
  EXPECT_EQ(0, status.result) << status.text;
  if (status.result != 0) return {};
  torvic::ADObjectList list = reply.getADObjectList();
  return std::vector<ADObject>(list.begin(), list.end());
}

std::set<std::string> Kind(const std::vector<ADObject>& recs, const std::string& tname) {
  std::set<std::string> out;
  for (const ADObject& r : recs)
    if (r.getString("tname", "") == tname) out.insert(r.getString("name", ""));
  return out;
}

class PjDaemonDc : public editortest::EditorDcTest {};

TEST_F(PjDaemonDc, TheDaemonServesAStoreTheEditorWrote) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zone("CN=pjzone," + ou);
    zone["objectClass"] = "container";
    b->add(zone);
    zone = b->fetch(zone.dn(), nullptr, AD_ALL_OBJECTS);
    const std::string guid = zone.guid().toString();
    ASSERT_EQ(32u, guid.size()) << guid;

    PJStorePtr store = PJStore::Create(b, zone, 2, false);
    torvic::ADObjectList found =
        b->search("(cn=role-UNIX Login)", store->getApplication().dn(), nullptr, 2, 0);
    ASSERT_EQ(1u, found.size());
    const std::string role = found.begin()->dn();
    PJScopePtr scope = store->openNullScope();
    auto a = std::make_shared<Assignment>(true);
    a->assignee = GetADUser("alice@example.test").dn();
    a->ptype = "u";
    a->setRole(role, true);
    scope->createAssignment(a);

    // The daemon joined to the zone, started anew for each look: it reads
    // the store at its start.
    auto served = [&](const std::function<void()>& check) {
      harness::Isolated iso;
      daemonrun::DaemonNamespace(
          iso, dc_, "kset.schema: QHN_V2_0\nkset.zonename: pjzone\nkset.zone: " + guid + "\n");
      EXPECT_TRUE(iso.run([&] {
        using namespace daemonrun;
        RunResult r = RunDaemon({});
        ASSERT_EQ(0, r.rc) << r.err;
        ASSERT_TRUE(WaitFor([] { return ControlPing(2) >= 0 && LegacyPing(); })) << ReadAll(kLog);
        ASSERT_TRUE(WaitFor([] { return LogCount("Authorization store CN=Authorization") > 0; }))
            << ReadAll(kLog);
        check();
        KillDaemon();
      }));
    };
    served([] {
      std::vector<ADObject> recs = Roles("alice");
      ASSERT_FALSE(recs.empty());
      EXPECT_EQ(2, recs[0].getInt("version", -1));
      EXPECT_EQ(std::set<std::string>{"UNIX Login"}, Kind(recs, "a"));
      EXPECT_EQ(std::set<std::string>{"login-all"}, Kind(recs, "p"));
      for (const ADObject& rec : recs) {
        if (rec.getString("tname", "") == "a") {
          EXPECT_EQ(11, rec.getInt("sysrights", -1));
          EXPECT_EQ("u", rec.getString("principal_type", ""));
          EXPECT_EQ(0u, rec.getString("principal", "").find("S-1-5-21-"));
        } else if (rec.getString("tname", "") == "p") {
          EXPECT_EQ("*", rec.getString("application", ""));
          EXPECT_EQ("UNIX Login", rec.getString("rname", ""));
        }
      }
      EXPECT_TRUE(Kind(Roles("bob"), "a").empty());
    });

    // The editor removes the assignment: the daemon no longer lists it.
    scope->deleteAssignment(a);
    served([] {
      std::vector<ADObject> recs = Roles("alice");
      ASSERT_FALSE(recs.empty());
      EXPECT_EQ(2, recs[0].getInt("version", -1));
      EXPECT_TRUE(Kind(recs, "a").empty());
    });
  });
}

}  // namespace
