#include "platform/libulmo/msrpc/samr_client.h"

#include <string.h>

#include <utility>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/msrpc/gss_rpc_security.h"
#include "platform/libulmo/msrpc/ndr_writer.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/smb2/smb2_pipe.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/ndr_reader.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kLogger[] = "ulmo.samr";

constexpr uint16_t kOpCloseHandle = 1;
constexpr uint16_t kOpLookupDomainInSamServer = 5;
constexpr uint16_t kOpOpenDomain = 7;
constexpr uint16_t kOpLookupNamesInDomain = 17;
constexpr uint16_t kOpOpenUser = 34;
constexpr uint16_t kOpChangePasswordUser = 38;
constexpr uint16_t kOpUnicodeChangePasswordUser2 = 55;
constexpr uint16_t kOpConnect5 = 64;

constexpr uint32_t kServerConnectAndLookup = 0x00000021;  // SAM_SERVER_CONNECT | LOOKUP_DOMAIN
constexpr uint32_t kDomainLookup = 0x00000200;
constexpr uint32_t kUserChangePassword = 0x00000040;
constexpr uint32_t kRevisionInfoV1 = 1;
constexpr uint32_t kRevision3 = 3;
constexpr uint32_t kLookupNamesMaximum = 1000;
constexpr size_t kHandleSize = 20;

[[noreturn]] void Lying(const char* what) {
  TORVIC_THROW(torvic::BadDataException, 0, "SAMR answer refused: %s", what);
}

// A request stub whose secret blocks are laid in only when it is taken,
// so that the writer's growing buffer never holds them.
class Stub {
 public:
  NdrWriter w;

  // A unique pointer to `block`, null when it is empty.
  void block(const Shredder2::string_type& b) {
    if (b.empty()) {
      w.nullPointer();
      return;
    }
    w.pointer();
    places_.emplace_back(w.data().size(), &b);
    w.bytes(std::string(b.size(), '\0'));
  }
  std::string take() {
    std::string s = w.take();
    for (const auto& p : places_) memcpy(&s[p.first], p.second->data(), p.second->size());
    return s;
  }

 private:
  std::vector<std::pair<size_t, const Shredder2::string_type*>> places_;
};

// One call whose request carries secrets: the stub is wiped after it.
std::string SecretCall(RpcConnection& samr, uint16_t opnum, Stub& stub) {
  std::string request = stub.take();
  try {
    std::string answer = samr.call(opnum, request);
    WipeBytes(&request[0], request.size());
    return answer;
  } catch (...) {
    WipeBytes(&request[0], request.size());
    throw;
  }
}

void Name(NdrWriter& w, const std::string& text) {
  const std::string units = Utf8ToUtf16le(text);
  if (units.size() > 0xFFFE) Lying("name too long");
  w.unicodeStringHeader(units);
  w.unicodeStringBody(units);
}

// A call whose answer is a handle and a status.
uint32_t HandleCall(RpcConnection& samr, uint16_t opnum, const std::string& stub,
                    std::string& handle) {
  const std::string answer = samr.call(opnum, stub);
  NdrReader r(answer.data(), answer.size());
  handle = r.bytes(kHandleSize);
  return r.u32();
}

void Close(RpcConnection& samr, const std::string& handle) {
  std::string ignored;
  HandleCall(samr, kOpCloseHandle, handle, ignored);
}

uint32_t Connect(RpcConnection& samr, std::string& server) {
  NdrWriter w;
  w.nullPointer();  // ServerName
  w.u32(kServerConnectAndLookup);
  w.u32(kRevisionInfoV1);
  w.u32(kRevisionInfoV1);  // the union's arm
  w.u32(kRevision3);
  w.u32(0);  // SupportedFeatures
  const std::string answer = samr.call(kOpConnect5, w.take());
  NdrReader r(answer.data(), answer.size());
  if (r.u32() != kRevisionInfoV1 || r.u32() != kRevisionInfoV1) Lying("revision info of another arm");
  r.skip(8);
  server = r.bytes(kHandleSize);
  return r.u32();
}

uint32_t LookupDomain(RpcConnection& samr, const std::string& server, const std::string& domain,
                      std::string& sid) {
  NdrWriter w;
  w.bytes(server);
  Name(w, domain);
  const std::string answer = samr.call(kOpLookupDomainInSamServer, w.take());
  NdrReader r(answer.data(), answer.size());
  const bool present = r.pointer() != 0;
  if (present) sid = r.sid();
  const uint32_t status = r.u32();
  if (status == 0 && !present) Lying("no domain SID");
  return status;
}

uint32_t OpenDomain(RpcConnection& samr, const std::string& server, const std::string& sid,
                    std::string& domain) {
  NdrWriter w;
  w.bytes(server);
  w.u32(kDomainLookup);
  w.u32(static_cast<uint8_t>(sid[1]));  // the SID's conformance: its sub-authorities
  w.bytes(sid);
  return HandleCall(samr, kOpOpenDomain, w.take(), domain);
}

// A SAMPR_ULONG_ARRAY: count, pointer, then the conformant elements.
std::vector<uint32_t> UlongArray(NdrReader& r) {
  const uint32_t count = r.u32();
  std::vector<uint32_t> out;
  if (r.pointer() == 0) {
    if (count != 0) Lying("elements counted but absent");
    return out;
  }
  if (r.count(4) != count) Lying("array counted twice otherwise");
  for (uint32_t i = 0; i < count; ++i) out.push_back(r.u32());
  return out;
}

