#include "ravlo/installation_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/lib/zolt/quil_child.h"
#include "zolt/error_util.h"
#include "zolt/quil_calls.h"
#include "zolt/properties.h"
#include "zolt/setting.h"

namespace {

using brisca::InstallationInfo;

constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// An installation filled from packed store values, as a directory load does.
class Installation : public InstallationInfo {
 public:
  Installation(const std::string& name, const std::string& id,
               std::vector<const char*> stores)
      : InstallationInfo(id) {
    name_ = name;
    stores.push_back(nullptr);
    brisca::Instance::CreateInstances(stores.data(), instances_);
  }
};

std::list<zolt::InterfaceDescription> Addresses(const std::vector<uint32_t>& ips) {
  std::list<zolt::InterfaceDescription> out;
  for (uint32_t ip : ips) {
    zolt::InterfaceDescription d;
    d.name = "eth" + std::to_string(out.size());
    d.ipAddress = htonl(ip);
    out.push_back(d);
  }
  return out;
}

// Settings come from a private data directory; nothing of the host's is read.
class InstallationInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::clearSettingsMap();
    zolt::chgDataDir(dir_.path() + "/");
  }
  void TearDown() override {
    zolt::Props().setProperty("preferred.audit.store", "");
    zolt::clearSettingsMap();
    zolt::chgDataDir(zolt::DEFAULT_DATA_DIR);
  }
  void Settings(const std::string& site, const std::string& forest) {
    dir_.write("kset.site", site);
    dir_.write("kset.domain", "example.test");
    dir_.write("kset.forest", forest);
  }
  harness::TempDir dir_;
};

TEST_F(InstallationInfoTest, InstanceChoice) {
  struct Case {
    const char* what;
    std::vector<const char*> stores;
    std::vector<uint32_t> addresses;
    const char* preferred;
    bool settings;  // false: no setting files at all
    const char* site;
    const char* forest;
    const char* want;  // "" for none
  };
  const std::vector<Case> cases = {
      {"preferred store wherever it stands",
       {"InstanceName:A,Subnet:10.1.0.0/16,BindingType:1", "InstanceName:Pref,BindingType:1"},
       {Ip(10, 1, 2, 3)}, "Pref", true, "Main", "forest.test", "Pref"},
      {"preferred store needs Unix affinity",
       {"InstanceName:A,Subnet:10.1.0.0/16,BindingType:1",
        "InstanceName:Pref,SystemTypeAffinity:1,BindingType:1"},
       {Ip(10, 1, 2, 3)}, "Pref", true, "Main", "forest.test", "A"},
      {"preferred name compares with case",
       {"InstanceName:A,Subnet:10.1.0.0/16,BindingType:1", "InstanceName:Pref,BindingType:1"},
       {Ip(10, 1, 2, 3)}, "pref", true, "Main", "forest.test", "A"},
      {"longest mask",
       {"InstanceName:Wide,Subnet:10.0.0.0/8,BindingType:1",
        "InstanceName:Narrow,Subnet:10.1.0.0/16,BindingType:1"},
       {Ip(10, 1, 2, 3)}, "", true, "Main", "", "Narrow"},
      {"a tie keeps the earlier",
       {"InstanceName:First,Subnet:10.1.0.0/16,BindingType:1",
        "InstanceName:Second,Subnet:10.1.0.0/16,BindingType:1"},
       {Ip(10, 1, 2, 3)}, "", true, "Main", "", "First"},
      {"the first address decides",
       {"InstanceName:Lan,Subnet:192.168.0.0/16,BindingType:1",
        "InstanceName:Exact,Subnet:10.1.2.0/24,BindingType:1"},
       {Ip(192, 168, 5, 5), Ip(10, 1, 2, 3)}, "", true, "Main", "", "Lan"},
      {"an address nobody holds passes to the next",
       {"InstanceName:Exact,Subnet:10.1.2.0/24,BindingType:1"},
       {Ip(172, 16, 0, 1), Ip(10, 1, 2, 3)}, "", true, "", "", "Exact"},
      {"a subnet of a non-Unix store does not count",
       {"InstanceName:Win,Subnet:10.0.0.0/8,SystemTypeAffinity:1,BindingType:1",
        "InstanceName:BySite,SiteName:Main,BindingType:1"},
       {Ip(10, 1, 2, 3)}, "", true, "Main", "", "BySite"},
      {"without addresses the preferred store is not looked at",
       {"InstanceName:Pref,BindingType:1", "InstanceName:BySite,SiteName:Main,BindingType:1"},
       {}, "Pref", true, "Main", "forest.test", "BySite"},
      {"site with forest wins",
       {"InstanceName:A,SiteName:Main,BindingType:1", "InstanceName:B,SiteName:main,BindingType:1",
        "InstanceName:C,SiteName:Main@forest.test,BindingType:1"},
       {Ip(10, 9, 9, 9)}, "", true, "Main", "forest.test", "C"},
      {"the first site with forest stops the pass",
       {"InstanceName:C,SiteName:Main@forest.test,BindingType:1",
        "InstanceName:A,SiteName:Main,BindingType:1"},
       {}, "", true, "Main", "forest.test", "C"},
      {"else the last with the site",
       {"InstanceName:A,SiteName:Main,BindingType:1", "InstanceName:B,SiteName:main,BindingType:1",
        "InstanceName:W,SiteName:Main,SystemTypeAffinity:1,BindingType:1"},
       {}, "", true, "Main", "forest.test", "B"},
      {"nothing matches",
       {"InstanceName:A,SiteName:Other,Subnet:10.0.0.0/8,BindingType:1"},
       {Ip(11, 0, 0, 1)}, "", true, "Main", "forest.test", ""},
      {"unreadable settings leave the address pass",
       {"InstanceName:A,SiteName:Main,Subnet:10.0.0.0/8,BindingType:1"},
       {Ip(10, 0, 0, 1)}, "", false, "", "", "A"},
      {"unreadable settings find no site",
       {"InstanceName:A,SiteName:Main,BindingType:1"}, {}, "", false, "", "", ""},
  };
  for (const auto& c : cases) {
    zolt::clearSettingsMap();
    for (const char* f : {"kset.site", "kset.domain", "kset.forest"}) unlink(dir_.sub(f).c_str());
    if (c.settings) Settings(c.site, c.forest);
    zolt::Props().setProperty("preferred.audit.store", c.preferred);
    Installation inst("I", "id", c.stores);
    brisca::InstancePtr got = inst.GetInstance(Addresses(c.addresses));
    EXPECT_EQ(got ? got->GetName() : "", c.want) << c.what;
  }
}

