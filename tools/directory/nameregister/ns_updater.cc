#include "tools/directory/nameregister/ns_updater.h"

#include <arpa/inet.h>
#include <krb5/krb5.h>

#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "zolt/zolt_string.h"
#include "platform/libulmo/network_state.h"
#include "tools/directory/nameregister/name_register_tables.h"
#include "ulmo/ad_guid.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("cli.nameregister"); }

#define NR_LOG(LEVEL, ...) TORVIC_LOG(Log(), LEVEL, __VA_ARGS__)

std::string HostRealm(const std::string& host) {
  try {
    KerberosContext kc;
    char** realms = nullptr;
    std::string realm;
    if (krb5_get_host_realm(kc.get(), host.c_str(), &realms) == 0 && realms) {
      if (realms[0] && realms[0][0] && std::string(realms[0]) != KRB5_REFERRAL_REALM) realm = realms[0];
      krb5_free_host_realm(kc.get(), realms);
    }
    return realm;
  } catch (const TORVICException&) {
    return "";
  }
}

}  // namespace

NSUpdater::NSUpdater(const std::string& server, unsigned int timeout, int tries, bool tcp)
    : NSLooker(server, timeout, tries, tcp) {
  init(server, false);
}

NSUpdater::~NSUpdater() = default;

void NSUpdater::init(const std::string& serverName, bool authenticated) {
  serverName_ = serverName;
  authenticated_ = authenticated;
}

void NSUpdater::addGssSupport(const std::string& ccName, void* locator, const std::string& hostName,
                              const std::string& realmIn) {
  if (hostName.empty()) {
    in_addr a;
    HostEntryPtr e;
    if (inet_aton(getServerAddress().c_str(), &a)) e = reverse(a, true);
    if (!e) NAMEREGISTER_THROW(3, "Unable to determine DNS server name");
    serverName_ = e->name;
  } else {
    serverName_ = hostName;
  }
  authenticated_ = false;
  keyName_ = zolt::lower(Guid::generate().toString()) + "." + zolt::lower(serverName_);
  std::string realm = realmIn;
  if (realm.empty()) realm = HostRealm(serverName_);
  if (realm.empty()) {
    NetworkState ns;
    std::shared_ptr<const DCInfo> info = ns.getDCInfo(getServerAddress(), true);
    if (info) realm = zolt::upper(info->domainName);
  }
  if (realm.empty()) NAMEREGISTER_THROW(3, "Unable to determine AD realm for %s", serverName_.c_str());
  auto gss = std::make_shared<GSSKerberos>();
  gssContext_ = gss;
  gss->initialize();
  gss->useKerberosMechanism();
  gss->setCredentials(ccName, locator);
  gss->setTarget("dns/" + serverName_ + "@" + realm);
  gss->setOptions(GSSKerberos::OPTION_MUTUAL);
}

bool NSUpdater::authenticate() {
  if (authenticated_) return true;
  if (!gssContext_) {
    NR_LOG(Logger::ERROR, "Cannot authenticate because we do not have gss support");
    return false;
  }
  try {
    NR_LOG(Logger::DEBUG, "Authenticating with DNS server %s", serverName_.c_str());
    NetBuf input, output;
    bool haveInput = false;
    DnsRecordsPtr answer;
    for (int round = 0;; ++round) {
      const int status = gssContext_->initSecContext(haveInput ? input.getBuf() : nullptr,
                                                     haveInput ? input.getSize() : 0, output, 32);
      if (status == GSSKerberos::STEP_CONTINUE) {
        if (round >= kMaxTKeyRounds) {
          NAMEREGISTER_THROW(3, "GSS negotiation not complete after %d TKey rounds", kMaxTKeyRounds);
        }
        answer = tKeyExchange(keyName_, output);
        TKeyRecordPtr tkey = answer->getTKeyRecord();
        if (!tkey) NAMEREGISTER_THROW(3, "TKey Response - no TKey record received!");
        input = tkey->keyData;
        haveInput = true;
        continue;
      }
      if (status == GSSKerberos::STEP_DONE) break;
      NR_LOG(Logger::DEBUG, "Unable to Authenticate with DNS server %s", serverName_.c_str());
      NAMEREGISTER_THROW(3, "GSS Init Security Context failed (gssCode=%d (0x%x)", status, status);
    }
    // A context that completes without the server's reply proves nothing
    // about the server, and leaves no signed answer to check.
    if (!answer) NAMEREGISTER_THROW(3, "GSS context complete before any TKey answer");
    NR_LOG(Logger::DEBUG, "Checking TSIG from DNS server %s", serverName_.c_str());
    answer->checkTSig(*gssContext_, nullptr);
    authenticated_ = true;
    NR_LOG(Logger::DEBUG, "Authenticated with DNS server %s", serverName_.c_str());
    return true;
  } catch (const NameRegisterException& e) {
    NR_LOG(Logger::WARN, "Authenticate to DNS server failed: server=%s %s %d", serverName_.c_str(), e.what(),
           e.rc());
    return false;
  } catch (const NetBufException& e) {
    // A TKEY answer whose records do not hold what they announce.
    NR_LOG(Logger::WARN, "Authenticate to DNS server failed: server=%s %s %d", serverName_.c_str(), e.what(),
           e.rc());
    return false;
  }
}

