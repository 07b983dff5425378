#include "platform/libulmo/msrpc/netlogon_client.h"

#include <krb5/krb5.h>

#include <utility>

#include "platform/libulmo/msrpc/ndr_writer.h"
#include "platform/libulmo/msrpc/netlogon_crypto.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "platform/libulmo/torvic_random.h"
#include "platform/libulmo/unicode.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/ndr_reader.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

constexpr uint16_t kOpReqChallenge = 4;
constexpr uint16_t kOpAuthenticate3 = 26;
constexpr uint16_t kOpSamLogonEx = 39;
constexpr uint16_t kOpGetDomainInfo = 29;
constexpr uint32_t kDomainInfoLevel = 1;
// OSVERSIONINFOEXW: five 32-bit numbers, 128 UTF-16 units of text, three
// 16-bit numbers, two bytes.
constexpr size_t kOsVersionSize = 284;
constexpr size_t kOsVersionTextUnits = 128;
constexpr size_t kLongestUnicodeString = 0xFFFE;  // bytes
constexpr uint16_t kWorkstationSecureChannel = 2;
constexpr uint16_t kLogonNetworkTransitive = 6;
constexpr uint16_t kValidationSamInfo2 = 3;
constexpr int32_t kEnctypeArcfourHmac = 23;

[[noreturn]] void Failed(uint32_t status, const char* call) {
  TORVIC_THROW(torvic::RPCException, static_cast<int>(status), "%s: NT status 0x%x", call, status);
}

uint32_t Status(const std::string& stub, const char* call) {
  if (stub.size() < 4) TORVIC_THROW(torvic::BadDataException, 0, "%s: answer cut short", call);
  NdrReader r(stub.data() + stub.size() - 4, 4);
  return r.u32();
}

// "\\NAME" in UTF-16LE.
std::string ServerName(const std::string& name) { return Utf8ToUtf16le("\\\\" + name); }

// The UTF-16LE form of `text`, refused when longer than `maxBytes`.
std::string Utf16Field(const std::string& text, size_t maxBytes, const char* field) {
  std::string wide = Utf8ToUtf16le(text);
  if (wide.size() > maxBytes) {
    TORVIC_THROW(torvic::RPCException, static_cast<int>(kNtStatusInvalidParameter),
                 "NetrLogonGetDomainInfo: %s too long", field);
  }
  return wide;
}

// The version record as OSVERSIONINFOEXW.
std::string OsVersionBytes(const NetLogonWrkStnInfo::OsVersion& v) {
  NdrWriter w;
  w.u32(static_cast<uint32_t>(kOsVersionSize));
  w.u32(v.major);
  w.u32(v.minor);
  w.u32(v.build);
  w.u32(v.platform);
  std::string text = Utf16Field(v.text, (kOsVersionTextUnits - 1) * 2, "version text");
  text.resize(kOsVersionTextUnits * 2, '\0');
  w.bytes(text);
  w.u16(v.servicePackMajor);
  w.u16(v.servicePackMinor);
  w.u16(v.suiteMask);
  w.u8(v.productType);
  w.u8(v.reserved);
  return w.take();
}

// Level, the union's discriminant and the NETLOGON_WORKSTATION_INFO with
// its deferred parts.
void WriteWorkstationInfo(NdrWriter& w, const NetLogonWrkStnInfo& info) {
  const std::string dns = Utf16Field(info.dnsHostName, kLongestUnicodeString, "DNS host name");
  const std::string site = Utf16Field(info.siteName, kLongestUnicodeString, "site name");
  const std::string os = Utf16Field(info.osName, kLongestUnicodeString, "operating-system name");
  const std::string version = OsVersionBytes(info.osVersion);
  w.u32(kDomainInfoLevel);
  w.u32(kDomainInfoLevel);  // the union's discriminant
  w.pointer();              // NETLOGON_WORKSTATION_INFO
  w.u32(0);                 // no LSA policy
  w.nullPointer();
  for (const std::string* text : {&dns, &site}) {
    if (text->empty()) {
      w.nullPointer();
    } else {
      w.pointer();
    }
  }
  for (int i = 0; i < 4; ++i) w.nullPointer();  // Dummy1-4
  w.u16(static_cast<uint16_t>(kOsVersionSize));
  w.u16(static_cast<uint16_t>(kOsVersionSize));
  w.pointer();
  w.unicodeStringHeader(os);
  w.unicodeStringHeader(std::string());  // DummyString3, 4
  w.unicodeStringHeader(std::string());
  w.u32(info.flags);
  w.u32(0);  // Kerberos encryption types: the directory's
  w.u32(0);
  w.u32(0);
  for (const std::string* text : {&dns, &site}) {
    if (!text->empty()) w.wideString(*text);
  }
  w.u32(static_cast<uint32_t>(kOsVersionSize / 2));
  w.u32(0);
  w.u32(static_cast<uint32_t>(kOsVersionSize / 2));
  w.bytes(version);
  w.unicodeStringBody(os);
}

}  // namespace

