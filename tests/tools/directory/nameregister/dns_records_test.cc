// The update message's records: TKEY and TSIG encoding, the signing copy of
// a signed answer, RFC 2845 signing data, the decoders and the names and
// reverse names the tool forms.
#include <gtest/gtest.h>

#include <string>

#include "tools/directory/nameregister/dns_records.h"
#include "tools/directory/nameregister/name_register.h"

namespace {

using torvic::DnsMessage;
using torvic::DnsRecords;
using torvic::NameRegister;
using torvic::NameRegisterException;
using torvic::NetBuf;

class FixedGss : public torvic::GSSKerberos {
 public:
  void sign(const void* data, size_t length, NetBuf& mic) override {
    signedData.assign(static_cast<const char*>(data), length);
    mic.reset();
    mic.putBytes("MAC1", 4);
  }
  bool verify(const void* data, size_t length, const void*, size_t) override {
    verifiedData.assign(static_cast<const char*>(data), length);
    return ok;
  }
  std::string signedData, verifiedData;
  bool ok = true;
};

// The request as the server would receive it, parsed.
DnsRecords Received(const DnsRecords& sent) { return DnsRecords(DnsMessage(sent.getRequest())); }

TEST(DnsRecords, SignedMessageRoundTripsWithItsSigningCopy) {
  DnsRecords m;
  m.init(DnsMessage::OPCODE_UPDATE, 0);
  m.addZone("example.test", 6, 1);
  const unsigned char addr[4] = {127, 0, 78, 5};
  m.addUpdate("nr1.example.test", 1, 1, 1200, addr, 4);
  m.addUpdate("nr1.example.test", 255, 255, 0, nullptr, 0);
  const std::shared_ptr<NetBuf> unsignedWire = m.getRequest();
  FixedGss gss;
  torvic::TSigRecordPtr t = m.addTSig(gss, "ABCdef.dc1.example.test");
  EXPECT_EQ(t->algorithm, "gss-tsig");
  EXPECT_EQ(t->fudge, 36000);
  EXPECT_EQ(t->originalId, m.getId());
  // Signed: the message before its TSIG, then the variables with the key
  // name in lower case and the algorithm as stored.
  NetBuf vars;
  vars.setByteOrder(NetBuf::NETWORK_ORDER);
  vars.putDnsName("abcdef.dc1.example.test");
  vars.putUint16(255);
  vars.putUint32(0);
  vars.putDnsName("gss-tsig");
  vars.putUint16(0);
  vars.putUint32(t->timeLow);
  vars.putUint16(36000);
  vars.putUint16(0);
  vars.putUint16(0);
  EXPECT_EQ(gss.signedData, unsignedWire->str() + vars.str());

  DnsRecords got = Received(m);
  ASSERT_TRUE(got.hasSignature());
  torvic::TSigRecordPtr back = got.getTSigRecord();
  EXPECT_EQ(back->name, "ABCdef.dc1.example.test");
  EXPECT_EQ(back->mac.str(), "MAC1");
  EXPECT_EQ(back->originalId, m.getId());
  // The signing copy is the message without its TSIG: count one less.
  EXPECT_EQ(got.getSigningCopy()->str(), unsignedWire->str());
  // Verifying an answer puts the request's MAC (with its size) first.
  got.checkTSig(gss, t);
  EXPECT_EQ(gss.verifiedData, std::string("\x00\x04MAC1", 6) + unsignedWire->str() + vars.str());
  gss.ok = false;
  try {
    got.checkTSig(gss, t);
    FAIL() << "a bad MAC verified";
  } catch (const NameRegisterException& e) {
    EXPECT_EQ(e.rc(), 3);
  }
}

TEST(DnsRecords, SigningCopyTakesTheOriginalId) {
  DnsRecords m;
  m.init(DnsMessage::OPCODE_UPDATE, 0);
  m.addZone("example.test", 6, 1);
  FixedGss gss;
  m.addTSig(gss, "k.example.test");
  const uint16_t original = m.getId();
  m.setId(static_cast<uint16_t>(original ^ 0x5a5a));  // a forwarder's new ID
  DnsRecords got = Received(m);
  const std::string copy = got.getSigningCopy()->str();
  EXPECT_EQ(static_cast<unsigned char>(copy[0]), original >> 8);
  EXPECT_EQ(static_cast<unsigned char>(copy[1]), original & 0xff);
  EXPECT_EQ(copy[11], 0);  // no additional record left
}

TEST(DnsRecords, UnsignedAnswersAndMisplacedRecords) {
  DnsRecords m;
  m.init(DnsMessage::OPCODE_QUERY, 0);
  m.addQuery("k.example.test", 249, 1);
  NetBuf token;
  token.putBytes("tok", 3);
  m.addTKey("k.example.test", token);
  DnsRecords got = Received(m);
  EXPECT_FALSE(got.hasSignature());
  EXPECT_FALSE(got.getSigningCopy());
  FixedGss gss;
  try {
    got.checkTSig(gss, nullptr);
    FAIL() << "no signature accepted";
  } catch (const NameRegisterException& e) {
    EXPECT_EQ(e.rc(), 1000);
    EXPECT_STREQ(e.what(), "Missing DNS signature record.");
  }
  // The TKEY record sits in the additional section: getTKeyRecord looks at
  // the first answer only.
  EXPECT_FALSE(got.getTKeyRecord());
  torvic::TKeyRecordPtr k = got.toTKeyRecord(got.getAdditionals().front());
  EXPECT_EQ(k->algorithm, "gss-tsig");
  EXPECT_EQ(k->mode, 3u);
  EXPECT_EQ(k->expiration - k->inception, 86400u);
  EXPECT_EQ(k->keyData.str(), "tok");
  EXPECT_FALSE(got.getFirstAuthority());
}

TEST(DnsRecords, ShortRecordDataFailsTheDecoder) {
  DnsRecords m;
  m.init(DnsMessage::OPCODE_QUERY, 0);
  NetBuf token;
  token.putBytes("tok", 3);
  m.addTKey("k", token);
  torvic::DnsRecordPtr r = m.getAdditionals().front();
  const std::string full = r->data.str();
  for (size_t cut : {size_t{0}, size_t{5}, full.size() - 3, full.size() - 1}) {
    torvic::DnsRecordPtr shorter = std::make_shared<torvic::DnsRecord>("k", 249, 255, 0);
    shorter->data.putBytes(full.data(), cut);
    EXPECT_THROW(m.toTKeyRecord(shorter), torvic::NetBufException) << cut;
    EXPECT_THROW(m.toTSigRecord(shorter), torvic::NetBufException) << cut;
    EXPECT_THROW(m.toSoaRecord(shorter), torvic::NetBufException) << cut;
  }
}

TEST(NameRegister, ReverseNamesAndServerTexts) {
  EXPECT_EQ(NameRegister::genPtrSOAName("10.1.2.3"), "3.2.1.10.in-addr.arpa");
  for (const char* bad : {"10.1.2", "10.1.2.3.4", ""}) {
    try {
      NameRegister::genPtrSOAName(bad);
      ADD_FAILURE() << bad;
    } catch (const NameRegisterException& e) {
      EXPECT_EQ(e.rc(), 5) << bad;
    }
  }
  std::string realm = "old";
  EXPECT_EQ(NameRegister::parseDnsServerName("dc1.example.test", realm), "dc1.example.test");
  EXPECT_EQ(realm, "");
  EXPECT_EQ(NameRegister::parseDnsServerName("dc1@example.test@x", realm), "dc1");
  EXPECT_EQ(realm, "EXAMPLE.TEST@X");
}

}  // namespace
