// Security descriptors written to the test domain controller and read back,
// checked by Samba's own readers (samba-tool dsacl get, the python NDR
// bindings), and rights delegated by their templates. Every case works in an
// OU of its own, tree-deleted afterwards.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/object_cache.h"
#include "context.h"
#include "dc/test_dc.h"
#include "editor/dc/editor_dc_case.h"
#include "harness/isolated.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "ldap/schema_names.h"
#include "sddl/delegate.h"
#include "sddl/sd_edit.h"
#include "sddl/sddl.h"
#include "tests/tools/audit/tool_run.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

using torvic::ACEntry;
using torvic::ADObject;

const char* const kScpGuid = "28630ec1-41d5-11d1-a9c1-0000f80367c1";

// Samba's python bindings: the NDR encoding (hex) of an SDDL text for a
// domain SID, read by the DC's own library and not by ours.
const char* const kNdrPack =
    "import sys\n"
    "from samba.dcerpc import security\n"
    "from samba.ndr import ndr_pack\n"
    "d = security.descriptor.from_sddl(sys.argv[1], security.dom_sid(sys.argv[2]))\n"
    "print(ndr_pack(d).hex())\n";

class SddlDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }

  void Bound(const std::function<void(std::shared_ptr<MyBinding>, const std::string& ou)>& body) {
    editortest::InEditorDcCase(dc_, body);
  }

  // The DACL-and-owner part of Samba's SDDL for the object (the "S:" part
  // cut off).
  std::string SambaSddl(const std::string& dn) {
    auto r = tooltest::Run({"/usr/bin/samba-tool", "dsacl", "get", "--objectdn=" + dn, "-H", "ldap://" + dc_.host(),
                            "--use-kerberos=required"});
    size_t at = r.out.find("O:");
    if (r.status != 0 || at == std::string::npos) return "samba-tool: " + r.out + r.err;
    std::string sddl = r.out.substr(at);
    sddl = sddl.substr(0, sddl.find_first_of("\n"));
    return sddl.substr(0, sddl.find("S:"));
  }

  std::string NdrPack(const std::string& sddl, const std::string& domainSid) {
    tooltest::WriteText("/tmp/ndr_pack.py", kNdrPack);
    auto r = tooltest::Run({"/usr/bin/python3", "/tmp/ndr_pack.py", sddl, domainSid});
    return r.status == 0 ? zolt::trimWhiteSpace(r.out) : "python: " + r.err;
  }

  ADObject Container(const std::shared_ptr<MyBinding>& b, const std::string& ou, const std::string& name) {
    ADObject c = LDAPBinding::createChild(ADObject(ou), name, "CN");
    c["objectClass"] = "container";
    b->add(c);
    return b->fetch(c.dn(), nullptr, AD_ALL_OBJECTS);
  }

  harness::TestDc dc_;
};

// The entries of an SDDL text's DACL, one text each.
std::vector<std::string> Aces(const std::string& sddl) {
  std::vector<std::string> out;
  size_t at = sddl.find("D:");
  if (at == std::string::npos) return out;
  std::vector<std::string> pieces;
  zolt::CrackString("()", sddl.substr(at), pieces);
  for (size_t i = 1; i < pieces.size(); ++i) out.push_back(pieces[i]);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST_F(SddlDc, DescriptorRoundTripsThroughTheDirectory) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject c = Container(b, ou, "rt");
    const std::string text = "O:DAG:DAD:PAI(A;CI;RPWP;;;AU)";
    SetSD(c, ParseSddl(text));
    b->update(c, 2);
    EXPECT_EQ(text, SambaSddl(c.dn()));
    ADObject back(c.dn());
    EXPECT_EQ(text, SDToString(GetSD(back)));
  });
}

TEST_F(SddlDc, EncodingEqualsSambasForTheSameText) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    const std::string domain = b->getDomainSid().toMSString();
    for (const std::string& text : {
             std::string("O:DAG:DAD:PAI(A;CI;RPWP;;;AU)"),
             std::string("O:BAG:DUD:AI(D;;WP;;;WD)(A;;RCLCRPLO;;;S-1-5-21-1-2-3-1105)(OA;CIIO;GR;;") + kScpGuid +
                 ";AU)(OA;OI;CC;" + kScpGuid + ";;DA)(OA;CIIO;WP;bf967a86-0de6-11d0-a285-00aa003049e2;" +
                 kScpGuid + ";S-1-3-4)(A;ID;GR;;;BA)",
             std::string("D:P"),
         }) {
      ADObject o("CN=x," + ou);
      SetSD(o, ParseSddl(text));
      EXPECT_EQ(NdrPack(text, domain), Hex(o.getString("nTSecurityDescriptor", ""))) << text;
    }
  });
}

