// The Kerberos configuration fitted to the credential-cache manager: the
// ccache part of krb5.conf, and the check of the KCM server behind it, with
// a stand-in listener on the configured KCM socket and the Kerberos library
// reading the result.
#include "platform/libulmo/krb5/krb5_kcm.h"

#include <krb5/krb5.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5/krb5_conf_edit.h"

namespace {

using torvic::Krb5ConfWithDefaultCCache;

std::string CCachePart(const std::string& reopen) {
  return std::string(torvic::KRB5_CONF_CCACHE_BEGIN_MARKER) +
         "\n[libdefaults]\n\tdefault_ccache_name = KCM:\n" + reopen +
         torvic::KRB5_CONF_CCACHE_END_MARKER + "\n";
}

TEST(Krb5Kcm, CCachePartTable) {
  const std::string libdefaults = "[libdefaults]\n\tdefault_realm = EXAMPLE.TEST\n";
  const std::string realms = "[realms]\n\tEXAMPLE.TEST = {\n\t\tdefault_ccache_name = FILE:/x\n\t}\n";
  struct Case {
    const char* what;
    std::string in, name, out;
  } cases[] = {
      {"empty file", "", "KCM:", CCachePart("")},
      {"after [libdefaults]: nothing to re-open", libdefaults, "KCM:", libdefaults + CCachePart("")},
      {"a name inside a realm stanza is not the default; [realms] re-opened", realms, "KCM:",
       realms + CCachePart("[realms]\n")},
      {"old part replaced in place", "# top\n" + CCachePart("") + "# after\n", "KCM:",
       "# top\n" + CCachePart("") + "# after\n"},
      {"removed, everything else kept", "# top\n" + CCachePart("") + "# after", "",
       "# top\n# after"},
      {"nothing to remove", libdefaults, "", libdefaults},
      {"the administrator's own default wins",
       libdefaults + " default_ccache_name = DIR:/run/cc\n" + CCachePart(""), "KCM:",
       libdefaults + " default_ccache_name = DIR:/run/cc\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, Krb5ConfWithDefaultCCache(c.in, c.name)) << c.what;
    EXPECT_EQ(c.out, Krb5ConfWithDefaultCCache(c.out, c.name)) << c.what << " (again)";
  }
}

TEST(Krb5Kcm, CCacheAndRealmsPartsKeepEachOther) {
  std::vector<torvic::Krb5RealmEntry> realms = {{"EXAMPLE.TEST", {"dc1.example.test"}, {"example.test"}}};
  std::string withRealms = torvic::Krb5ConfWithRealms("[libdefaults]\n\trdns = false\n", realms);
  std::string both = Krb5ConfWithDefaultCCache(withRealms, "KCM:");
  EXPECT_EQ(0u, both.find(withRealms));
  EXPECT_EQ(both, torvic::Krb5ConfWithRealms(both, realms));
  EXPECT_EQ(withRealms, Krb5ConfWithDefaultCCache(both, ""));
}

// A listener on the KCM socket: connections are accepted by the kernel.
class KcmStandIn {
 public:
  explicit KcmStandIn(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          listen(fd_, 4) == 0;
  }
  ~KcmStandIn() { close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

std::string LibraryDefaultCCache() {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return "(no context)";
  const char* name = krb5_cc_default_name(ctx);
  std::string out = name != nullptr ? name : "";
  krb5_free_context(ctx);
  return out;
}

TEST(Krb5Kcm, ConfigurationFollowsTheConfiguredManagerAndItsServer) {
  harness::TempDir dir;
  const std::string socket = dir.sub("kcm.sock");
  const std::string original = "[libdefaults]\n\tkcm_socket = " + socket + "\n";
  const std::string conf = dir.write("krb5.conf", original);
  setenv("KRB5_CONFIG", conf.c_str(), 1);
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::KRB5_CONFFILE_NAME, conf);
  EXPECT_EQ(socket, torvic::KcmSocketPath());

  // FILE caches: nothing to write.
  p.setProperty(torvic::PN::KRB5_CCACHE_FILE_NAME, "FILE:/tmp/krb5cc_%{uid}");
  EXPECT_FALSE(torvic::checkKcmAndUpdateKrbConfig());
  // KCM configured, but no server: FILE caches stay.
  p.setProperty(torvic::PN::KRB5_CCACHE_FILE_NAME, "KCM:");
  EXPECT_FALSE(torvic::KcmServerRunning(socket));
  EXPECT_FALSE(torvic::checkKcmAndUpdateKrbConfig());
  EXPECT_EQ(original, harness::ReadFile(conf));
  {
    KcmStandIn kcm(socket);
    ASSERT_TRUE(kcm.ok());
    EXPECT_TRUE(torvic::KcmServerRunning(socket));
    EXPECT_TRUE(torvic::checkKcmAndUpdateKrbConfig());
    EXPECT_EQ(original + CCachePart(""), harness::ReadFile(conf));
    EXPECT_EQ("KCM:", LibraryDefaultCCache());
    EXPECT_FALSE(torvic::checkKcmAndUpdateKrbConfig());  // already so
  }
  // Back to FILE caches: the part goes, the library's default returns.
  p.setProperty(torvic::PN::KRB5_CCACHE_FILE_NAME, "FILE:/tmp/krb5cc_%{uid}");
  EXPECT_TRUE(torvic::checkKcmAndUpdateKrbConfig());
  EXPECT_EQ(original, harness::ReadFile(conf));
  EXPECT_NE("KCM:", LibraryDefaultCCache());
}

}  // namespace
