// SDDL text forms without a directory: SIDs, entries, DACLs, whole
// descriptors, their encoding, and the edits that need no binding.
#include "sddl/sddl.h"

#include <gtest/gtest.h>

#include <string>

#include "sddl/sd_edit.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ACEntry;
using torvic::SecurityDescriptor;
using torvic::SID;

std::string Error(const std::function<void()>& f) {
  try {
    f();
  } catch (const torvic::BadDataException& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Sddl, WholeDescriptorRoundTrips) {
  const std::string text = "O:DAG:DAD:PAI(A;CI;RPWP;;;AU)";
  SDPtr sd = ParseSddl(text);
  EXPECT_EQ(0x8000 + 0x1000 + 0x400 + 4, sd->getType());
  EXPECT_EQ("S-1-5-21-0-0-0-512", sd->getOwner().toMSString());
  EXPECT_EQ(text, SDToString(sd));
  // Through the binary form too.
  SDPtr back = NewSD();
  std::string bytes = sd->marshal();
  back->unmarshal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EXPECT_EQ(text, SDToString(back));
  EXPECT_EQ(bytes, back->marshal());
}

TEST(Sddl, PartsAreOptionalAndEndAtTheNextMarker) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"G:BA", "G:BA"},
      {"O:SY", "O:SY"},
      {"D:", "D:"},
      {"O:BAD:(A;;GR;;;WD)S:(AU;SA;WP;;;WD)", "O:BAD:(A;;GR;;;WD)"},
      {"D:AR(A;;GR;;;S-1-5-21-7-8-9-1105)", "D:AR(A;;GR;;;S-1-5-21-7-8-9-1105)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, SDToString(ParseSddl(c.in))) << c.in;
  EXPECT_EQ(0x8004, ParseSddl("D:(A;;GR;;;WD)")->getType());
  EXPECT_EQ(0x8000, ParseSddl("O:BA")->getType());
}

TEST(Sddl, EntriesParse) {
  ACEntry e = ParseAce("A;;RPWP;;;AU");
  EXPECT_EQ(0, e.getType());
  EXPECT_EQ(0x30u, e.getMask());
  EXPECT_EQ("S-1-5-11", e.getSID().toMSString());
  EXPECT_EQ(0u, e.getObjFlags());
  EXPECT_TRUE(e.getObjGuid().isNull());
  for (const char* hex : {"A;;0x30;;;AU", "A;;030;;;AU", "A;;0X00000030;;;AU"})
    EXPECT_EQ(0x30u, ParseAce(hex).getMask()) << hex;
  EXPECT_EQ(0u, ParseAce("A;;;;;AU").getMask());
  EXPECT_EQ(0u, ParseAce("OA;;CC;;;AU").getObjFlags());
  ACEntry obj = ParseAce("A;;CC;bf967a86-0de6-11d0-a285-00aa003049e2;;AU");
  EXPECT_EQ(1u, obj.getObjFlags());
  EXPECT_EQ("bf967a86-0de6-11d0-a285-00aa003049e2", obj.getObjGuid().toRealMSString());
  EXPECT_EQ(3u, ParseAce("OA;CIIO;WP;bf967a86-0de6-11d0-a285-00aa003049e2;"
                         "28630ec1-41d5-11d1-a9c1-0000f80367c1;S-1-3-4")
                    .getObjFlags());
  EXPECT_EQ(0x0au, ParseAce("A;CIIO;GR;;;S-1-3-4").getFlags());
}