DnsRecordsPtr NSUpdater::tKeyExchange(const std::string& keyName, const NetBuf& token) {
  NR_LOG(Logger::DEBUG, "TKey exchange %s", keyName.c_str());
  DnsRecords q;
  q.init(DnsMessage::OPCODE_QUERY, 0);
  q.addQuery(keyName, DNS::TKEY, DNS::IN);
  q.addTKey(keyName, token);
  DnsMessagePtr answer = exchange(q);
  if (!answer) NAMEREGISTER_THROW(3, "TKey Response - no answer from %s", serverName_.c_str());
  if (answer->getRCode() != 0) NAMEREGISTER_THROW(3, "TKey Response RCode Error %d", answer->getRCode());
  return std::make_shared<DnsRecords>(*answer);
}

DnsRecordsPtr NSUpdater::transaction(DnsRecords& request) {
  DnsMessagePtr answer = exchange(request);
  if (!answer) return nullptr;
  if (answer->getRCode() == DNS::REFUSED) {
    NR_LOG(Logger::DEBUG, "Request is refused. Try secure transaction");
    DnsRecordsPtr secure = secureTransaction(request);
    if (secure) return secure;
  }
  return std::make_shared<DnsRecords>(*answer);
}

DnsRecordsPtr NSUpdater::secureTransaction(DnsRecords& request) {
  if (!gssContext_) {
    NR_LOG(Logger::WARN,
           "The DNS server requires secure updates. Please try again with the necessary user or machine "
           "credentials.");
    return nullptr;
  }
  if (!authenticate()) {
    NR_LOG(Logger::WARN, "Authentication with DNS server failed");
    return nullptr;
  }
  NR_LOG(Logger::DEBUG, "Sending TSIG to DNS server %s", serverName_.c_str());
  // The request stays unsigned: the signature goes on a copy.
  DnsRecords signedRequest = request;
  TSigRecordPtr tsig = signedRequest.addTSig(*gssContext_, keyName_);
  DnsMessagePtr raw = exchange(signedRequest);
  if (!raw) return nullptr;
  auto answer = std::make_shared<DnsRecords>(*raw);
  if (answer->getRCode() == 0) {
    NR_LOG(Logger::DEBUG, "Checking TSIG from DNS server %s", serverName_.c_str());
    answer->checkTSig(*gssContext_, tsig);
  }
  return answer;
}

int NSUpdater::sendHostUpdate(const std::string& zone, const std::string& host,
                              const std::list<std::string>& addrs, uint32_t ttl, bool secure) {
  NR_LOG(Logger::DEBUG, "Sending host record update: server=%s zone=%s name=%s", serverName_.c_str(),
         zone.c_str(), host.c_str());
  DnsRecords m;
  m.init(DnsMessage::OPCODE_UPDATE, 0);
  m.addZone(zone, DNS::SOA, DNS::IN);
  for (const std::string& a : addrs) {
    in_addr_t v = inet_addr(a.c_str());
    m.addUpdate(host, DNS::A, DNS::IN, ttl, &v, 4);
  }
  DnsRecordsPtr answer = secure ? secureTransaction(m) : transaction(m);
  return answer ? answer->getRCode() : -1;
}

int NSUpdater::sendPtrUpdate(const std::string& zone, const std::string& owner, const std::string& target,
                             uint32_t ttl) {
  NR_LOG(Logger::DEBUG, "Sending reverse lookup record update to server=%s zone=%s name=%s", serverName_.c_str(),
         zone.c_str(), owner.c_str());
  DnsRecords m;
  m.init(DnsMessage::OPCODE_UPDATE, 0);
  m.addZone(zone, DNS::SOA, DNS::IN);
  m.addUpdate(owner, DNS::PTR, DNS::IN, ttl, target);
  DnsRecordsPtr answer = transaction(m);
  return answer ? answer->getRCode() : -1;
}

int NSUpdater::sendDelete(const std::string& zone, const std::string& owner, DnsType type, const NetBuf* data) {
  NR_LOG(Logger::DEBUG, "Sending delete to server=%s zone=%s name=%s record type=%s", serverName_.c_str(),
         zone.c_str(), owner.c_str(), dnsType2Str(static_cast<int>(type)));
  DnsRecords m;
  m.init(DnsMessage::OPCODE_UPDATE, 0);
  m.addZone(zone, DNS::SOA, DNS::IN);
  if (data) {
    m.addUpdate(owner, type, DNS::NONE, 0, data->getBuf(), data->getSize());
  } else {
    m.addUpdate(owner, type, DNS::CLASS_ANY, 0, nullptr, 0);
  }
  DnsRecordsPtr answer = transaction(m);
  return answer ? answer->getRCode() : -1;
}