TEST_F(SddlDc, DirectoryDescriptorsFormatAsSambasWhereTheTablesMeet) {
  Bound([&](std::shared_ptr<MyBinding>, const std::string& ou) {
    size_t compared = 0;
    for (const std::string& dn : {ou, "CN=Users," + dc_.baseDn(), dc_.baseDn()}) {
      ADObject o(dn);
      std::string ours = SDToString(GetSD(o));
      std::string samba = SambaSddl(dn);
      ASSERT_EQ(0u, samba.rfind("O:", 0)) << samba;
      std::vector<std::string> mine = Aces(ours);
      EXPECT_EQ(ours.substr(0, ours.find("D:")), samba.substr(0, samba.find("D:")));
      for (const std::string& ace : Aces(samba)) {
        // Only entries that our tables can say (no rights in hex, no
        // aliases we lack) are compared.
        try {
          if (ace.find(";0x") != std::string::npos) continue;
          ParseAce(ace);
        } catch (const torvic::BadDataException&) {
          continue;
        }
        // Types, identifiers and trustees as text; flags and rights by
        // their bits (Samba writes the codes in another order).
        auto same = [&](const std::string& o) {
          std::vector<std::string> a, b;
          zolt::StringSplit(';', ace, a);
          zolt::StringSplit(';', o, b);
          ACEntry x = ParseAce(ace), y = ParseAce(o);
          return a[0] == b[0] && a[3] == b[3] && a[4] == b[4] && a[5] == b[5] && x.getFlags() == y.getFlags() &&
                 x.getMask() == y.getMask();
        };
        EXPECT_NE(mine.end(), std::find_if(mine.begin(), mine.end(), same)) << dn << ": " << ace << "\n" << ours;
        ++compared;
      }
    }
    EXPECT_GE(compared, 20u);
  });
}

TEST_F(SddlDc, JoinIsDelegatedOnceAndKeepsTheOwner) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject c = Container(b, ou, "zone");
    const std::string before = SambaSddl(c.dn());
    const std::string alice = GetADUser("alice@example.test").sid().toMSString();
    ASSERT_FALSE(alice.empty());
    torvic::setSDFlag(b->getBinding(), false);  // DACL only, as the zone code reads
    for (int round = 0; round < 2; ++round) {
      ADObject o = b->fetch(c.dn(), nullptr, AD_ALL_OBJECTS);
      DelegateRightBySDDL(o, "join", "alice@example.test", 0);
      b->update(o, 2);
      std::string after = SambaSddl(c.dn());
      EXPECT_EQ(before.substr(0, before.find("D:")), after.substr(0, after.find("D:")));  // owner and group kept
      size_t withAlice = 0, withScp = 0;
      for (const std::string& ace : Aces(after)) {
        if (ace.find(alice) == std::string::npos) continue;
        ++withAlice;
        if (zolt::lower(ace).find(kScpGuid) != std::string::npos) ++withScp;
      }
      EXPECT_EQ(3u, withAlice) << after;
      EXPECT_EQ(2u, withScp) << after;
    }
    // Read in that mode, the descriptor has no owner to delegate to.
    ADObject o = b->fetch(c.dn(), nullptr, AD_ALL_OBJECTS);
    try {
      DelegateRightBySDDL(o, "join", "", 0);
      ADD_FAILURE() << "delegated to a missing owner";
    } catch (const torvic::NotFoundException& e) {
      EXPECT_STREQ("Security Descriptor owner not found", e.what());
    }
  });
}

