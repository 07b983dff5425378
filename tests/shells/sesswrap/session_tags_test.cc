// Session tags of the privilege service, checked in process against tags of
// the test signer, with a scripted daemon answering the replay question.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "harness/isolated.h"
#include "harness/tag_signer.h"
#include "shells/sesswrap/scripted_daemon.h"
#include "shells/sesswrap/session_tags.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"
#include "shells/sesswrap/wrapper_session.h"
#include "zolt/clock.h"

namespace {

using namespace sesswraptest;
using namespace swrap;

const time_t kNow = 1700000000;
const char kGuid[] = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

struct TagCase {
  const char* name;
  std::string tag;          // what the environment holds
  bool used;                // the daemon's answer to the replay question
  bool housekeeping;        // expected results
  const char* sessionId;
};

TEST(SessionTags, PayloadsSplitIntoFourOrFiveFieldsWithIPv6Hosts) {
  struct Case {
    const char* payload;
    std::vector<std::string> fields;
  } cases[] = {
      {"alice:22:10.0.0.1:1700000000", {"alice", "22", "10.0.0.1", "1700000000"}},
      {"alice:22:::1:1700000000", {"alice", "22", "::1", "1700000000"}},
      {"alice:22:fe80::1:1700000000:0a1b", {"alice", "22", "fe80::1", "1700000000", "0a1b"}},
      {"alice:22:h:1:g:x", {"alice", "22", "h:1", "g", "x"}},
      {"alice:22:1700000000", {"alice", "22", "1700000000"}},
      {"alice", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> f = SplitPvxPayload(c.payload);
    if (c.fields.size() == 3) {
      EXPECT_TRUE(f.size() < 4) << c.payload;  // fails the field check
    } else {
      EXPECT_EQ(f, c.fields) << c.payload;
    }
  }
}

TEST(SessionTags, OnlyAGenuineFreshUnusedTagForThisLoginCounts) {
  ISOLATED_OR_SKIP();
  harness::TagSigner signer, other;
  auto payload = [](const std::string& host, time_t at, const std::string& extra = "", const std::string& port = "5555",
                    const std::string& user = "alice") {
    return user + ":" + port + ":" + host + ":" + std::to_string(at) + extra;
  };
  const std::string good = payload("127.0.0.1", kNow - 10);
  const TagCase cases[] = {
      {"housekeeping", signer.tag(good), false, true, ""},
      {"privilege-service session", signer.tag(payload("127.0.0.1", kNow, std::string(":") + kGuid)), false, false,
       kGuid},
      {"fifth field not a GUID", signer.tag(payload("127.0.0.1", kNow, ":nope")), false, false, ""},
      {"IPv6 host", signer.tag(payload("::1", kNow)), false, true, ""},
      {"IPv6 host with a session", signer.tag(payload("::1", kNow, std::string(":") + kGuid)), false, false, kGuid},
      {"300 s old", signer.tag(payload("127.0.0.1", kNow - 300)), false, true, ""},
      {"301 s old", signer.tag(payload("127.0.0.1", kNow - 301)), false, false, ""},
      {"ahead of now", signer.tag(payload("127.0.0.1", kNow + 1)), false, false, ""},
      {"wrong port", signer.tag(payload("127.0.0.1", kNow, "", "22")), false, false, ""},
      {"other user", signer.tag(payload("127.0.0.1", kNow, "", "5555", "bob")), false, false, ""},
      {"host not allowed", signer.tag(payload("10.9.9.9", kNow)), false, false, ""},
      {"six fields", signer.tag(payload("127.0.0.1", kNow, ":a:b")), false, false, ""},
      {"wrong key", other.tag(good), false, false, ""},
      {"reused", signer.tag(good), true, false, ""},
      {"not base64", "%%%% not base64 ;;", false, false, ""},
      {"without a semicolon", harness::Base64(good), false, false, ""},
      {"empty", "", false, false, ""},
  };
  EXPECT_TRUE(Namespace(Conf("swrap.check.ipaddr.list: 127.0.0.1 ::1\n")).run([&] {
    ASSERT_TRUE(UsePasswd());
    std::ofstream(swrap::TENANT_KEY_FILE) << signer.publicKeyPem();
    zolt::SetClock([] { return kNow; });
    setenv("SSH_CLIENT", "10.0.0.7 5555 22", 1);
    OpenPropsAndLogger();
    for (const TagCase& c : cases) {
      bool used = c.used;
      ScriptedDaemon d([&](MsgType t, const Mirx2Items& i) {
        return t == 1600 ? Items({Mirx2Item::Bool(used)}) : Usual(t, i);
      });
      gGlobals.userName = "alice";
      gGlobals.housekeeping = false;
      gGlobals.pvxSessionId.clear();
      CheckPvxSecret(c.tag);
      EXPECT_EQ(gGlobals.housekeeping, c.housekeeping) << c.name;
      EXPECT_EQ(gGlobals.pvxSessionId, c.sessionId) << c.name;
      // Only a tag that passed every other check is shown to the daemon,
      // exactly as it came.
      std::vector<Mirx2Items> asked = d.of(1600);
      if (c.housekeeping || *c.sessionId != '\0' || c.used) {
        ASSERT_EQ(asked.size(), 1u) << c.name;
        EXPECT_EQ(*asked[0].at(0).text, c.tag);
      }
    }
    // A key file that others may write is not trusted.
    chmod(swrap::TENANT_KEY_FILE, 0666);
    gGlobals.housekeeping = false;
    {
      ScriptedDaemon d([](MsgType t, const Mirx2Items& i) {
        return t == 1600 ? Items({Mirx2Item::Bool(false)}) : Usual(t, i);
      });
      CheckPvxSecret(signer.tag(good));
    }
    EXPECT_FALSE(gGlobals.housekeeping);
    ClosePropsAndLogger();
    zolt::SetClock(nullptr);
  }));
}

}  // namespace