uint32_t LookupName(RpcConnection& samr, const std::string& domain, const std::string& user,
                    uint32_t& rid) {
  NdrWriter w;
  w.bytes(domain);
  w.u32(1);
  w.u32(kLookupNamesMaximum);
  w.u32(0);
  w.u32(1);
  Name(w, user);
  const std::string answer = samr.call(kOpLookupNamesInDomain, w.take());
  NdrReader r(answer.data(), answer.size());
  const std::vector<uint32_t> rids = UlongArray(r);
  UlongArray(r);  // the uses
  const uint32_t status = r.u32();
  if (status != 0) return status;
  if (rids.size() != 1) Lying("not one RID for one name");
  rid = rids[0];
  return 0;
}

uint32_t OpenUser(RpcConnection& samr, const std::string& domain, uint32_t rid,
                  std::string& user) {
  NdrWriter w;
  w.bytes(domain);
  w.u32(kUserChangePassword);
  w.u32(rid);
  return HandleCall(samr, kOpOpenUser, w.take(), user);
}

uint32_t ChangePassword(RpcConnection& samr, const std::string& user,
                        const SamrChangeBlocks& blocks) {
  Stub s;
  s.w.bytes(user);
  s.w.u8(blocks.oldLmWithNewLm.empty() ? 0 : 1);
  s.block(blocks.oldLmWithNewLm);
  s.block(blocks.newLmWithOldLm);
  s.w.u8(blocks.oldNtWithNewNt.empty() ? 0 : 1);
  s.block(blocks.oldNtWithNewNt);
  s.block(blocks.newNtWithOldNt);
  s.w.u8(0);  // NtCrossEncryptionPresent
  s.w.nullPointer();
  s.w.u8(0);  // LmCrossEncryptionPresent
  s.w.nullPointer();
  const std::string answer = SecretCall(samr, kOpChangePasswordUser, s);
  NdrReader r(answer.data(), answer.size());
  return r.u32();
}

}  // namespace

RpcSyntax RpcSamrInterface() { return {RpcUuid("12345778-1234-abcd-ef00-0123456789ac"), 1}; }

namespace {

// The TCP route with the machine's Kerberos bind; null when it cannot be had.
std::unique_ptr<RpcConnection> SamrOverTcp(const SamrServer& server) {
  if (server.ccache.empty()) {
    // No machine ticket: a GSS-API bind would take whatever default cache
    // the process has.
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "No machine ticket for SAMR of %s; trying an anonymous SMB2 pipe",
               server.dc.c_str());
    return nullptr;
  }
  try {
    const uint16_t port = RpcMapTcpPort(server.dc, RpcSamrInterface(), server.timeoutSeconds);
    auto samr = std::make_unique<RpcConnection>(
        server.dc, port, server.timeoutSeconds,
        std::make_unique<GssRpcSecurity>(server.ccache, server.servicePrincipal));
    samr->bind(RpcSamrInterface());
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "SAMR of %s over TCP port %u, Kerberos bind",
               server.dc.c_str(), static_cast<unsigned>(port));
    return samr;
  } catch (const TORVICException& e) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "No Kerberos bind to SAMR of %s over TCP (%s); trying an anonymous SMB2 pipe",
               server.dc.c_str(), e.what());
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<RpcConnection> SamrBind(const SamrServer& server) {
  // Only the bind is tried on both routes: nothing has been sent to SAMR
  // yet, so no call can reach the DC twice.
  if (std::unique_ptr<RpcConnection> samr = SamrOverTcp(server)) return samr;
  // The DC accepts the password changes over an anonymous pipe without
  // RPC authentication (it refuses level connect there).
  auto samr = std::make_unique<RpcConnection>(
      std::make_unique<Smb2PipeStream>(server.dc, "\\samr", server.timeoutSeconds));
  samr->bind(RpcSamrInterface());
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "SAMR of %s over an anonymous SMB2 pipe",
             server.dc.c_str());
  return samr;
}

uint32_t SamrUnicodeChangePasswordUser2(RpcConnection& samr, const std::string& user,
                                        const SamrChangeBlocks2& blocks) {
  Stub s;
  s.w.nullPointer();  // ServerName
  Name(s.w, user);
  s.block(blocks.newPasswordWithOldNt);
  s.block(blocks.oldNtWithNewNt);
  s.w.u8(blocks.newPasswordWithOldLm.empty() ? 0 : 1);
  s.block(blocks.newPasswordWithOldLm);
  s.block(blocks.oldLmWithNewNt);
  const std::string answer = SecretCall(samr, kOpUnicodeChangePasswordUser2, s);
  NdrReader r(answer.data(), answer.size());
  return r.u32();
}

uint32_t SamrChangePasswordUser(RpcConnection& samr, const std::string& domain,
                                const std::string& user, const SamrChangeBlocks& blocks) {
  std::string server, domainHandle, userHandle, sid;
  uint32_t rid = 0;
  uint32_t status = Connect(samr, server);
  if (status != 0) return status;
  status = LookupDomain(samr, server, domain, sid);
  if (status == 0) status = OpenDomain(samr, server, sid, domainHandle);
  if (status == 0) {
    status = LookupName(samr, domainHandle, user, rid);
    if (status == 0) status = OpenUser(samr, domainHandle, rid, userHandle);
    if (status == 0) {
      status = ChangePassword(samr, userHandle, blocks);
      Close(samr, userHandle);
    }
    Close(samr, domainHandle);
  }
  Close(samr, server);
  return status;
}

}  // namespace torvic