NetLogonWrkStnInfo::NetLogonWrkStnInfo(std::string dns, std::string site, std::string versionText,
                                       std::string os, uint32_t workstationFlags)
    : dnsHostName(std::move(dns)), siteName(std::move(site)), flags(workstationFlags),
      osName(std::move(os)), versionText_(std::move(versionText)) {
  init();
}

void NetLogonWrkStnInfo::init() {
  osVersion = OsVersion();
  osVersion.major = 6;
  osVersion.platform = 2;
  osVersion.text = versionText_;
  osVersion.suiteMask = 256;
  osVersion.productType = 1;
}

Shredder2 ReadMachineNtHash(const std::string& keytab, const std::string& principal) {
  krb5_context ctx = nullptr;
  krb5_error_code rc = krb5_init_context(&ctx);
  if (rc != 0) TORVIC_THROW(KerberosException, rc, "%s", "Kerberos context unavailable");
  std::string name = keytab.find(':') == std::string::npos ? "FILE:" + keytab : keytab;
  krb5_keytab kt = nullptr;
  krb5_principal p = nullptr;
  krb5_keytab_entry entry;
  bool haveEntry = false;
  rc = krb5_kt_resolve(ctx, name.c_str(), &kt);
  if (rc == 0) rc = krb5_parse_name(ctx, principal.c_str(), &p);
  if (rc == 0) rc = krb5_kt_get_entry(ctx, kt, p, 0, kEnctypeArcfourHmac, &entry);
  if (rc == 0) haveEntry = true;
  Shredder2 key;
  if (haveEntry) {
    key.assign(reinterpret_cast<const char*>(entry.key.contents), entry.key.length);
    krb5_free_keytab_entry_contents(ctx, &entry);  // zeroes the key
  }
  if (p != nullptr) krb5_free_principal(ctx, p);
  if (kt != nullptr) krb5_kt_close(ctx, kt);
  std::string why = rc == 0 ? std::string() : KerbMessage(rc, "machine key");
  krb5_free_context(ctx);
  if (rc != 0) TORVIC_THROW(KerberosException, rc, "%s", why.c_str());
  if (key.size() != kNtlmKeyLength) TORVIC_THROW(KerberosException, 0, "%s", "machine key of wrong size");
  return key;
}

NetlogonChannel::NetlogonChannel(const std::string& dcHost, const std::string& dcName,
                                 NetlogonMachine machine, int timeoutSeconds, uint8_t level)
    : dcHost_(dcHost), dcName_(dcName), machine_(std::move(machine)), timeout_(timeoutSeconds),
      level_(level) {}

void NetlogonChannel::open(uint32_t flags) {
  conn_.reset();
  const uint16_t port = port_ != 0 ? port_ : RpcMapTcpPort(dcHost_, RpcNetlogonInterface(), timeout_);
  RpcConnection setup(dcHost_, port, timeout_);
  setup.bind(RpcNetlogonInterface());
  const std::string computer = Utf8ToUtf16le(machine_.computer);

  std::string clientChallenge(8, '\0');
  Random::Fill(&clientChallenge[0], clientChallenge.size());
  NdrWriter req;
  req.pointer();
  req.wideString(ServerName(dcName_));
  req.wideString(computer);
  req.bytes(clientChallenge);
  std::string stub = setup.call(kOpReqChallenge, req.take());
  uint32_t status = Status(stub, "NetrServerReqChallenge");
  if (status != 0) Failed(status, "NetrServerReqChallenge");
  std::string serverChallenge = NdrReader(stub.data(), stub.size()).bytes(8);

  Shredder2 sessionKey =
      NetlogonSessionKey(machine_.ntHash.view(), clientChallenge, serverChallenge);
  NdrWriter auth;
  auth.pointer();
  auth.wideString(ServerName(dcName_));
  auth.wideString(Utf8ToUtf16le(machine_.computer + "$"));
  auth.u16(kWorkstationSecureChannel);
  auth.wideString(computer);
  std::string clientCredential = NetlogonCredential(sessionKey.view(), clientChallenge);
  auth.bytes(clientCredential);
  auth.u32(flags);
  stub = setup.call(kOpAuthenticate3, auth.take());
  status = Status(stub, "NetrServerAuthenticate3");
  if (status != 0) Failed(status, "NetrServerAuthenticate3");
  NdrReader r(stub.data(), stub.size());
  std::string serverCredential = r.bytes(8);
  negotiated_ = r.u32();
  if (serverCredential != NetlogonCredential(sessionKey.view(), serverChallenge)) {
    Failed(kNtStatusAccessDenied, "NetrServerAuthenticate3 server credential");
  }
  std::unique_ptr<RpcSecurity> security(
      new SchannelSecurity(sessionKey.view(), machine_.domain, machine_.computer, level_));
  if (wrap_) security = wrap_(std::move(security));
  std::unique_ptr<RpcConnection> conn(
      new RpcConnection(dcHost_, port, timeout_, std::move(security)));
  conn->bind(RpcNetlogonInterface());
  sessionKey_ = std::move(sessionKey);
  credential_ = clientCredential;
  conn_ = std::move(conn);
}

