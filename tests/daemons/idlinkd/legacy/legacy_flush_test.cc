// The legacy cache flush request from a connection without a directory
// agent: which steps run for which flags (told by the log), that a failing
// step leaves the others running, and the object cache step's value as the
// reply's validation result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libulmo/sys_status.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"

namespace {

using legacytest::Legacy;
using legacytest::WithLegacy;

const char* const kGuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

TEST(LegacyFlush, StepsByFlag) {
  ISOLATED_OR_SKIP();
  const std::string rulesError =
      "IPCClient1::doFlushCache brulo::BruloLoader::DeleteCache error (";
  struct Case {
    const char* what;
    bool authenticated;
    int flags;
    const char* name;
    int result;
    std::vector<std::string> logged;     // each once
    std::vector<std::string> notLogged;
  } cases[] = {
      {"not authenticated", false, torvic::FLUSH_OBJ_CACHE | torvic::FLUSH_PMON, "", 10,
       {"Only root is allowed to flush cache."},
       {"Flushing Cache", "performance monitor flushed"}},
      {"no flags", true, 0, "", 0, {"Flushing Cache "},
       {"doFlushCache", "BruloLoader", "performance monitor"}},
      // A whole flush without a directory connection is refused: its value.
      {"whole object cache", true, torvic::FLUSH_OBJ_CACHE, "", 19, {}, {"FlushCache error"}},
      // No object: the name is flushed; the force bit is no step of its own.
      {"object by name, forced", true, torvic::FLUSH_OBJ_CACHE | torvic::FLUSH_FORCE, kGuid, 0,
       {std::string("Can't find passed in object(guid=") + kGuid + ") in cache"}, {}},
      {"expiry refreshes the rules once", true,
       torvic::FLUSH_EXPIRE_OBJ_CACHE | torvic::FLUSH_AUTH_STORE, "", 0,
       {"BruloLoader::Refresh(true, false, 0)"},
       {"BruloLoader::Refresh(true, true, 0)", "BruloLoader::DeleteCache(", rulesError}},
      // Without an agent the rules step fails; the next step still runs.
      {"failed step, next runs", true, torvic::FLUSH_AUTH_STORE | torvic::FLUSH_PMON, "", 0,
       {rulesError, "performance monitor flushed"}, {"BruloLoader::Refresh("}},
      {"dns", true, torvic::FLUSH_DNS_CACHE, "", 0,
       {"IPCClient1::doFlushCache NetworkState::flush error ("}, {"DnsFlush error"}},
      {"bindings", true, torvic::FLUSH_REFRESH_BINDING | torvic::FLUSH_REFRESH_CONNECTORS, "", 0,
       {"IPCClient1::doFlushCache QRefreshBindingsEvent error ("},
       {"CloudConnectorsRefresh error"}},
  };
  for (const Case& c : cases) {
    WithLegacy([&](Legacy& l) {
      if (c.authenticated) l.Authenticate();
      torvic::IPCRequest request(IPC_FLUSH_CACHE);
      request += torvic::ADObject(nullptr);
      request += c.flags;
      request += std::string(c.name);
      torvic::IPCReply reply;
      l.Call(request, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << c.what;
      torvic::IPCStatus status = torvic::ReadStatus(reply);
      EXPECT_EQ(c.result, status.result) << c.what;
      EXPECT_EQ(0, status.subsystem) << c.what;
      torvic::ReadStatus(reply);
      EXPECT_TRUE(reply.atEnd()) << c.what;
      std::vector<std::string> lines = schedtest::LogLines();
      for (const std::string& text : c.logged) {
        EXPECT_EQ(1, schedtest::CountLines(lines, text)) << c.what << ": " << text;
      }
      for (const std::string& text : c.notLogged) {
        EXPECT_EQ(0, schedtest::CountLines(lines, text)) << c.what << ": " << text;
      }
    });
  }
}

TEST(LegacyFlush, HealthStepForgetsTheUnhealthySubsystems) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    torvic::SysStatusMap failed;
    failed.setError(torvic::QHN_ERR_NTSTATUS, 5, torvic::VALIDATION_FAILED, 1);
    torvic::SetSubSystemHealth(torvic::QHN_ERR_NTSTATUS, failed);
    for (bool authenticated : {false, true}) {
      if (authenticated) l.Authenticate();
      torvic::IPCRequest request(IPC_FLUSH_CACHE);
      request += torvic::ADObject(nullptr);
      request += torvic::FLUSH_SYSTEM_HEALTH;
      request += std::string();
      torvic::IPCReply reply;
      l.Call(request, &reply);
      EXPECT_EQ(authenticated ? 0 : 10, torvic::ReadStatus(reply).result);
      EXPECT_EQ(authenticated, torvic::IsSubSystemHealthy(torvic::QHN_ERR_NTSTATUS));
    }
  });
}

}  // namespace
