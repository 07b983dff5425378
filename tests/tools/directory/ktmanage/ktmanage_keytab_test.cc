// The keytab holder and reader on keytabs made by ktutil, the principal and
// encryption-type rules of the tool object, and the interrupt handler that
// puts a keytab moved aside back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tools/directory/ktmanage/kerberos_keytab.h"
#include "tools/directory/ktmanage/ktmanage.h"
#include "tools/directory/ktmanage/ktmanage_checks.h"

namespace {

using torvic::Ktmanage;

int CodeOf(const std::function<void()>& f, std::string* text = nullptr) {
  try {
    f();
  } catch (const KtmanageException& e) {
    if (text != nullptr) *text = e.what();
    return e.rc();
  }
  return 0;
}

void MakeKeytab(const std::string& path, const std::vector<std::pair<std::string, int>>& keys) {
  std::string script;
  for (const auto& k : keys)
    script += "addent -password -p " + k.first + " -k " + std::to_string(k.second) +
              " -e aes256-cts-hmac-sha1-96\nPw-1\n";
  script += "wkt " + path + "\nquit\n";
  ASSERT_EQ(0, torvictest::RunTool({"ktutil"}, script));
}

class KeytabHolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, krb5_init_context(&ctx_)); }
  void TearDown() override { krb5_free_context(ctx_); }
  harness::TempDir tmp_;
  krb5_context ctx_ = nullptr;
};

TEST_F(KeytabHolder, ReadsEveryEntryAndKeepsThePathAfterThePrefix) {
  const std::string path = tmp_.sub("a.kt");
  MakeKeytab(path, {{"http/a@EXAMPLE.TEST", 2}, {"cifs/a@EXAMPLE.TEST", 2}, {"http/a@EXAMPLE.TEST", 3}});
  KerberosKeytab kt(ctx_, ("FILE:" + path).c_str());
  EXPECT_EQ(kt.path(), path);
  std::vector<krb5_kvno> versions;
  {
    KerberosKeytabCursor cursor = kt.getCursor();
    while (krb5_keytab_entry* e = cursor.getNextEntry()) {
      versions.push_back(e->vno);
      kt.freeEntry(e);
    }
  }
  EXPECT_EQ(versions, (std::vector<krb5_kvno>{2, 2, 3}));
  kt.commit();
  // The handle names the bare path after the commit, and still reads.
  char name[1024];
  ASSERT_EQ(0, krb5_kt_get_name(ctx_, kt.handle(), name, sizeof name));
  EXPECT_EQ(std::string(name), "FILE:" + path);
  KerberosKeytabCursor again = kt.getCursor();
  krb5_keytab_entry* e = again.getNextEntry();
  ASSERT_NE(e, nullptr);
  kt.freeEntry(e);
}

TEST_F(KeytabHolder, EmptyKeytabEndsAtOnce) {
  const std::string path = tmp_.sub("empty.kt");
  std::ofstream(path) << std::string("\x05\x02", 2);
  KerberosKeytab kt(ctx_, ("FILE:" + path).c_str());
  KerberosKeytabCursor cursor = kt.getCursor();
  EXPECT_EQ(cursor.getNextEntry(), nullptr);
}

TEST_F(KeytabHolder, MissingKeytabCannotBeScanned) {
  KerberosKeytab kt(ctx_, ("FILE:" + tmp_.sub("none.kt")).c_str());
  try {
    KerberosKeytabCursor cursor = kt.getCursor();
    ADD_FAILURE() << "scan of a missing keytab started";
  } catch (const KerberosException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Scanning keytab: ", 0), 0u) << e.what();
  }
}

TEST(KtmanageKeytab, UpnChoice) {
  const struct {
    std::string upn;
    std::string want;
  } cases[] = {
      {"", "WEBSVC@EXAMPLE.TEST"},
      {"HTTP/Web1.Example.Test@EXAMPLE.TEST", "WEBSVC@EXAMPLE.TEST"},
      {"websvc-user@example.test", "websvc-user@example.test"},
  };
  for (const auto& c : cases) {
    Ktmanage kt;
    kt.setAccountPrincipalName("WEBSVC@EXAMPLE.TEST");
    kt.setKeyTabPrincipals({"cifs/web1@EXAMPLE.TEST", "http/web1.example.test@EXAMPLE.TEST"});
    if (!c.upn.empty()) kt.setUPN(c.upn);
    EXPECT_EQ(kt.keyTabUPN(), c.want) << c.upn;
  }
}