NetlogonLogonResult NetlogonChannel::samLogonNetwork(const NetlogonNetworkLogon& logon) {
  const std::string domain = Utf8ToUtf16le(logon.domain);
  const std::string user = Utf8ToUtf16le(logon.user);
  const std::string workstation = Utf8ToUtf16le(logon.workstation);
  NdrWriter w;
  w.pointer();
  w.wideString(ServerName(dcName_));
  w.pointer();
  w.wideString(Utf8ToUtf16le(machine_.computer));
  w.u16(kLogonNetworkTransitive);
  w.u16(kLogonNetworkTransitive);  // the union's discriminant
  w.pointer();                      // NETLOGON_NETWORK_INFO
  w.unicodeStringHeader(domain);
  w.u32(logon.parameterControl);
  w.u32(0);
  w.u32(0);
  w.unicodeStringHeader(user);
  w.unicodeStringHeader(workstation);
  w.bytes(logon.serverChallenge);
  // STRING: length, maximum length, pointer to the bytes.
  for (const std::string* response : {&logon.ntResponse, &logon.lmResponse}) {
    w.u16(static_cast<uint16_t>(response->size()));
    w.u16(static_cast<uint16_t>(response->size()));
    if (response->empty()) {
      w.nullPointer();
    } else {
      w.pointer();
    }
  }
  w.unicodeStringBody(domain);
  w.unicodeStringBody(user);
  w.unicodeStringBody(workstation);
  for (const std::string* response : {&logon.ntResponse, &logon.lmResponse}) {
    if (response->empty()) continue;
    w.u32(static_cast<uint32_t>(response->size()));
    w.u32(0);
    w.u32(static_cast<uint32_t>(response->size()));
    w.bytes(*response);
  }
  w.u16(kValidationSamInfo2);
  w.u32(0);  // extra flags
  std::string stub = conn_->call(kOpSamLogonEx, w.take());

  NetlogonLogonResult result;
  result.status = Status(stub, "NetrLogonSamLogonEx");
  if (result.status != 0) return result;
  NdrReader r(stub.data(), stub.size() - 4);
  r.u16();  // discriminant
  if (r.pointer() == 0) TORVIC_THROW(torvic::BadDataException, 0, "%s", "Logon success without validation");
  r.skip(48);  // six times
  bool present[6];
  for (bool& p : present) {
    r.u16();
    r.u16();
    p = r.pointer() != 0;
  }
  r.u16();  // logon count
  r.u16();  // bad password count
  result.userId = r.u32();
  r.u32();  // primary group
  uint32_t groupCount = r.u32();
  bool groups = r.pointer() != 0;
  r.u32();  // user flags
  std::string key = r.bytes(16);
  r.u16();
  r.u16();
  bool server = r.pointer() != 0;
  r.u16();
  r.u16();
  bool domainName = r.pointer() != 0;
  r.pointer();            // domain SID
  r.skip(40);             // expansion room
  r.u32();                // SID count
  r.pointer();            // extra SIDs
  for (int i = 0; i < 6; ++i) {
    if (!present[i]) continue;
    std::string text = r.unicodeStringBody();
    if (i == 0) result.effectiveName = UnicodeToUTF8Ordered(text);
  }
  if (groups) {
    uint32_t n = r.count(8);
    if (n != groupCount) TORVIC_THROW(torvic::BadDataException, 0, "%s", "Group count lies");
    r.skip(static_cast<size_t>(n) * 8);
  }
  if (server) r.unicodeStringBody();
  if (domainName) result.logonDomain = UnicodeToUTF8Ordered(r.unicodeStringBody());

  // With AES the DC encrypts the user session key under the session key.
  static const unsigned char kZeroIv[16] = {};
  Shredder2::string_type plain(16, '\0');
  if (negotiated_ & kNetlogonNegotiateAes) {
    AesCfb8(sessionKey_.data(), kZeroIv, key.data(), 16, &plain[0], false);
  } else {
    plain.assign(key.data(), key.size());
  }
  result.userSessionKey.assign(plain.data(), plain.size());
  WipeBytes(&plain[0], plain.size());
  WipeBytes(&key[0], key.size());
  return result;
}