TEST(Sddl, BadInputIsNamed) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"A;;RP;;", "Bad ACE format: A;;RP;; "},
      {"A;;RP;;AU", "Bad ACE format: A;;RP;;AU "},
      {"A;;RP;;;;AU", "Bad ACE format: A;;RP;;;;AU "},
      {"X;;RP;;;AU", "Bad ACE type: X"},
      {";;RP;;;AU", "Bad ACE type: "},
      {"a;;RP;;;AU", "Bad ACE type: a"},
      {"A;ZZ;RP;;;AU", "Bad ACE flag: ZZ"},
      {"A;CIO;RP;;;AU", "Bad ACE flag: O"},
      {"A;;QQ;;;AU", "Bad ACE right: QQ"},
      {"A;;RPW;;;AU", "Bad ACE right: W"},
      // A number must be hexadecimal to its end and fit 32 bits.
      {"A;;0x3g;;;AU", "Bad ACE right: 0x3g"},
      {"A;;0RP;;;AU", "Bad ACE right: 0RP"},
      {"A;;0x;;;AU", "Bad ACE right: 0x"},
      {"A;;0x100000000;;;AU", "Bad ACE right: 0x100000000"},
      {"A;;RP;not-a-guid;;AU", "Malformed GUID text: not-a-guid"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, Error([&] { ParseAce(c.text); })) << c.text;
  EXPECT_EQ("Bad DACL flag: XY", Error([] { ParseSddl("D:PXY(A;;RP;;;AU)"); }));
  EXPECT_EQ("Bad DACL flag: P", Error([] { ParseSddl("D:AIP(A;;RP;;;AU)"); }));
  // An entry without its closing parenthesis is refused, not shortened by
  // the last digit of its trustee.
  EXPECT_EQ("Bad ACE format: A;;RP;;;S-1-5-21-1-2-3-5123 ",
            Error([] { ParseSddl("D:(A;;RP;;;S-1-5-21-1-2-3-5123"); }));
  EXPECT_EQ("Bad ACE format: A;;RP;;;AU)  ", Error([] { ParseSddl("D:(A;;RP;;;AU) "); }));
  // Codes are case-sensitive: "da" is not an alias.
  EXPECT_THROW(SidFromString("da"), torvic::BadDataException);
  // A message longer than 511 characters is cut there.
  EXPECT_EQ(511u, Error([] { ParseAce(std::string(600, 'A')); }).size());
}

TEST(Sddl, SidAliases) {
  EXPECT_EQ("S-1-5-21-0-0-0-512", SidFromString("DA").toMSString());
  EXPECT_EQ("S-1-5-21-0-0-0-553", SidFromString("RS").toMSString());
  EXPECT_EQ("S-1-5-32-544", SidFromString("BA").toMSString());
  EXPECT_EQ("S-1-1-0", SidFromString("WD").toMSString());
  EXPECT_EQ("S-1-3-4", SidFromString("S-1-3-4").toMSString());
  SID da = SID::fromMSString("S-1-5-21-11-22-33-512");
  EXPECT_EQ("DA", SidToString(da, false));
  EXPECT_EQ("Domain Admins", SidToString(da, true));
  EXPECT_EQ("DA", SidToString(SidFromString("DA"), false));
  EXPECT_EQ("Authenticated users", SidToString(SID::fromMSString("S-1-5-11"), true));
  EXPECT_EQ("S-1-5-21-11-22-33-1105", SidToString(SID::fromMSString("S-1-5-21-11-22-33-1105"), false));
  // Table order decides: SA is the Schema Admins RID, never the flag.
  EXPECT_EQ("SA", SidToString(SID::fromMSString("S-1-5-21-1-2-3-518"), false));
}

TEST(Sddl, FormattingFollowsTableOrder) {
  ACEntry e = ParseAce("A;OICI;RPCC;;;AU");
  e.setMask(e.getMask() | 0x00100000);  // a bit no code names
  torvic::ACEList l;
  l.push_back(e);
  EXPECT_EQ("(A;CIOI;CCRP;;;AU)", ConvertAces(l));
  ACEntry bare;
  bare.setMask(0x00100000);
  bare.setSID(SID::fromMSString("S-1-1-0"));
  torvic::ACEList m;
  m.push_back(bare);
  EXPECT_EQ("(A;;;;;WD)", ConvertAces(m));
}

TEST(Sddl, DaclIsKeptInCanonicalOrderWithoutDuplicates) {
  SDPtr sd = ParseSddl(
      "D:(A;;GR;;;AU)(A;ID;GR;;;BA)(D;;WP;;;WD)(D;ID;WP;;;BU)(A;;GR;;;AU)"
      "(OA;CIIO;WP;bf967a86-0de6-11d0-a285-00aa003049e2;5cb41ed0-0e4c-11d0-a286-00aa003049e2;AU)"
      "(OA;CIIO;WP;bf967a86-0de6-11d0-a285-00aa003049e2;bf967aba-0de6-11d0-a285-00aa003049e2;AU)");
  // Entries differing only in the inherited object type are two entries.
  EXPECT_EQ(
      "D:(D;;WP;;;WD)(A;;GR;;;AU)"
      "(OA;CIIO;WP;bf967a86-0de6-11d0-a285-00aa003049e2;5cb41ed0-0e4c-11d0-a286-00aa003049e2;AU)"
      "(OA;CIIO;WP;bf967a86-0de6-11d0-a285-00aa003049e2;bf967aba-0de6-11d0-a285-00aa003049e2;AU)"
      "(D;ID;WP;;;BU)(A;ID;GR;;;BA)",
      SDToString(sd));
  AddAceToSD(sd, "A;;GR;;;AU");
  EXPECT_EQ(6u, sd->getDacl().size());
}

