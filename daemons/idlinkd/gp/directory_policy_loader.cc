#include "daemons/idlinkd/gp/directory_policy_loader.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include <atomic>

#include "daemons/idlinkd/gp/directory_policy_source.h"
#include "platform/libulmo/smb2/helper_ccache.h"
#include "daemons/idlinkd/gp/policy_stack.h"
#include "platform/libulmo/krb5/valid_tgt.h"
#include "platform/libulmo/ldap/gp_attributes.h"
#include "platform/libulmo/ldap/token_groups.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/osutil.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("gp.processor"); }

// Process-wide: the first blocked port is a WARN, the later ones DEBUG.
std::atomic<bool> gSmbBlockedLogged{false};

}  // namespace

DirectoryPolicyLoader::DirectoryPolicyLoader(LdapConnection& conn, const std::string& domain,
                                             const std::string& site, std::string helper,
                                             int smbPort)
    : conn_(conn), domain_(domain), site_(site), helper_(std::move(helper)), smbPort_(smbPort) {}

bool DirectoryPolicyLoader::smbEnabled() const {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(conn_.server().getHostname().c_str(), nullptr, &hints, &res) != 0 || !res)
    TORVIC_THROW(GPException, 0, "Can't Resolve IP address of DC.");
  sockaddr_in addr;
  memcpy(&addr, res->ai_addr, sizeof addr);
  freeaddrinfo(res);
  addr.sin_port = htons(static_cast<uint16_t>(smbPort_));
  return zolt::TestConnect(addr) == 0;
}

bool DirectoryPolicyLoader::loadPolicy(GP::MonitoredPolicySet& set) {
  const std::string name = set.name();
  try {
    if (!smbEnabled()) {
      const bool first = !gSmbBlockedLogged.exchange(true);
      TORVIC_LOG(Log(), first ? Logger::WARN : Logger::DEBUG,
                 "Cannot update GP policy because SMB port is blocked");
      return false;
    }
  } catch (const TORVICException&) {
    return false;
  }
  const std::string cache = set.credsCache();
  if (cache.empty())
    TORVIC_THROW(GPException, 6, "Can not invoke GP for %s: %s", name.c_str(),
                 "Kerberos credentials not found for current user.");
  if (!validTgt(cache))
    TORVIC_THROW(GPException, 7, "Can not invoke GP for %s: %s", name.c_str(),
                 "User Kerberos credentials have expired.");
  if (!conn_.isConnected()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "DC bind not healthy. Will not load policy.");
    return false;
  }
  const bool user = set.vazType() == GP::USER;
  if (user && set.loopbackMode() != GP::LOOPBACK_FOREIGN && machine_ != nullptr)
    set.loopbackMode(machine_->loopbackMode);
  const GP::LoopbackMode mode = set.loopbackMode();
  const bool viaMachine = user && mode != GP::LOOPBACK_NONE && machine_ != nullptr;
  const bool own = !user || mode == GP::LOOPBACK_NONE || mode == GP::LOOPBACK_MERGE;
  FileStack stack;
  // The helper is another process: an in-memory cache goes to it as a copy.
  HelperCCache helperCache(cache);
  SysvolFetcher fetcher(helper_);
  std::vector<std::string> attrs = GetGPAttrList();
  attrs.push_back(AD::OBJECT_SID);
  const std::string target = set.objguid().toDN();
  try {
    TORVIC_LOG(Log(), Logger::DEBUG, "loadPolicy: fetching object %s", target.c_str());
    std::vector<ADObject> found = conn_.search(target, 0, AD_ALL_OBJECTS, attrs);
    if (found.empty()) return false;
    const std::string dn = found.front().dn();
    GP::GPSubject subject{user ? "user" : "machine", dn, GetTokenGroups(conn_, dn)};
    DirectoryPolicySource source(conn_, fetcher, helperCache.name(), domain_, site_, subject,
                                 set.objsid(), Log());
    if (viaMachine) {
      const std::string computer = machine_->guid.toDN();
      TORVIC_LOG(Log(), Logger::DEBUG, "loadPolicy: fetching machine object %s in loopback mode",
                 computer.c_str());
      std::vector<ADObject> host = conn_.search(computer, 0, AD_ALL_OBJECTS, attrs);
      if (!host.empty()) loadStack(host.front(), set, stack, source, false, true, Log());
    }
    if (own) loadStack(found.front(), set, stack, source, false, true, Log());
    dumpStack(set, stack);
  } catch (const LDAPException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "LDAP error trying to fetch %s: %d", name.c_str(), e.rc());
    cleanStack(stack, Log());
    return false;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, user ? "Fetch user policy failed: %s"
                                          : "Fetch machine policy failed: %s", e.what());
    cleanStack(stack, Log());
    return false;
  }
  parseStack(set, stack, Log());
  return true;
}

}  // namespace torvic
