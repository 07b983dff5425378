// The pieces of the domain information that need no directory: the
// netlogon answer decoder, DNS name and SPN checks, the DN helpers and the
// Kerberos configuration editor.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "platform/libulmo/domain_info.h"
#include "platform/libulmo/krb5/canonical_spn.h"
#include "platform/libulmo/krb5/krb5_conf_edit.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::Krb5ConfWithRealms;
using torvic::Krb5RealmEntry;

// A NETLOGON_SAM_LOGON_RESPONSE_EX as a controller sends it, with a
// compression pointer for the repeated domain name.
std::vector<unsigned char> Netlogon() {
  std::vector<unsigned char> b = {23, 0, 0, 0, 0xFD, 0x13, 0, 0};  // opcode, sbz, flags
  b.insert(b.end(), 16, 0xAB);                                   // domain GUID
  auto name = [&](std::initializer_list<std::string> labels) {
    for (const std::string& l : labels) {
      b.push_back(static_cast<unsigned char>(l.size()));
      b.insert(b.end(), l.begin(), l.end());
    }
    b.push_back(0);
  };
  size_t forest = b.size();
  name({"example", "test"});                            // forest
  b.push_back(0xC0);                                    // domain: pointer to the forest
  b.push_back(static_cast<unsigned char>(forest));
  b.push_back(3);                                       // host: "dc1" + pointer
  b.insert(b.end(), {'d', 'c', '1'});
  b.push_back(0xC0);
  b.push_back(static_cast<unsigned char>(forest));
  name({"EXAMPLE"});                                    // NetBIOS domain
  name({"DC1"});                                        // NetBIOS host
  b.push_back(0);                                       // user
  name({"Default-First-Site-Name"});                    // DC site
  name({"Default-First-Site-Name"});                    // client site
  b.insert(b.end(), {5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});  // version, tokens
  return b;
}

TEST(Netlogon, DecodesAnswerWithCompressedNames) {
  std::vector<unsigned char> b = Netlogon();
  torvic::DCInfo info;
  ASSERT_TRUE(torvic::ParseNetlogonResponse(b.data(), b.size(), &info));
  EXPECT_EQ("dc1.example.test", info.name);
  EXPECT_EQ("example.test", info.domainName);
  EXPECT_EQ("example.test", info.forestName);
  EXPECT_EQ("EXAMPLE", info.nbDomainName);
  EXPECT_EQ("DC1", info.netbiosName);
  EXPECT_EQ("Default-First-Site-Name", info.site);
  EXPECT_EQ("Default-First-Site-Name", info.closestSite);
  EXPECT_EQ(0x13FDu, info.flags);
  EXPECT_EQ(5u, info.version);
}

TEST(Netlogon, RefusesEveryTruncationAndBadPointers) {
  std::vector<unsigned char> b = Netlogon();
  torvic::DCInfo info;
  for (size_t n = 0; n + 8 < b.size(); ++n) {
    EXPECT_FALSE(torvic::ParseNetlogonResponse(b.data(), n, &info)) << n;
  }
  const size_t forest = 24;
  struct Case {
    size_t at;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {0, {19, 0}},                                   // another opcode
      {forest + 14, {0xC0, static_cast<unsigned char>(forest + 14)}},  // points at itself
      {forest + 14, {0xC0, 0xFF}},                    // points past the end
      {forest, {0x40}},                               // reserved label type
      {forest, {0x3F}},                               // label runs past the end
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = b;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.at);
    EXPECT_FALSE(torvic::ParseNetlogonResponse(bad.data(), bad.size(), &info)) << c.at;
  }
}

TEST(DnsName, ValidityTable) {
  const std::string label63(63, 'a'), label64(64, 'a');
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"example.test", true}, {"dc1.example.test.", true}, {"_msdcs.example.test", true},
      {label63 + ".test", true}, {"", false}, {".", false}, {"a..b", false},
      {".example.test", false}, {label64 + ".test", false}, {std::string(254, 'a'), false},
      {"bad host", false}, {"a/b", false}, {"a*", false}, {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ok, torvic::IsValidDnsName(c.name)) << c.name;
}

