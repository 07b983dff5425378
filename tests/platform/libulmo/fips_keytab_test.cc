// The agent's clean-up of the machine keytab in FIPS mode: keys of the
// types FIPS mode refuses are removed by one rewrite of the file; outside
// FIPS mode, and when nothing is to be removed, the keytab is not touched.
#include <gtest/gtest.h>
#include <krb5/krb5.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "harness/isolated.h"
#include "platform/libulmo/ad_agent.h"
#include "tests/platform/libulmo/keytab_keys.h"
#include "ulmo/daemon_paths.h"

namespace {

const char kKeytab[] = "/etc/ostrel/host.keytab";

// A keytab with one key of each type, mode 0600.
void WriteKeytab(std::initializer_list<krb5_enctype> types) {
  keytabtest::AddRandomKeys(kKeytab, "HOST$@EXAMPLE.TEST", 2, types);
  ASSERT_EQ(0, chmod(kKeytab, 0600));
}

std::multiset<krb5_enctype> KeyTypes() {
  std::multiset<krb5_enctype> out;
  for (const auto& k : keytabtest::Keys(kKeytab)) out.insert(k.second);
  return out;
}

ino_t Inode() {
  struct stat st;
  return stat(kKeytab, &st) == 0 ? st.st_ino : 0;
}

torvic::ADAgentConfig Config() {
  torvic::ADAgentConfig c;
  c.domain = "example.test";
  c.keytab = kKeytab;
  c.useDns = false;
  return c;
}

const krb5_enctype kAes256 = ENCTYPE_AES256_CTS_HMAC_SHA1_96;
const krb5_enctype kAes128 = ENCTYPE_AES128_CTS_HMAC_SHA1_96;
const krb5_enctype kRc4 = ENCTYPE_ARCFOUR_HMAC;

TEST(FipsKeytab, OnlyFipsModeRemovesTheRefusedKeys) {
  ISOLATED_OR_SKIP();
  const struct {
    const char* conf;
    int removed;
    std::multiset<krb5_enctype> left;
  } cases[] = {
      {"fips.mode.enable: true\n", 1, {kAes256, kAes128}},
      {"fips.mode.enable: false\n", 0, {kAes256, kRc4, kAes128}},
  };
  for (const auto& c : cases) {
    harness::Isolated iso;
    iso.systemDirs().file(torvic::OSTREL_CONF_PATH, c.conf);
    EXPECT_TRUE(iso.run([&c] {
      WriteKeytab({kAes256, kRc4, kAes128});
      ino_t before = Inode();
      torvic::ADAgent agent(Config());
      EXPECT_EQ(c.removed, agent.cleanNonFIPSCompliantKeys());
      EXPECT_EQ(c.left, KeyTypes());
      // Rewritten (a new file) only when keys went; its mode stays.
      EXPECT_EQ(c.removed == 0, Inode() == before);
      struct stat st;
      ASSERT_EQ(0, stat(kKeytab, &st));
      EXPECT_EQ(0600u, st.st_mode & 07777);
      // Nothing left to remove: not rewritten again.
      ino_t after = Inode();
      EXPECT_EQ(0, agent.cleanNonFIPSCompliantKeys());
      EXPECT_EQ(after, Inode());
    })) << c.conf;
  }
}

}  // namespace
