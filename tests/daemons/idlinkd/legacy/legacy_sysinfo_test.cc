// The legacy "read idlinkd state" request from a connection without a
// directory agent: the sections only root may read, the settings with
// their secrets masked even for root, and the performance monitor actions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libulmo/pmon.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"

namespace {

using legacytest::Legacy;
using legacytest::WithLegacy;

// The request's reply: the status block's result and, on success, the text.
int Sysinfo(Legacy& l, int flags, std::string* text) {
  torvic::IPCRequest request(IPC_READ_STATE);
  request += flags;
  torvic::IPCReply reply;
  l.Call(request, &reply);
  int result = torvic::ReadStatus(reply).result;
  torvic::ReadStatus(reply);
  text->clear();
  if (reply.getResult() != IPC_SUCCESS) torvic::ReadStatus(reply);  // the failure's second
  if (reply.getResult() == IPC_SUCCESS && result == 0) *text = reply.getString();
  EXPECT_TRUE(reply.atEnd()) << flags;
  return reply.getResult() == IPC_SUCCESS ? result : -1;
}

TEST(LegacySysinfo, RootOnlySectionsAndActionsAreRefusedToOthers) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    std::string text;
    for (int flags : {torvic::SYSINFO_AGENT, torvic::SYSINFO_SETTINGS, torvic::SYSINFO_RULES,
                      torvic::SYSINFO_CLOUD, torvic::SYSINFO_PMON_ENABLE,
                      torvic::SYSINFO_PMON_DISABLE,
                      torvic::SYSINFO_DNS | torvic::SYSINFO_SETTINGS}) {
      EXPECT_EQ(10, Sysinfo(l, flags, &text)) << flags;
    }
    EXPECT_FALSE(torvic::PMonEnabled());
    struct Case {
      int flags;
      std::function<bool(const std::string&)> ok;
    } open[] = {
        {0, [](const std::string& t) { return t.empty(); }},
        {torvic::SYSINFO_PMON,
         [](const std::string& t) { return t == "Performance monitor: off\n"; }},
        {torvic::SYSINFO_DNS, [](const std::string& t) { return t.find("========DNS") == 0; }},
        {torvic::SYSINFO_HEALTH,
         [](const std::string& t) { return t == "========System health========\nhealthy\n"; }},
        // No zone is loaded: no line.
        {torvic::SYSINFO_ZONES | torvic::SYSINFO_ZONES_GUIDS,
         [](const std::string& t) { return t.empty(); }},
    };
    for (const Case& c : open) {
      EXPECT_EQ(0, Sysinfo(l, c.flags, &text)) << c.flags;
      EXPECT_TRUE(c.ok(text)) << c.flags << ": " << text;
    }
  });
}

TEST(LegacySysinfo, RootSeesSettingsInKeyOrderWithSecretsMasked) {
  ISOLATED_OR_SKIP();
  WithLegacy(
      [](Legacy& l) {
        l.Authenticate();
        std::string text;
        ASSERT_EQ(0, Sysinfo(l, torvic::SYSINFO_SETTINGS, &text));
        EXPECT_EQ(0u, text.find("===================Property values===================\n"));
        std::vector<std::string> shown = {
            "a.visible: plain\n",
            "adclient.krb5.keytab: ****\n",
            "Bind.Password: ****\n",
            "log: DEBUG\n",
            "logger.destination: /var/ostrel/idlinkd.log\n",
            "zz.shared.Secret: ****\n",
        };
        size_t at = 0;
        for (const std::string& line : shown) {
          size_t found = text.find(line, at);
          EXPECT_NE(std::string::npos, found) << line << " in order in\n" << text;
          if (found != std::string::npos) at = found + line.size();
        }
        for (const char* value : {"hunter2", "s3cret", "/etc/krb5.keytab"}) {
          EXPECT_EQ(std::string::npos, text.find(value)) << value;
        }
      },
      "Bind.Password: hunter2\nzz.shared.Secret: s3cret\nadclient.krb5.keytab: /etc/krb5.keytab\n"
      "a.visible: plain\n");
}

TEST(LegacySysinfo, RootSectionsAndMonitorActions) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    l.Authenticate();
    std::string text;
    // Enabled, then disabled: nothing to show.
    EXPECT_EQ(0, Sysinfo(l, torvic::SYSINFO_PMON_ENABLE | torvic::SYSINFO_PMON_DISABLE, &text));
    EXPECT_EQ("", text);
    EXPECT_FALSE(torvic::PMonEnabled());
    std::vector<std::string> lines = schedtest::LogLines();
    int enabled = -1, disabled = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("performance monitor enabled") != std::string::npos) enabled = i;
      if (lines[i].find("performance monitor disabled") != std::string::npos) disabled = i;
    }
    EXPECT_GE(enabled, 0);
    EXPECT_GT(disabled, enabled);

    EXPECT_EQ(0, Sysinfo(l, torvic::SYSINFO_RULES, &text));
    EXPECT_EQ(0u, text.find("========Authorization rules"));
    // Sections are not guarded: without an agent the request fails (the
    // connector locator has no directory either).
    EXPECT_EQ(-1, Sysinfo(l, torvic::SYSINFO_AGENT, &text));
    EXPECT_EQ(-1, Sysinfo(l, torvic::SYSINFO_CLOUD, &text));
  });
}

}  // namespace