TEST(DnHelpers, DomainAndNamingContext) {
  EXPECT_EQ("DC=example,DC=test", torvic::DN::dnFromDomain("example.test"));
  EXPECT_EQ("DC=example,DC=test", torvic::DN::dnFromDomain("example..test."));
  EXPECT_EQ("", torvic::DN::dnFromDomain(""));
  EXPECT_EQ("example.test", torvic::DN::domainFromDn("CN=Users,DC=Example, dc=TEST"));
  EXPECT_EQ("", torvic::DN::domainFromDn("CN=Users"));
  EXPECT_EQ("", torvic::DN::domainFromDn("DC="));
}

TEST(CanonicalSpnParse, Table) {
  struct Case {
    std::string spn;
    bool ok;
    const char *service = "", *host = "", *port = "", *name = "", *realm = "";
  } cases[] = {
      {"HOST/Dc1.Example.Test", true, "HOST", "Dc1.Example.Test", "", "", ""},
      {"ldap/dc1.example.test:389/example.test@EXAMPLE.TEST", true, "ldap", "dc1.example.test",
       "389", "example.test", "EXAMPLE.TEST"},
      {"http/web.example.test.", true, "http", "web.example.test", "", "", ""},
      {"", false}, {"host", false}, {"host/", false}, {"/host.example.test", false},
      {"host/a b", false}, {"host/h:0", false}, {"host/h:65536", false}, {"host/h:", false},
      {"host/h:8x", false}, {"host/h@", false}, {"host/h/", false}, {"ho)st/h", false},
      {"host/*", false}, {"host/" + std::string(1100, 'a'), false},
  };
  for (const Case& c : cases) {
    torvic::CanonicalSpn spn(c.spn);
    EXPECT_EQ(c.ok, spn.isValid()) << c.spn;
    if (!c.ok || !spn.isValid()) continue;
    EXPECT_EQ(c.service, spn.service());
    EXPECT_EQ(c.host, spn.host());
    EXPECT_EQ(c.port, spn.port());
    EXPECT_EQ(c.name, spn.name());
    EXPECT_EQ(c.realm, spn.realm());
  }
  // No agent to canonicalise against: empty, no failure.
  EXPECT_EQ("", torvic::CanonicalSpn("host/h.example.test").canonicalize(nullptr));
}

const std::vector<Krb5RealmEntry> kRealms = {
    {"EXAMPLE.TEST", {"dc1.example.test", "dc2.example.test:8888"}, {"example.test"}},
    {"OTHER.TEST", {}, {"Other.Test"}},  // no KDC known: only the mapping
};

std::string Part(const std::string& reopen) {
  return std::string(torvic::KRB5_CONF_BEGIN_MARKER) +
         "\n[realms]\n\tEXAMPLE.TEST = {\n\t\tkdc = dc1.example.test\n"
         "\t\tkdc = dc2.example.test:8888\n\t}\n[domain_realm]\n"
         "\t.example.test = EXAMPLE.TEST\n\texample.test = EXAMPLE.TEST\n"
         "\t.other.test = OTHER.TEST\n\tother.test = OTHER.TEST\n" +
         reopen + torvic::KRB5_CONF_END_MARKER + "\n";
}