TEST(KtmanageKeytab, PrincipalVersionInKeytab) {
  harness::TempDir tmp;
  const std::string path = tmp.sub("s.kt");
  MakeKeytab(path, {{"websvc@EXAMPLE.TEST", 4}, {"websvc@EXAMPLE.TEST", 6}, {"http/w@OTHER.TEST", 9}});
  Ktmanage kt;
  kt.setRealm("EXAMPLE.TEST");
  kt.setKeyTab(path.c_str());
  EXPECT_EQ(kt.checkPrincipalNameInKeytab("websvc"), 6u);
  EXPECT_EQ(kt.checkPrincipalNameInKeytab("http/w@OTHER.TEST"), 9u);
  std::string text;
  EXPECT_EQ(CodeOf([&] { kt.checkPrincipalNameInKeytab("http/w"); }, &text), 24);
  EXPECT_EQ(text, "The Principal name 'http/w@EXAMPLE.TEST' does not exist in keytab file '" + path + "'");
}

TEST(KtmanageKeytab, AccountEncryptionTypeBits) {
  const struct {
    std::vector<std::string> types;
    int code;
    unsigned int bits;
  } cases[] = {
      {{"aes256-cts", "aes128-cts"}, 0, 0x18},
      {{"arcfour-hmac-md5", "des-cbc-crc", "des-cbc-md5"}, 0, 0x7},
      {{}, 0, 0},
      // A word without a bit refuses the list; the bits stay as built.
      {{"aes256-cts", "camellia256-cts-cmac"}, 26, 0x10},
  };
  for (const auto& c : cases) {
    Ktmanage kt;
    for (const std::string& t : c.types) kt.addEncType(t.c_str());
    EXPECT_EQ(CodeOf([&] { kt.setAcctEnctype(); }), c.code);
    EXPECT_EQ(kt.getAcctEnctypeBits(), c.bits);
  }
}

TEST(KtmanageKeytab, AccountEncryptionTypeCheck) {
  const struct {
    unsigned int bits;
    std::vector<std::string> types;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {0, {"des-cbc-crc", "aes256-cts"}, ""},
      {0x18, {"aes256-cts", "aes128-cts"}, ""},
      {0x18, {"aes256-cts", "arcfour-hmac-md5"}, "Enctype 'arcfour-hmac-md5' is not supported by this account"},
      {0x18, {"camellia256-cts-cmac"},
       "Enctype 'camellia256-cts-cmac' is not valid or not supported by Active Directory"},
  };
  for (const auto& c : cases) {
    Ktmanage kt;
    for (const std::string& t : c.types) kt.addEncType(t.c_str());
    kt.setAcctEnctypeBits(c.bits);
    std::string text;
    EXPECT_EQ(CodeOf([&] { kt.checkAcctEnctype(); }, &text), c.refusal.empty() ? 0 : 26);
    EXPECT_EQ(text, c.refusal);
  }
}

// The abort handler in a child: the keytab moved aside for --force comes
// back when the command had not made a new one yet, and stays away when
// it had.
TEST(KtmanageAbort, InterruptPutsTheMovedKeytabBack) {
  const struct {
    int signal;
    bool newKeytab;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
  for (const auto& c : cases) {
    harness::TempDir tmp;
    const std::string path = tmp.sub("s.kt");
    tmp.write("s.kt.tmp", "old");
    if (c.newKeytab) tmp.write("s.kt", "new");
    int err[2];
    ASSERT_EQ(0, pipe(err));
    pid_t pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);
      Ktmanage kt;
      kt.setKeyTab(path.c_str());
      ktmanage::InstallAbortHandlers(kt);
      raise(c.signal);
      _exit(99);
    }
    close(err[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.signal;
    EXPECT_EQ(text, "Ktmanage was aborted.\n\n");
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.newKeytab ? "new" : "old") << c.signal;
    EXPECT_EQ(access((path + ".tmp").c_str(), F_OK) == 0, c.newKeytab) << c.signal;
  }
}

}  // namespace