TEST_F(SddlDc, DelegationRefusals) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject c = Container(b, ou, "zone");
    auto group = [&](const std::string& name, const std::string& type) {
      ADObject g = LDAPBinding::createChild(ADObject(ou), name, "CN");
      g["objectClass"] = "group";
      g["sAMAccountName"] = name;
      g["groupType"] = type;
      b->add(g);
    };
    const std::string pid = std::to_string(getpid());
    group("dist" + pid, "2");
    group("sec" + pid, "-2147483646");
    struct Case {
      std::string right, trustee, message;
    } cases[] = {
        {"join", "dist" + pid + "@example.test", "Error: dist" + pid + "@example.test is a distribution group."},
        {"Join", "alice@example.test", "Unknown right: Join"},
        {"Join", "nosuch" + pid + "@example.test", "Principal not found: nosuch" + pid + "@example.test"},
    };
    const std::string original = SambaSddl(c.dn());
    for (const Case& k : cases) {
      ADObject o = b->fetch(c.dn(), nullptr, AD_ALL_OBJECTS);
      try {
        DelegateRightBySDDL(o, k.right, k.trustee, 0);
        ADD_FAILURE() << k.right << " " << k.trustee;
      } catch (const torvic::Base_Exception& e) {
        EXPECT_EQ(k.message, e.what());
      }
    }
    EXPECT_EQ(original, SambaSddl(c.dn()));
    // A security group, and the owner in full descriptor mode (its alias
    // bound to this domain when stored).
    ADObject o = b->fetch(c.dn(), nullptr, AD_ALL_OBJECTS);
    DelegateRightBySDDL(o, "delete_zone", "sec" + pid + "@example.test", 0);
    DelegateRightBySDDL(o, "nisservers", "", 0);
    b->update(o, 2);
    std::string after = SambaSddl(c.dn());
    EXPECT_NE(std::string::npos, after.find("(OA;CI;SDDT;;;" + GetADGroup("sec" + pid + "@example.test").sid().toMSString() + ")")) << after;
    EXPECT_NE(std::string::npos, after.find("(A;;RPLCLORC;;;DA)")) << after;  // GR as the DC maps it
  });
}

TEST_F(SddlDc, SchemaDependentRights) {
  Bound([&](std::shared_ptr<MyBinding>, const std::string&) {
    EXPECT_EQ(11u, DelegationEntries("change_user", "S-1-5-11", 2).size());
    EXPECT_EQ(5u, DelegationEntries("change_user", "S-1-5-11", 1).size());
    EXPECT_EQ(6u, DelegationEntries("change_group", "S-1-5-11", 2).size());
    EXPECT_EQ(5u, DelegationEntries("change_group", "S-1-5-11", 0).size());
    std::list<std::string> zc = DelegationEntries("zone_creator", "AU", 0);
    ASSERT_EQ(15u, zc.size());
    EXPECT_EQ("A;;RCLCRPLO;;;AU", zc.front());
    // The last carries both identifiers: scopes below applications.
    EXPECT_EQ(0u, zc.back().rfind("OA;CI;CCDC;", 0));
    EXPECT_EQ(std::string::npos, zc.back().find(";;AU"));
    for (size_t i = 0; i < kDelegationRightsCount; ++i)
      for (const std::string& e : DelegationEntries(kDelegationRights[i].name, "AU", 2))
        EXPECT_NO_THROW(ParseAce(e)) << kDelegationRights[i].name << ": " << e;
  });
}

TEST_F(SddlDc, ExplanationNamesRightsClassesAndPrincipals) {
  Bound([&](std::shared_ptr<MyBinding>, const std::string&) {
    const std::string alice = GetADUser("alice@example.test").sid().toMSString();
    const std::string admins = GetADGroup("Domain Admins@example.test").sid().toMSString();
    // Apply-Group-Policy is a control access right; Service-Connection-Point
    // a schema class; the third identifier is neither.
    SDPtr sd = ParseSddl("O:DAD:(OA;;CR;edacfd8f-ffb3-11d1-b41d-00a0c968f939;" + std::string(kScpGuid) + ";" + alice +
                         ")(A;;RP;;;" + admins + ")(OA;;WP;01234567-89ab-cdef-0123-456789abcdef;;AU)");
    EXPECT_EQ("Owner: Domain Admins\nDacl: \n"
              " Allow |  | control access, | Apply-Group-Policy | Service-Connection-Point | alice@example.test\n"
              " Allow |  | read property, |  |  | Domain Admins\n"
              " Allow |  | write property, | 01234567-89ab-cdef-0123-456789abcdef |  | Authenticated users\n",
              ExplainSD(sd));
    // A SID the directory does not know.
    SDPtr unknown = ParseSddl("D:(A;;RP;;;S-1-5-21-1-2-3-4444)");
    EXPECT_THROW(ExplainSD(unknown), torvic::NotFoundException);
    EXPECT_EQ("Service-Connection-Point", SchemaGuidToName([] {
                torvic::Guid g;
                g.fromRealMSString(kScpGuid);
                return g;
              }()));
    EXPECT_EQ(kScpGuid, SchemaStringToGuid("Service-Connection-Point"));
  });
}

TEST(SddlNoBinding, SchemaLookupsNeedABinding) {
  ContextTab tab;
  gContextTab = &tab;
  try {
    ExplainSD(ParseSddl("D:(OA;;WP;" + std::string(kScpGuid) + ";;AU)"));
    ADD_FAILURE();
  } catch (const torvic::BadDataException& e) {
    EXPECT_STREQ("Need at least one binding to perform schema lookup", e.what());
  }
  gContextTab = nullptr;
}

}  // namespace