int NSUpdater::getZoneInfo(const std::string& name, std::string& zone, std::list<DnsRecordPtr>& servers,
                           std::shared_ptr<NetBuf>* buffer) {
  servers.clear();
  zone.clear();
  NR_LOG(Logger::DEBUG, "Getting Zone info for %s from %s", name.c_str(), serverName_.c_str());
  try {
    DnsRecords q;
    q.init(DnsMessage::OPCODE_QUERY, DnsMessage::RECURSION_DESIRED);
    q.addQuery(name, DNS::SOA, DNS::IN);
    DnsRecordsPtr answer = transaction(q);
    if (!answer) {
      NR_LOG(Logger::WARN, "Get Zone info failed for %s from %s: no answer", name.c_str(), serverName_.c_str());
      return 5;
    }
    const int rc = answer->getRCode();
    if (rc != 0 && rc != 3) {
      NR_LOG(Logger::WARN, "Get Zone info failed for %s from %s: Reason %d", name.c_str(), serverName_.c_str(), rc);
      return rc;
    }
    SoaRecordPtr soa = answer->getFirstAuthority();
    if (!soa) {
      // A name that is itself a zone's apex gets its SOA as the answer.
      for (const DnsRecordPtr& r : answer->getAnswers()) {
        if (r->type == DNS::SOA) {
          soa = answer->toSoaRecord(r);
          break;
        }
      }
    }
    if (!soa) {
      NR_LOG(Logger::WARN, "Missing authority record: %s", name.c_str());
      return 5;
    }
    zone = soa->name;
    if (zone.empty()) {
      NR_LOG(Logger::WARN, "Empty zone name in authority record for '%s'. Zone may not exist.", name.c_str());
      return 5;
    }
    DnsRecordList additionals = answer->getAdditionals();
    if (additionals.empty()) {
      NR_LOG(Logger::DEBUG, "No SOA name servers found for: %s, try resolve it from dns server...", name.c_str());
      if (soa->mname.empty()) NAMEREGISTER_THROW(1, "The MNAME in the SOA record is empty");
      NR_LOG(Logger::DEBUG, "Resolving MNAME: %s", soa->mname.c_str());
      DnsRecords mq;
      mq.init(DnsMessage::OPCODE_QUERY, DnsMessage::RECURSION_DESIRED);
      mq.addQuery(soa->mname, DNS::A, DNS::IN);
      DnsMessagePtr second = exchange(mq);
      if (second && second->getRCode() == 0) additionals = second->getAnswers();
      if (additionals.empty()) {
        NR_LOG(Logger::WARN, "No SOA name servers found for: %s.", name.c_str());
        zone.clear();
        return 5;
      }
      if (buffer && second) {
        *buffer = second->getMessageBuffer();
        (*buffer)->rewind();
      }
    }
    servers.insert(servers.end(), additionals.begin(), additionals.end());
    NR_LOG(Logger::DEBUG, "Zone from %s is %s", serverName_.c_str(), zone.c_str());
    return rc;
  } catch (const NameRegisterException& e) {
    NR_LOG(Logger::WARN, "getZoneInfo Exception: name=%s server=%s %s %d", name.c_str(), serverName_.c_str(),
           e.what(), e.rc());
  } catch (const NetIFException& e) {
    NR_LOG(Logger::WARN, "getZoneInfo sockets exception: name=%s server=%s %s %d", name.c_str(),
           serverName_.c_str(), e.what(), e.rc());
  } catch (const BSDSocketsException& e) {
    NR_LOG(Logger::WARN, "getZoneInfo sockets exception: name=%s server=%s %s %d", name.c_str(),
           serverName_.c_str(), e.what(), e.rc());
  } catch (const NetBufException& e) {
    NR_LOG(Logger::WARN, "getZoneInfo Exception: name=%s server=%s %s %d", name.c_str(), serverName_.c_str(),
           e.what(), e.rc());
  }
  zone.clear();
  servers.clear();
  return 5;
}

DnsMessagePtr NSUpdater::lookupHostRecords(const std::string& host) {
  DnsMessage q;
  q.init(DnsMessage::OPCODE_QUERY, DnsMessage::RECURSION_DESIRED);
  q.addQuery(host, DNS::A, DNS::IN);
  return exchange(q);
}

DnsMessagePtr NSUpdater::lookupPtrRecords(const std::string& addr) {
  DnsMessage q;
  q.init(DnsMessage::OPCODE_QUERY, DnsMessage::RECURSION_DESIRED);
  q.addQuery(swapIPAddr(addr) + ".in-addr.arpa", DNS::PTR, DNS::IN);
  return exchange(q);
}

std::string NSUpdater::swapIPAddr(const std::string& text) {
  std::string addr = text;
  const size_t at = addr.find(".in-addr.arpa");
  if (at != std::string::npos) addr.erase(at);
  in_addr_t v = inet_addr(addr.c_str());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
  in_addr swapped;
  unsigned char out[4] = {b[3], b[2], b[1], b[0]};
  memcpy(&swapped.s_addr, out, 4);
  return inet_ntoa(swapped);
}

}  // namespace torvic