TEST_F(InstallationInfoTest, HostAccountName) {
  zolt::LoggerPtr lg = zolt::getLogger("brisca.installation_info");
  struct Case {
    const char* prew2k;  // null: no file
    const char* host;
    const char* want;
  };
  const Case cases[] = {
      {"HOST1", "host1.example.test", "host1$"},
      {nullptr, "Host1.Example.Test", "host1"},
      {nullptr, "LONELY", "lonely"},
  };
  for (const auto& c : cases) {
    zolt::clearSettingsMap();
    unlink(dir_.sub("kset.prew2k.host").c_str());
    if (c.prew2k) dir_.write("kset.prew2k.host", c.prew2k);
    dir_.write("kset.host", c.host);
    EXPECT_EQ(InstallationInfo::VazHostName(lg), c.want);
  }
  zolt::clearSettingsMap();
  unlink(dir_.sub("kset.prew2k.host").c_str());
  unlink(dir_.sub("kset.host").c_str());
  EXPECT_THROW(InstallationInfo::VazHostName(lg), std::exception);
}

TEST(InstallationOrderTest, Ordering) {
  const char* s1 = "InstanceName:S1,BindingType:1";
  const char* s2 = "InstanceName:S2,BindingType:1";
  struct Case {
    Installation a, b;
    bool less;
  };
  const Case cases[] = {
      {{"a", "9", {s2, s2}}, {"b", "1", {}}, true},
      {{"b", "1", {}}, {"a", "9", {s2, s2}}, false},
      {{"a", "1", {s2}}, {"a", "2", {}}, true},
      // Fewer instances order first, whatever they are.
      {{"a", "1", {s2}}, {"a", "1", {s1, s1}}, true},
      {{"a", "1", {s1, s2}}, {"a", "1", {s2, s1}}, true},
      {{"a", "1", {s1, s2}}, {"a", "1", {s1, s2}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallationInfo::lessThan(c.a, c.b), c.less)
        << c.a.GetName() << c.a.GetInstallationId() << " < " << c.b.GetName();
  }
  EXPECT_TRUE(InstallationInfo::equivalent(cases[5].a, cases[5].b));
  EXPECT_FALSE(InstallationInfo::equivalent(cases[4].a, cases[4].b));

  std::vector<std::shared_ptr<InstallationInfo>> list = {
      std::make_shared<Installation>("b", "1", std::vector<const char*>{}),
      std::make_shared<Installation>("a", "1", std::vector<const char*>{s1}),
      std::make_shared<Installation>("b", "1", std::vector<const char*>{}),
      std::make_shared<Installation>("a", "1", std::vector<const char*>{}),
  };
  std::sort(list.begin(), list.end(), InstallationInfo::lessThanSP);
  list.erase(std::unique(list.begin(), list.end(),
                         [](const auto& x, const auto& y) {
                           return InstallationInfo::equivalent(*x, *y);
                         }),
             list.end());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->GetInstances().size(), 0u);
  EXPECT_EQ(list[1]->GetInstances().size(), 1u);
  EXPECT_EQ(list[2]->GetName(), "b");
}