TEST(Sddl, Edits) {
  SDPtr sd = ParseSddl("O:BAD:(A;;GR;;;AU)(A;ID;GR;;;AU)(D;;WP;;;WD)");
  EXPECT_EQ("Invalid ACE type", Error([&] { RemoveAceFromSD(sd, "AU;;GR;;;AU"); }));
  RemoveAceFromSD(sd, "A;;GR;;;WD");  // not there: nothing
  RemoveAceFromSD(sd, "A;;GR;;;AU");  // the inherited copy stays
  RemoveAceFromSD(sd, "D;;WP;;;WD");
  EXPECT_EQ("O:BAD:(A;ID;GR;;;AU)", SDToString(sd));
  SetOwnerInSD(sd, "SY");
  SetGroupInSD(sd, "S-1-5-21-1-2-3-513");
  EXPECT_EQ("O:SYG:DUD:(A;ID;GR;;;AU)", SDToString(sd));
  SetDaclInSD(sd, "(A;;RP;;;WD)(D;;SD;;;AU)");
  EXPECT_EQ("O:SYG:DUD:(D;;SD;;;AU)(A;;RP;;;WD)", SDToString(sd));
  EXPECT_EQ("Bad ACE format: D: ", Error([&] { SetDaclInSD(sd, "D:(A;;RP;;;WD)"); }));
  EXPECT_EQ("O:SYG:DUD:(D;;SD;;;AU)(A;;RP;;;WD)", SDToString(sd));  // left as it was
  SetDaclInSD(sd, "");
  EXPECT_EQ("O:SYG:DUD:", SDToString(sd));
}

TEST(Sddl, FixBindsOnlyThePlaceholderDomain) {
  SID domain = SID::fromMSString("S-1-5-21-100-200-300");
  SDPtr sd = ParseSddl("O:DAG:S-1-5-21-9-9-9-513D:(A;;GR;;;DU)(A;;GR;;;AU)(A;ID;GR;;;S-1-5-21-0-0-0-1105)");
  FixSD(sd, domain);
  EXPECT_EQ("S-1-5-21-100-200-300-512", sd->getOwner().toMSString());
  EXPECT_EQ("S-1-5-21-9-9-9-513", sd->getGroup().toMSString());
  EXPECT_EQ("O:DAG:DUD:(A;;GR;;;DU)(A;;GR;;;AU)(A;ID;GR;;;S-1-5-21-100-200-300-1105)", SDToString(sd));
  EXPECT_EQ("S-1-5-21-100-200-300-513", sd->getDacl().getDirectAllowList().begin()->getSID().toMSString());
  EXPECT_EQ("S-1-5-32-544", FixSid(SID::fromMSString("S-1-5-32-544"), domain).toMSString());
  EXPECT_EQ("S-1-5-21-0-0-1-5", FixSid(SID::fromMSString("S-1-5-21-0-0-1-5"), domain).toMSString());
}

TEST(Sddl, ExplanationWithoutDirectory) {
  EXPECT_EQ(" Allow | inherit, | read property,write property, |  |  | Authenticated users\n",
            ExplainAces(ParseSddl("D:(A;CI;RPWP;;;AU)")->getDacl().getDirectAllowList()));
  EXPECT_EQ("  | , | read, |  |  | Everyone\n",
            ExplainAces(ParseSddl("D:(AU;SA;GR;;;WD)")->getDacl().getDirectAllowList()));
  EXPECT_EQ("", ExplainSD(ParseSddl("")));
  EXPECT_EQ("Owner: Domain Admins\nDacl: protected (no inheritance),inherit supported,AR\n",
            ExplainSD(ParseSddl("O:DAD:PAIAR")));
}

TEST(Sddl, ComposedEntriesHaveFiveSeparators) {
  EXPECT_EQ("A;;RCLCRPLO;;;S-1-5-11", ComposeACEStr("A;;RCLCRPLO;;;", "S-1-5-11", "", "", "", "", ""));
  EXPECT_EQ("Bad ACE format: (A;;RC;;S-1-5-11)", Error([] { ComposeACEStr("A;;RC;;", "S-1-5-11", "", "", "", "", ""); }));
  EXPECT_EQ("Bad ACE format: (A;;RC;;;;S-1-5-11)",
            Error([] { ComposeACEStr("A;;RC;;;;", "S-1-5-11", "", "", "", "", ""); }));
  EXPECT_EQ("A;;x", ComposeACEStr("A;;", "", "", "", "", "", "x"));  // the seventh text lifts the check
}

}  // namespace