TEST(Krb5ConfEdit, ManagedPartTable) {
  const std::string part = Part("");
  const std::string libdefaults = "[libdefaults]\n\tdefault_realm = EXAMPLE.TEST\n";
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"empty file", "", part},
      {"appended, section reopened", libdefaults, libdefaults + Part("[libdefaults]\n")},
      {"last line without newline", "[libdefaults]\n\tx = 1", "[libdefaults]\n\tx = 1\n" +
                                                                  Part("[libdefaults]\n")},
      {"old part replaced in place, lines after it kept",
       "# top\n" + std::string(torvic::KRB5_CONF_BEGIN_MARKER) + "\n[realms]\n\tOLD = {\n\t}\n" +
           torvic::KRB5_CONF_END_MARKER + "\n# after\n[capaths]\n",
       "# top\n" + part + "# after\n[capaths]\n"},
      {"after text without final newline kept so",
       part + "# after", part + "# after"},
      {"begin without end is the administrator's",
       std::string(torvic::KRB5_CONF_BEGIN_MARKER) + "\n[realms]\n\tX = {\n\t}\n",
       std::string(torvic::KRB5_CONF_BEGIN_MARKER) + "\n[realms]\n\tX = {\n\t}\n" +
           Part("[realms]\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Krb5ConfWithRealms(c.in, kRealms)) << c.what;
  // Idempotent.
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, Krb5ConfWithRealms(c.out, kRealms)) << c.what;
  }
}

TEST(Krb5ConfEdit, AdministratorsRealmsAndMappingsWin) {
  const std::string own =
      "[realms]\n EXAMPLE.TEST = {\n  kdc = 127.0.0.1\n  admin_server = x\n }\n"
      "[domain_realm]\n .example.test = EXAMPLE.TEST\n";
  std::string out = Krb5ConfWithRealms(own, kRealms);
  EXPECT_EQ(0u, out.find(own));
  std::string part = out.substr(own.size());
  EXPECT_EQ(std::string::npos, part.find("EXAMPLE.TEST = {")) << part;
  EXPECT_EQ(std::string::npos, part.find(".example.test =")) << part;
  EXPECT_NE(std::string::npos, part.find("\texample.test = EXAMPLE.TEST")) << part;
  EXPECT_NE(std::string::npos, part.find("[domain_realm]\n")) << part;
  EXPECT_EQ(std::string::npos, part.find("[realms]")) << part;
}

TEST(Krb5ConfEdit, FileIsReplacedWithItsModeAndOwner) {
  harness::TempDir dir;
  std::string path = dir.path() + "/krb5.conf";
  { std::ofstream(path) << "[libdefaults]\n\trdns = false\n"; }
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  ASSERT_EQ(0, chown(path.c_str(), getuid(), getgid()));
  struct stat before;
  ASSERT_EQ(0, stat(path.c_str(), &before));
  EXPECT_TRUE(torvic::UpdateKrb5ConfFile(path, kRealms));
  struct stat after;
  ASSERT_EQ(0, stat(path.c_str(), &after));
  EXPECT_NE(before.st_ino, after.st_ino);  // renamed over, not written in place
  EXPECT_EQ(0640u, after.st_mode & 07777);
  EXPECT_FALSE(torvic::UpdateKrb5ConfFile(path, kRealms));  // unchanged: not written
  // A new file; a link or a directory in its place is refused and left.
  std::string fresh = dir.path() + "/new.conf";
  EXPECT_TRUE(torvic::UpdateKrb5ConfFile(fresh, kRealms));
  ASSERT_EQ(0, stat(fresh.c_str(), &after));
  EXPECT_EQ(0644u, after.st_mode & 07777);
  std::string link = dir.path() + "/link.conf";
  ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
  EXPECT_THROW(torvic::UpdateKrb5ConfFile(link, kRealms), torvic::IOException);
  EXPECT_THROW(torvic::UpdateKrb5ConfFile(dir.path(), kRealms), torvic::IOException);
  EXPECT_THROW(torvic::UpdateKrb5ConfFile(dir.path() + "/none/krb5.conf", kRealms),
               torvic::IOException);
  // Nothing left behind but the files named above.
  std::vector<std::string> names;
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(nullptr, d);
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"krb5.conf", "link.conf", "new.conf"}), names);
}

}  // namespace
