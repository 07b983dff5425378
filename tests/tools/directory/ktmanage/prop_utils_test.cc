// The managed service accounts' settings, on a private configuration file
// in an isolated namespace: accounts recorded and removed whole, the list
// match, defaults, service names and their encryption types, and the save
// that only root makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <string>

#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tools/directory/ktmanage/ktmanage.h"
#include "tools/directory/ktmanage/ktmanage_checks.h"
#include "tools/directory/ktmanage/prop_utils.h"

namespace {

using torvic::PropUtils;
namespace PN = torvic::PN;

const char kConf[] = "/etc/ostrel/ostrel.conf";

std::string ReadConf() {
  std::ifstream in(kConf);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::list<std::string> L(const PropUtils::List& l) { return l ? *l : std::list<std::string>(); }

// Runs `body` with a configuration file holding `conf`, loaded afresh.
void WithConf(const std::string& conf, const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs();
  iso.file(kConf, conf);
  EXPECT_TRUE(iso.run([&] {
    ASSERT_TRUE(torvic::Props().reload());
    body();
  }));
}

TEST(PropUtils, AccountMatchInTheList) {
  const struct {
    const char* list;
    const char* account;
    bool want;
  } cases[] = {
      {"  svc1  SVC2  web", "svc2", true},
      {"svc1 svc2", "web", false},
      {"svc10", "svc1", false},
      {"svc1", "SVC1", true},
      {"", "svc1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PropUtils::accountExistsInConf(c.list, c.account), c.want) << c.list;
}

TEST(PropUtils, AccountRecordedOnceAndRemovedWhole) {
  ISOLATED_OR_SKIP();
  WithConf("other.setting: kept\n", [] {
    {
      PropUtils p;
      EXPECT_FALSE(p.accountExists("websvc"));
      EXPECT_TRUE(p.addAccount("websvc", "/etc/kt/web.kt", {"http", "http/web1.example.test"},
                               {"aes256-cts", "aes128-cts"}, 4, "root, daemon"));
      // A second add writes nothing, even with other values.
      EXPECT_FALSE(p.addAccount("websvc", "/other.kt", {"cifs"}, {"arcfour-hmac-md5"}, 9, ""));
      EXPECT_TRUE(p.accountExists("WEBSVC"));
      EXPECT_EQ(p.getKeyTab("websvc"), "/etc/kt/web.kt");
      EXPECT_EQ(p.getKeyTabEntries("websvc"), 4);
      EXPECT_EQ(L(p.getSPNs("websvc")), (std::list<std::string>{"http", "http/web1.example.test"}));
      EXPECT_EQ(L(p.getEncTypes("websvc", "http/web1.example.test")),
                (std::list<std::string>{"aes256-cts", "aes128-cts"}));
      EXPECT_TRUE(p.hasUnsavedChanges());
    }
    // Written when the settings object went away (run as root).
    ASSERT_TRUE(torvic::Props().reload());
    EXPECT_NE(ReadConf().find("other.setting: kept"), std::string::npos);
    PropUtils p;
    EXPECT_EQ(p.getKeyTab("websvc"), "/etc/kt/web.kt");
    EXPECT_EQ(L(torvic::Props().getValueList(PropUtils::makeKey("websvc", PN::ACCOUNT_CCACHE_UNIXNAMES, ""), "")),
              (std::list<std::string>{"root", "daemon"}));
    EXPECT_TRUE(p.delAccount("websvc"));
    EXPECT_FALSE(p.accountExists("websvc"));
    EXPECT_EQ(p.getKeyTab("websvc"), "");
    EXPECT_EQ(p.getKeyTabEntries("websvc"), 3);
    p.save();
    EXPECT_EQ(ReadConf().find("websvc"), std::string::npos) << ReadConf();
    EXPECT_NE(ReadConf().find("other.setting: kept"), std::string::npos);
  });
}

TEST(PropUtils, EncryptionTypesOfOneNameAloneAreRemovedWithTheAccount) {
  ISOLATED_OR_SKIP();
  const std::string key = PropUtils::makeKey("svc1", PN::ACCOUNT_TKT_ENCTYPES, "http/a.example.test");
  const std::string neighbour = PropUtils::makeKey("svc10", PN::ACCOUNT_TKT_ENCTYPES, "http/b");
  WithConf(key + ": aes256-cts\n" + neighbour + ": aes128-cts\n", [&] {
    PropUtils p;
    EXPECT_FALSE(p.accountExists("svc1"));
    EXPECT_TRUE(p.delAccount("svc1"));
    EXPECT_FALSE(torvic::Props().keyExists(key));
    EXPECT_TRUE(torvic::Props().keyExists(neighbour));
  });
}

TEST(PropUtils, HostServiceNamesExtendTheDefault) {
  ISOLATED_OR_SKIP();
  WithConf("", [] {
    PropUtils p;
    EXPECT_EQ(L(p.getSPNs("")), (std::list<std::string>{"ftp", "cifs"}));
    EXPECT_TRUE(p.addSPNs("", {"http"}));
    EXPECT_EQ(L(p.getSPNs("")), (std::list<std::string>{"ftp", "cifs", "http"}));
    EXPECT_FALSE(p.addSPNs("", {"http"}));
  });
}

TEST(PropUtils, DeleteServiceNamesAndTheirTypes) {
  ISOLATED_OR_SKIP();
  WithConf("", [] {
    PropUtils p;
    ASSERT_TRUE(p.addAccount("svc", "/k.kt", {"http/a", "cifs/a"}, {"aes256-cts"}, 3, ""));
    EXPECT_FALSE(p.delSPNs("svc", {}));
    EXPECT_TRUE(p.delSPNs("svc", {"HTTP/a@EXAMPLE.TEST"}));
    EXPECT_EQ(L(p.getSPNs("svc")), (std::list<std::string>{"cifs/a"}));
    EXPECT_FALSE(torvic::Props().keyExists(PropUtils::makeKey("svc", PN::ACCOUNT_TKT_ENCTYPES, "http/a")));
    EXPECT_TRUE(torvic::Props().keyExists(PropUtils::makeKey("svc", PN::ACCOUNT_TKT_ENCTYPES, "cifs/a")));
    EXPECT_FALSE(p.delSPNs("svc", {"nfs/a"}));
  });
}

TEST(PropUtils, EncryptionTypeSupportFollowsTheHostList) {
  ISOLATED_OR_SKIP();
  WithConf("idlinkd.krb5.tkt.encryption.types: aes256-cts arcfour-hmac-md5\n", [] {
    PropUtils p;
    EXPECT_TRUE(p.isEncTypeSupported("aes256-cts"));
    EXPECT_TRUE(p.isEncTypeSupported("arcfour-hmac-md5"));
    EXPECT_FALSE(p.isEncTypeSupported("aes128-cts"));
    EXPECT_FALSE(p.isEncTypeSupported("AES256-CTS"));
    EXPECT_TRUE(p.addEncTypes("svc", "http/a", {"aes256-cts"}));
    EXPECT_FALSE(p.addEncTypes("svc", "http/a", {"aes256-cts"}));
  });
  // Without a host list the built-in one applies, less what the library
  // cannot use.
  EXPECT_EQ(PropUtils::defaultEncTypes().rfind("aes256-cts aes128-cts arcfour-hmac-md5", 0), 0u);
}

TEST(PropUtils, SaveOnlyAsRootAndOnlyWithChanges) {
  ISOLATED_OR_SKIP();
  WithConf("a: 1\n", [] {
    struct stat before;
    ASSERT_EQ(0, stat(kConf, &before));
    {
      PropUtils p;
      p.save();  // nothing pending
    }
    struct stat after;
    ASSERT_EQ(0, stat(kConf, &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    pid_t pid = fork();
    if (pid == 0) {
      if (seteuid(65534) != 0) _exit(2);
      PropUtils p;
      p.addAccount("svc", "/k.kt", {"http"}, {"aes256-cts"}, 3, "");
      p.save();
      _exit(p.hasUnsavedChanges() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadConf(), "a: 1\n");
  });
}

TEST(PropUtils, RootFindsTheRecordedKeytab) {
  ISOLATED_OR_SKIP();
  WithConf("", [] {
    torvic::Ktmanage kt;
    kt.setAccount("websvc");
    ASSERT_TRUE(kt.props().addAccount("websvc", "/etc/ostrel/web.kt", {"http"}, {"aes256-cts"}, 3, ""));
    EXPECT_TRUE(kt.propsExists());
    std::ofstream("/etc/ostrel/web.kt") << "x";
    kt.setCommand(torvic::KTM_ADDSPN);
    EXPECT_EQ(ktmanage::KeyTabExistsChecks(kt), 0);
    EXPECT_EQ(kt.getKeyTab(), "/etc/ostrel/web.kt");
    torvic::Ktmanage host;
    host.initKeyTab();
    EXPECT_EQ(host.getKeyTab(), "/etc/krb5.keytab");
    torvic::Ktmanage unknown;
    unknown.setAccount("nosuch");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktmanage::KeyTabExistsChecks(unknown), 159);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: A keytab file is needed\nUse the -K command line option to specify the keytab file path\n");
  });
}

}  // namespace