// Installation objects served by the table build of the client API library,
// fetched by GUID ("<GUID=" + the directory's byte order + ">").
std::string GuidDn(const char* guid) { return zolt::AdGuid(guid).GetGuid().toSwappedDN(); }

TEST(InstallationLoadChild, DISABLED_LoadByGuid) {
  const char* kGood = "10000000-0000-0000-0000-000000000001";
  const char* kNoVersion = "10000000-0000-0000-0000-000000000002";
  const char* kOtherVersion = "10000000-0000-0000-0000-000000000003";
  const char* kNoName = "10000000-0000-0000-0000-000000000004";
  const char* kNoId = "10000000-0000-0000-0000-000000000005";
  const char* kUnknown = "10000000-0000-0000-0000-0000000000ff";
  const std::string version = "\tkeywords=Version:Quorvane.Brisca.Installation.1";
  harness::TempDir dir;
  const std::string table = dir.write(
      "table",
      "Person\tgood\t_dn=" + GuidDn(kGood) + version +
          "\tkeywords=InstallationId:id-1\tkeywords=InstallationName:DefaultInstallation"
          "\tServiceBindingInformation=InstanceName:Store1,BindingType:1"
          "\tServiceBindingInformation=InstanceName:Off,BindingType:2"
          "\tServiceBindingInformation=InstanceName:Store2,Subnet:10.0.0.0/8,BindingType:1\n"
          "Person\tnoversion\t_dn=" + GuidDn(kNoVersion) +
          "\tkeywords=InstallationName:x\tServiceBindingInformation=InstanceName:S,BindingType:1\n"
          "Person\tother\t_dn=" + GuidDn(kOtherVersion) +
          "\tkeywords=Version:Quorvane.Brisca.Installation.2\tkeywords=InstallationName:x\n"
          "Person\tnoname\t_dn=" + GuidDn(kNoName) + version + "\tkeywords=InstallationId:id-4\n"
          "Person\tnoid\t_dn=" + GuidDn(kNoId) + version +
          "\tkeywords=InstallationName:NoId\tServiceBindingInformation=InstanceName:S,BindingType:1\n");
  setenv("QUIL_TABLE_FILE", table.c_str(), 1);
  ASSERT_TRUE(zolt::QuilDynamicLoader::GetInstance()->isQuilCoreAvailable());

  struct Case {
    const char* guid;
    std::string name, id;
    size_t instances;
    std::string error;  // what() of the failure, "" when it loads
  };
  const Case cases[] = {
      {kGood, "DefaultInstallation", "id-1", 2, ""},
      {kNoId, "NoId", "", 1, ""},
      {kNoVersion, "", "", 0,
       "Object " + GuidDn(kNoVersion) + " doesn't have the expected version "},
      {kOtherVersion, "", "", 0,
       "Object " + GuidDn(kOtherVersion) +
           " doesn't have the expected version Quorvane.Brisca.Installation.2"},
      {kNoName, "", "", 0,
       "Object " + GuidDn(kNoName) + " is missing InstallationName keyword"},
      {kUnknown, "", "", 0,
       "Unable to find installation SCP with GUID " + zolt::AdGuid(kUnknown).GetGuid().toMSString() +
           ": " + zolt::QuilCodeText(36)},
  };
  for (const auto& c : cases) {
    InstallationInfo inst{zolt::AdGuid(c.guid)};
    try {
      inst.Load();
      EXPECT_EQ(c.error, "") << c.guid;
      EXPECT_EQ(inst.GetName(), c.name);
      EXPECT_EQ(inst.GetInstallationId(), c.id);
      EXPECT_EQ(inst.GetDn(), GuidDn(c.guid));
      EXPECT_EQ(inst.GetInstances().size(), c.instances);
    } catch (const zolt::Base_Exception& e) {
      EXPECT_EQ(e.what(), c.error) << c.guid;
    }
  }
  // An empty id or name to search for is refused before any search.
  for (bool byName : {false, true}) {
    InstallationInfo inst = byName ? InstallationInfo("", true) : InstallationInfo(std::string());
    qhnSession* s = nullptr;
    ASSERT_EQ(zolt::QuilDynamicLoader::GetInstance()->qhnSessionOpen(1, 21, &s), 0);
    try {
      if (byName) {
        inst.LoadFromInstallationName(s);
      } else {
        inst.LoadFromInstallationId(s);
      }
      ADD_FAILURE();
    } catch (const zolt::SystemException& e) {
      EXPECT_STREQ(e.what(), byName ? "InstallationName is missing" : "InstallationId is missing");
    }
    zolt::QuilDynamicLoader::GetInstance()->qhnSessionClose(s);
  }
}

TEST(InstallationLoadTest, LoadByGuid) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("InstallationLoadChild.DISABLED_LoadByGuid", QUIL_LIB);
}

}  // namespace