uint32_t NetlogonChannel::getDomainInfo(const NetLogonWrkStnInfo& info, NetLogonDomainInfo& out) {
  // Written first, so that a text too long throws before the chain steps;
  // it goes in at a 4-byte boundary, its largest alignment (its referent
  // ids, being unique pointers', need only be non-zero).
  NdrWriter body;
  WriteWorkstationInfo(body, info);

  const uint32_t timestamp = static_cast<uint32_t>(zolt::Now());
  const std::string stored = NetlogonStepCredential(credential_, timestamp);
  NdrWriter w;
  w.wideString(ServerName(dcName_));  // a reference here, not a unique pointer
  w.pointer();
  w.wideString(Utf8ToUtf16le(machine_.computer));
  w.align(4);  // NETLOGON_AUTHENTICATOR holds a 32-bit timestamp
  w.bytes(NetlogonCredential(sessionKey_.view(), stored));  // our authenticator
  w.u32(timestamp);
  w.bytes(std::string(12, '\0'));  // the return authenticator going in
  w.bytes(body.data());
  // The DC counts the step once the call is on its way.
  credential_ = stored;
  std::string stub;
  try {
    stub = conn_->call(kOpGetDomainInfo, w.take());
  } catch (...) {
    conn_.reset();
    throw;
  }

  // The return authenticator (12 bytes) and the status at least.
  if (stub.size() < 16) {
    conn_.reset();
    TORVIC_THROW(torvic::BadDataException, 0, "%s", "NetrLogonGetDomainInfo: answer cut short");
  }
  const uint32_t status = Status(stub, "NetrLogonGetDomainInfo");
  if (status == kNtStatusAccessDenied) {
    conn_.reset();
    Failed(status, "NetrLogonGetDomainInfo: authenticator refused");
  }
  NdrReader r(stub.data(), stub.size() - 4);
  const std::string returned = r.bytes(8);
  r.u32();  // timestamp
  credential_ = NetlogonStepCredential(credential_, 1);
  if (status != 0) {
    conn_.reset();
    return status;
  }
  if (returned != NetlogonCredential(sessionKey_.view(), credential_)) {
    conn_.reset();
    Failed(kNtStatusAccessDenied, "NetrLogonGetDomainInfo: return authenticator");
  }
  try {
    if (r.u32() != kDomainInfoLevel || r.pointer() == 0) {
      TORVIC_THROW(torvic::BadDataException, 0, "%s", "NetrLogonGetDomainInfo: no domain information");
    }
    // NETLOGON_DOMAIN_INFO: the primary domain's NETLOGON_ONE_DOMAIN_INFO
    // first, whose NetBIOS and DNS names are the first two bodies after it.
    bool present[2];
    for (bool& p : present) {
      r.u16();
      r.u16();
      p = r.pointer() != 0;
    }
    r.skip(8);        // DnsForestName
    r.skip(16 + 4);   // DomainGuid, DomainSid
    r.skip(4 * 8);    // TrustExtension, DummyString2-4
    r.skip(4 * 4);    // DummyLong1-4
    r.skip(4 + 4);    // TrustedDomainCount, TrustedDomains
    r.skip(4 + 4);    // LsaPolicy
    r.skip(4 * 8);    // DnsHostNameInDs, DummyString2-4
    r.skip(4 * 4);    // WorkstationFlags, SupportedEncTypes, DummyLong3-4
    NetLogonDomainInfo answer;
    if (present[0]) answer.domainName = UnicodeToUTF8Ordered(r.unicodeStringBody());
    if (present[1]) answer.dnsDomainName = UnicodeToUTF8Ordered(r.unicodeStringBody());
    out = answer;
  } catch (...) {
    conn_.reset();
    throw;
  }
  return 0;
}

}  // namespace torvic
