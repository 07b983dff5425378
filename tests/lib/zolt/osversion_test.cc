#include "zolt/osversion.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>

#include "harness/isolated.h"

namespace {

struct Four {
  std::string name, major, minor, edition;
  bool operator==(const Four& o) const {
    return name == o.name && major == o.major && minor == o.minor && edition == o.edition;
  }
};
std::ostream& operator<<(std::ostream& os, const Four& f) {
  return os << f.name << "/" << f.major << "/" << f.minor << "/" << f.edition;
}

Four Detect() {
  Four f;
  zolt::OSVersion(f.name, f.major, f.minor, f.edition);
  return f;
}

TEST(OSVersionTest, ThisHostIsDebian12) {
  EXPECT_EQ(Detect(), (Four{"Debian", "12", "0", "standard"}));
  std::string name, version;
  zolt::OSVersion(name, version);
  EXPECT_EQ(version, "12.0");
  int major = -1, minor = -1;
  zolt::OSVersion(name, major, minor);
  EXPECT_EQ(major, 12);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(zolt::DetectOSFamily(), "Linux");
}

TEST(OSVersionTest, MatchRegex) {
  std::vector<std::string> m{"stale"};
  EXPECT_EQ(zolt::MatchRegex("x", "(", m), -1);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(zolt::MatchRegex("abc", "z", m), 0);
  EXPECT_EQ(zolt::MatchRegex("release 7", "release ([0-9]+)(\\.([0-9]+))?", m), 2);
  EXPECT_EQ(m, (std::vector<std::string>{"release 7", "7"}));
  EXPECT_EQ(zolt::MatchRegex("a\nb", "a.b", m), 1);  // a point matches a newline
}

// One distribution given by its files under /etc.
struct Fixture {
  const char* what;
  std::map<std::string, std::string> files;
  Four want;
};

void RunFixtures(const std::vector<Fixture>& fixtures) {
  for (const auto& f : fixtures) {
    harness::Isolated iso;
    iso.tmpfs("/etc");
    for (const auto& kv : f.files) iso.file(kv.first, kv.second);
    Four want = f.want;
    EXPECT_TRUE(iso.run([&] { EXPECT_EQ(Detect(), want); })) << f.what;
  }
}

TEST(OSVersionTest, OsReleaseRules) {
  ISOLATED_OR_SKIP();
  RunFixtures({
      {"centos", {{"/etc/os-release", "NAME=\"CentOS Linux\"\nVERSION_ID=\"7\"\n"}},
       {"CentOS", "7", "0", "standard"}},
      {"debian 11", {{"/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 11 (bullseye)\"\nVERSION_ID=\"11\"\n"}},
       {"Debian", "11", "0", "standard"}},
      {"fedora", {{"/etc/os-release", "NAME=Fedora\nVERSION_ID=\"38\"\n"}},
       {"Fedora", "38", "0", "standard"}},
      {"opensuse", {{"/etc/os-release", "NAME=\"openSUSE Leap\"\nVERSION_ID=\"15.SP4\"\n"}},
       {"openSUSE", "15", "SP4", "standard"}},
      {"amazon", {{"/etc/os-release", "NAME=\"Amazon Linux\"\nVERSION_ID=\"2\"\n"}},
       {"Amazon Linux", "2", "0", "standard"}},
      {"amazon ami", {{"/etc/os-release", "NAME=\"Amazon Linux AMI\"\nVERSION_ID=\"2018.03\"\n"}},
       {"Amazon Linux AMI", "2018", "03", "standard"}},
      {"sles", {{"/etc/os-release", "NAME=\"SLES\"\nVERSION_ID=\"15.5\"\n"}},
       {"SUSE Linux", "15", "5", "standard"}},
      {"coreos", {{"/etc/os-release", "NAME=\"Container Linux by CoreOS\"\nVERSION_ID=1576.4.0\n"}},
       {"Container Linux by CoreOS", "1576", "4.0", "standard"}},
      {"ubuntu via lsb",
       {{"/etc/os-release", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n"},
        {"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n"}},
       {"Ubuntu", "22", "04", "standard"}},
      {"mint via lsb",
       {{"/etc/os-release", "NAME=\"Ubuntu\"\n"},
        {"/etc/lsb-release", "DISTRIB_ID=LinuxMint\nDISTRIB_RELEASE=21.1\n"}},
       {"Linux Mint", "21", "1", "standard"}},
  });
}

TEST(OSVersionTest, ReleaseFileRules) {
  ISOLATED_OR_SKIP();
  RunFixtures({
      {"rhel os-release falls through to redhat-release",
       {{"/etc/os-release", "NAME=\"Red Hat Enterprise Linux Server\"\nVERSION_ID=\"6.5\"\n"},
        {"/etc/redhat-release", "Red Hat Enterprise Linux Server release 6.5 (Santiago)\n"}},
       {"Red Hat Enterprise Linux", "6", "5", "server"}},
      {"rhel client", {{"/etc/redhat-release", "Red Hat Enterprise Linux Client release 5 Update 3\n"}},
       {"Red Hat Enterprise Linux", "5", "3", "desktop"}},
      {"oracle", {{"/etc/enterprise-release", "Enterprise Linux Enterprise Linux Server release 5.8 (Carthage)\n"}},
       {"Oracle Linux", "5", "8", "server"}},
      {"old rhel", {{"/etc/redhat-release", "Red Hat Enterprise Linux AS release 4 (Nahant)\n"}},
       {"Red Hat Enterprise Linux", "4", "0", "server"}},
      {"centos", {{"/etc/redhat-release", "CentOS release 6.10 (Final)\n"}},
       {"CentOS", "6", "10", "standard"}},
      {"fedora", {{"/etc/redhat-release", "Fedora release 12 (Constantine)\n"}},
       {"Fedora", "12", "0", "standard"}},
      {"mandriva", {{"/etc/redhat-release", "Mandriva Linux release 2010.0 (Official) for i586\n"}},
       {"Mandriva Linux", "2010", "0", "desktop"}},
      {"xen", {{"/etc/redhat-release", "XenServer release 6.2.0-70446c (xenenterprise)\n"}},
       {"XenServer", "6", "2", "standard"}},
      {"suse", {{"/etc/SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n"}},
       {"SUSE Linux", "11", "0", "server"}},
      {"opensuse", {{"/etc/SuSE-release", "openSUSE 13.2 (x86_64)\nVERSION = 13.2\n"}},
       {"openSUSE", "13", "2", "standard"}},
      {"united", {{"/etc/UnitedLinux-release", "UnitedLinux 1.0 (i586)\nVERSION = 1.0\n"}},
       {"SUSE Linux", "8", "0", "standard"}},
      {"ubuntu 13.05", {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=13.05\n"}},
       {"Ubuntu", "13", "10", "standard"}},
      {"ubuntu 6.10", {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=6.10\n"}},
       {"Ubuntu", "7", "04", "standard"}},
      {"ubuntu 11.11", {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=11.11\n"}},
       {"Ubuntu", "12", "04", "standard"}},
      {"debian_version", {{"/etc/debian_version", "9.13\n"}}, {"Debian", "9", "13", "standard"}},
      {"old debian", {{"/etc/debian_version", "4.0\n"}}, {"Debian", "unknown", "unknown", "standard"}},
      {"nothing", {}, {"unknown", "unknown", "unknown", "unknown"}},
  });
}

const char* gSysname;
const char* gRelease;
const char* gVersion;
int FakeUname(struct utsname* u) {
  memset(u, 0, sizeof *u);
  snprintf(u->sysname, sizeof u->sysname, "%s", gSysname);
  snprintf(u->release, sizeof u->release, "%s", gRelease);
  snprintf(u->version, sizeof u->version, "%s", gVersion);
  return 0;
}

TEST(OSVersionTest, OtherSystemsThroughUname) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char *sysname, *release, *version, *etcRelease;
    Four want;
  } cases[] = {
      {"SunOS", "5.10", "Generic", nullptr, {"Solaris", "10", "0", "standard"}},
      {"SunOS", "5.10", "Generic", "Oracle Solaris 10 Express", {"Solaris", "10", "0", "standard"}},
      {"SunOS", "5.11", "11.3", nullptr, {"Solaris", "11", "3", "standard"}},
      {"SunOS", "5.11", "snv_134", nullptr, {"unknown", "unknown", "unknown", "unknown"}},
      {"SunOS", "5.10", "Generic", "OpenSolaris 2009.06", {"unknown", "unknown", "unknown", "unknown"}},
      {"AIX", "1", "7", nullptr, {"AIX", "7", "1", "standard"}},
      {"HP-UX", "B.11.31", "U", nullptr, {"HP-UX", "11", "31", "standard"}},
      {"Darwin", "22.1.0", "x", nullptr, {"unknown", "unknown", "unknown", "unknown"}},
      {"Plan9", "1", "1", nullptr, {"unknown", "unknown", "unknown", "unknown"}},
  };
  for (const auto& c : cases) {
    harness::Isolated iso;
    iso.tmpfs("/etc");
    if (c.etcRelease) iso.file("/etc/release", c.etcRelease);
    EXPECT_TRUE(iso.run([&] {
      gSysname = c.sysname;
      gRelease = c.release;
      gVersion = c.version;
      zolt::SetOSUname(FakeUname);
      EXPECT_EQ(Detect(), c.want);
      std::string name, version;
      zolt::OSVersion(name, version);
      if (c.want.name == "unknown") {
        EXPECT_EQ(version, "unknown");
      }
      int major = -1, minor = -1;
      zolt::OSVersion(name, major, minor);
      if (c.want.name == "unknown") {
        EXPECT_EQ(major + minor, 0);
      }
      zolt::SetOSUname(nullptr);
    })) << c.sysname << " " << c.release;
  }
}

}  // namespace
